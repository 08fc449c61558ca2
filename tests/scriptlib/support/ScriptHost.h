// A small host for script-library tests: an engine with the value library
// loaded, the group "Scene" holding a script channel (the owner) and the
// channels it is linked to, and the group "Other" with two public channels.
//
// Owner's links: 0 value channel "Value" (1.5), 1 text channel "Text"
// ("hello"), 2 script channel "Child" (its GetValue gives 7 plus the number
// of times it was called), 3 public link to "Other" pool 0 (by public
// channel number), 4 a channel that Run deletes before the script's
// GetValue runs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "engine/PublicLink.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "tests/support/AddChannel.h"
#include "tests/support/LuaGlobals.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

// What a script's GetValue came to: success, or the channel's error text.
struct ScriptOutcome {
    bool ok;
    std::string error;
    bool operator==(const ScriptOutcome&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const ScriptOutcome& o) {
    return os << (o.ok ? std::string("ok") : "failed: " + o.error);
}
inline const ScriptOutcome kOk{true, ""};
inline ScriptOutcome Failed(const std::string& error) { return {false, error}; }

class ScriptHostTest : public ::testing::Test {
protected:
    using Outcome = ScriptOutcome;

    // Lua's position prefix for an error raised on line `line` of a body
    // given to Run (the owner keeps its name "Lua Script").
    static std::string AtBodyLine(int line, const std::string& message) {
        return "[string \"Lua Script\"]:" + std::to_string(kBodyFirstLine + line - 1) + ": " + message;
    }
    static constexpr int kBodyFirstLine = 6;

    void SetUp() override {
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
        scene = engine.CreateChannelGroup("Scene", true, 0);
        ASSERT_NE(scene, nullptr);
        owner = static_cast<Kel_Lua*>(InitDLL());
        ASSERT_NE(owner, nullptr);
        scene->AddChannel(std::unique_ptr<Orv_Channel>(owner));

        value = AddValue(scene, "Value", 1.5f);
        text = Add<Kel_TextChannel>(scene, engine_types::TextType, "Text");
        text->SetTextNarrow("hello");
        child = Add<Kel_Lua>(scene, guids::LuaScriptType, "Child");
        ASSERT_TRUE(child->SetScript(
            "calls = 0\n"
            "function CallChannel() calls = calls + 1 end\n"
            "function GetValue() return 7 + calls end\n"))
            << child->GetError();
        auto publicLink = std::make_unique<Orv_PublicLink>();
        link = publicLink.get();
        link->SetTarget("Other", 0, nullptr);
        scene->AddChannel(std::move(publicLink));

        other = engine.CreateChannelGroup("Other", true, 0);
        ASSERT_NE(other, nullptr);
        speed = AddValue(other, "Speed", 42.0f);
        heading = AddValue(other, "Heading", 90.0f);
        speed->SetChannelInterfaceType(1);
        heading->SetChannelInterfaceType(1);
        other->CheckPublicChannels();

        owner->SetChildCreationCount(6);
        ASSERT_TRUE(owner->SetChildChannel(0, value));
        ASSERT_TRUE(owner->SetChildChannel(1, text));
        ASSERT_TRUE(owner->SetChildChannel(2, child));
        ASSERT_TRUE(owner->SetChildChannel(3, link));
    }

    Kel_FloatChannel* AddValue(Orv_ChannelGroup* group, const char* name, float v) {
        auto* channel = Add<Kel_FloatChannel>(group, guids::ValueFamily, name);
        if (channel) channel->SetFloat(v);
        return channel;
    }

    template <class T>
    T* Add(Orv_ChannelGroup* group, const GUID& type, const char* name) {
        T* channel = test_support::AddChannel<T>(engine, group, type, name);
        EXPECT_NE(channel, nullptr) << name;
        return channel;
    }

    lua_State* L() const { return owner->GetLuaState(); }

    // Starts a script whose GetValue runs `body` and then gives 1. Before
    // that GetValue runs, the script's CallChannel stores objects for the
    // owner's links in the globals value, text, script, link and gone, and
    // the channel behind `gone` is deleted from its group. The outcome is
    // read back through the channel's value and error text; the Lua stack
    // must be as it was.
    Outcome Run(const std::string& body) {
        const std::string source =
            "function CallChannel()\n"
            "  value, text, script, link, gone = channel.GetChild(0), channel.GetChild(1),\n"
            "    channel.GetChild(2), channel.GetChild(3), channel.GetChild(4)\n"
            "end\n"
            "function GetValue()\n" +
            body + "\nreturn 1\nend\n";
        if (!owner->SetScript(source.c_str())) return {false, std::string("start: ") + owner->GetError()};
        Kel_FloatChannel* doomed = AddValue(scene, "Doomed", 5.0f);
        const int doomedPos = doomed->GetChannelIDIndexNr();
        EXPECT_TRUE(owner->SetChildChannel(4, doomed));
        EXPECT_TRUE(owner->RunScriptCall()) << owner->GetError();
        scene->DeleteChannel(doomedPos);

        const int top = lua_gettop(L());
        const float result = owner->GetFloat();
        EXPECT_EQ(lua_gettop(L()), top) << body;
        if (result == 1.0f) return {true, ""};
        return {false, owner->GetError()};
    }

    // A global of the owner's state.
    std::string GlobalText(const char* name) { return test_support::GlobalText(L(), name); }
    double GlobalNumber(const char* name) { return test_support::GlobalNumber(L(), name); }
    bool GlobalBoolean(const char* name) { return test_support::GlobalBoolean(L(), name); }

    Orv_Engine engine;
    Orv_ChannelGroup* scene = nullptr;
    Orv_ChannelGroup* other = nullptr;
    Kel_Lua* owner = nullptr;
    Kel_FloatChannel* value = nullptr;
    Kel_TextChannel* text = nullptr;
    Kel_Lua* child = nullptr;
    Orv_PublicLink* link = nullptr;
    Kel_FloatChannel* speed = nullptr;
    Kel_FloatChannel* heading = nullptr;
};

