// A small host for the array-table script functions: an engine with the
// plug-ins loaded, a script channel (the owner) in the group "Scene", and the
// engine's array-table channel holding these tables:
//
//   0 "Scores"  4 rows  Points (number) 3, 1, 2, -      Name (text) b, A, c, d
//                       Nick (text) x, y, -, -          Ref (reference) 10, 20, 30, -
//                       Node (channel of text channels) "n0", "n1", "n2", -
//                       Blob (other type) "B0", -, "B2", -
//   1 "SCORES"  5 rows  Points 50, 40, 30, 20, 10
//   2 "12"      1 row   Points 12
//   3 "Other"   2 rows  Points 7, 8   Name p, q   Ref 70, 80
//                       Node (text channels) "o0", "o1"   Buf (channel of buffer channels) -, -
//
// Scripts run inside GetValue, as the host asks for the channel's value; what
// they find is read back through globals, the error text, the cells, the
// CellChanged counts and the message outputs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

inline constexpr GUID kBlobType = GuidFromText("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");

class TableHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
        tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        ASSERT_NE(tables, nullptr);
        BuildTables();
        scene = engine.CreateChannelGroup("Scene", true, 0);
        ASSERT_NE(scene, nullptr);
        owner = static_cast<Kel_Lua*>(InitDLL());
        ASSERT_NE(owner, nullptr);
        scene->AddChannel(std::unique_ptr<Orv_Channel>(owner));
    }

    void BuildTables() {
        EngineArrayTable* scores = tables->AddTable("Scores");
        points = tables->AddColumn(scores, "Points", guids::NumberColumn);
        name = tables->AddColumn(scores, "Name", guids::TextColumn);
        nick = tables->AddColumn(scores, "Nick", guids::TextColumn);
        ref = tables->AddColumn(scores, "Ref", guids::ReferenceColumn);
        node = tables->AddColumn(scores, "Node", guids::ChannelColumn, engine_types::TextType);
        blob = tables->AddColumn(scores, "Blob", kBlobType);
        const float pointValues[] = {3, 1, 2};
        for (int row = 0; row < 3; ++row) SetNumber(points, row, pointValues[row]);
        points->SetCellCount(4);
        const char* names[] = {"b", "A", "c", "d"};
        for (int row = 0; row < 4; ++row) SetText(name, row, names[row]);
        SetText(nick, 0, "x");
        SetText(nick, 1, "y");
        for (int row = 0; row < 3; ++row) SetRef(ref, row, uint64_t(10 * (row + 1)));
        for (int row = 0; row < 3; ++row) SetNode(node, row, ("n" + std::to_string(row)).c_str());
        SetBytes(blob, 0, "B0", 2);
        SetBytes(blob, 2, "B2", 2);

        EngineArrayTable* upper = tables->AddTable("SCORES");
        upperPoints = tables->AddColumn(upper, "Points", guids::NumberColumn);
        for (int row = 0; row < 5; ++row) SetNumber(upperPoints, row, float(50 - 10 * row));

        EngineArrayTable* twelve = tables->AddTable("12");
        SetNumber(tables->AddColumn(twelve, "Points", guids::NumberColumn), 0, 12);

        EngineArrayTable* other = tables->AddTable("Other");
        otherPoints = tables->AddColumn(other, "Points", guids::NumberColumn);
        otherName = tables->AddColumn(other, "Name", guids::TextColumn);
        otherRef = tables->AddColumn(other, "Ref", guids::ReferenceColumn);
        otherNode = tables->AddColumn(other, "Node", guids::ChannelColumn, engine_types::TextType);
        otherBuf = tables->AddColumn(other, "Buf", guids::ChannelColumn, engine_types::BufferType);
        SetNumber(otherPoints, 0, 7);
        SetNumber(otherPoints, 1, 8);
        SetText(otherName, 0, "p");
        SetText(otherName, 1, "q");
        SetRef(otherRef, 0, 70);
        SetRef(otherRef, 1, 80);
        SetNode(otherNode, 0, "o0");
        SetNode(otherNode, 1, "o1");
        otherBuf->SetCellCount(2);
    }

    // The column of "Scores" with that name.
    EngineArrayColumn* ScoresColumn(const char* wanted) {
        EngineArrayTable* scores = tables->GetEngineTable(0);
        for (int index = 0; index < scores->GetColumnCount(); ++index)
            if (std::strcmp(scores->GetColumnAt(index)->GetColumnName(), wanted) == 0)
                return scores->GetEngineColumn(index);
        ADD_FAILURE() << "no column " << wanted;
        return nullptr;
    }

    // --- filling and reading cells from the host side ---
    static ArrayCell* Made(EngineArrayColumn* column, int row) {
        column->CreateCell(row);
        return column->GetCell(row);
    }
    static void SetBytes(EngineArrayColumn* column, int row, const void* bytes, int32_t size) {
        Made(column, row)->SetCellData(bytes, size);
    }
    static void SetNumber(EngineArrayColumn* column, int row, float value) {
        SetBytes(column, row, &value, sizeof value);
    }
    static void SetText(EngineArrayColumn* column, int row, const char* text) {
        SetBytes(column, row, text, int32_t(std::strlen(text) + 1));
    }
    static void SetRef(EngineArrayColumn* column, int row, uint64_t value) {
        static_cast<ArrayCellReference*>(Made(column, row))->SetCellReference(value);
    }
    static Kel_TextChannel* NodeChannel(EngineArrayColumn* column, int row) {
        auto* cell = static_cast<ArrayCellChannel*>(column->GetCell(row));
        return cell ? dynamic_cast<Kel_TextChannel*>(cell->GetCellChannel()) : nullptr;
    }
    static void SetNode(EngineArrayColumn* column, int row, const char* text) {
        Made(column, row);
        NodeChannel(column, row)->SetTextNarrow(text);
    }

    // The cell's bytes; nullopt when the row has no cell.
    static std::optional<std::string> Bytes(EngineArrayColumn* column, int row) {
        ArrayCell* cell = column->GetCell(row);
        if (!cell) return std::nullopt;
        const auto* data = static_cast<const char*>(cell->GetCellData());
        return data ? std::string(data, size_t(cell->GetCellSize())) : std::string();
    }
    static std::optional<float> Number(EngineArrayColumn* column, int row) {
        std::optional<std::string> bytes = Bytes(column, row);
        if (!bytes || bytes->size() != sizeof(float)) return std::nullopt;
        float value;
        std::memcpy(&value, bytes->data(), sizeof value);
        return value;
    }
    static std::optional<uint64_t> Ref(EngineArrayColumn* column, int row) {
        auto* cell = static_cast<ArrayCellReference*>(column->GetCell(row));
        if (!cell) return std::nullopt;
        return cell->GetCellReference();
    }
    static std::string NodeText(EngineArrayColumn* column, int row) {
        Kel_TextChannel* channel = NodeChannel(column, row);
        if (!channel) return "<no channel>";
        const char* text = channel->GetTextNarrow();
        return text ? text : "<none>";
    }

    // --- running scripts ---
    // Runs `body` inside the script's GetValue; gives "" when it ran to the
    // end, else the channel's error text. The Lua stack must be as it was.
    std::string Run(const std::string& body) {
        const std::string source = "function GetValue()\n" + body + "\nreturn 1\nend\n";
        if (!owner->SetScript(source.c_str())) return std::string("start: ") + owner->GetError();
        return Again();
    }
    // Run with these locals: scores, other (tables "Scores" and "Other"),
    // points, name, nick, ref, node, blob (the columns of "Scores") and
    // oPoints, oName, oRef, oNode, oBuf (those of "Other").
    std::string RunOnTables(const std::string& body) {
        return Run(
            "local scores, other = k.GetTable('Scores'), k.GetTable('Other')\n"
            "local points, name, nick = scores:GetColumn('Points'), scores:GetColumn('Name'), scores:GetColumn('Nick')\n"
            "local ref, node, blob = scores:GetColumn('Ref'), scores:GetColumn('Node'), scores:GetColumn('Blob')\n"
            "local oPoints, oName, oRef = other:GetColumn('Points'), other:GetColumn('Name'), other:GetColumn('Ref')\n"
            "local oNode, oBuf = other:GetColumn('Node'), other:GetColumn('Buf')\n" +
            body);
    }
    // Runs the script's GetValue once more.
    std::string Again() {
        const int top = lua_gettop(L());
        const float result = owner->GetFloat();
        EXPECT_EQ(lua_gettop(L()), top);
        return result == 1.0f ? std::string() : std::string(owner->GetError());
    }

    lua_State* L() const { return owner->GetLuaState(); }

    // A global of the script: its Lua type name, and its value as text
    // ("nil" for nil, numbers as Lua formats them).
    std::string Global(const char* global) {
        lua_getglobal(L(), global);
        std::string text;
        if (lua_isnil(L(), -1))
            text = "nil";
        else if (lua_type(L(), -1) == LUA_TNUMBER || lua_type(L(), -1) == LUA_TSTRING) {
            size_t length = 0;
            lua_pushvalue(L(), -1);
            const char* s = lua_tolstring(L(), -1, &length);
            text = std::string(lua_typename(L(), lua_type(L(), -2))) + " " + std::string(s, length);
            lua_pop(L(), 1);
        } else
            text = lua_typename(L(), lua_type(L(), -1));
        lua_pop(L(), 1);
        return text;
    }
    double GlobalNumber(const char* global) {
        lua_getglobal(L(), global);
        const double value = lua_tonumber(L(), -1);
        lua_pop(L(), 1);
        return value;
    }

    size_t GetDataShown() const {
        size_t count = 0;
        for (const auto& shown : engine.generalMessage.GetShown())
            if (shown.message == "GetData" && !shown.hasDetail) ++count;
        return count;
    }

    Orv_Engine engine;
    Kel_ArrayTables* tables = nullptr;
    Orv_ChannelGroup* scene = nullptr;
    Kel_Lua* owner = nullptr;
    EngineArrayColumn *points = nullptr, *name = nullptr, *nick = nullptr, *ref = nullptr, *node = nullptr,
                      *blob = nullptr;
    EngineArrayColumn* upperPoints = nullptr;
    EngineArrayColumn *otherPoints = nullptr, *otherName = nullptr, *otherRef = nullptr, *otherNode = nullptr,
                      *otherBuf = nullptr;
};
