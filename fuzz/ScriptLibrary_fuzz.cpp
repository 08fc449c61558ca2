// Drives the script library with sequences of calls chosen by the input.
//
// Every input gets a fresh engine and scene: the group "Scene" holds the
// driving script channel and one channel of every kind (value, text, buffer,
// texture, script, tick source, public links), "Other" (pools 0 and 1) and
// "Aux" hold public channels and a second script, and the engine's
// array-table channel holds tables with columns of every kind. The driver
// script (kDriver below) reads the input bytes: each step calls one function
// of `channel`, `channelGroup` or `k`, or one method of the channel, group,
// table, column or row objects, with arguments taken from a pool of hostile
// values and of every object the run has made so far. Objects go stale as
// the steps remove groups (the script's own included), delete rows and clear
// tables, and as the host, between frames, deletes channels, removes groups
// and replaces the tables.
//
// The only allowed outcomes are results and Lua errors: a crash, a
// sanitizer report, a leak or a C++ exception that reaches this host is a
// finding. The script channels of this engine have no io, os, package,
// debug, print or file loading, and every path they can give stays inside a
// temporary folder of this process; the plug-in's time and memory guards
// stop a script entry that runs too long or a state that grows too large
// with a Lua error.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "engine/FaultInjection.h"
#include "engine/PublicLink.h"
#include "fuzz/SandboxedScripts.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "plugin/ScriptGuards.h"
#include "tests/support/AddChannel.h"

namespace {

// FuzzHost.Fault(point, n): arms an engine fault (FaultInjection.h) for the
// rest of this input. Numbers are taken modulo the count of points and
// bounded, so every argument is defined. Pushes 0.
int FuzzFault(lua_State* L) {
    const lua_Integer point = luaL_checkinteger(L, 1);
    const lua_Integer n = luaL_checkinteger(L, 2);
    const int count = static_cast<int>(engine_faults::Point::Count);
    const int which = static_cast<int>(((point % count) + count) % count);
    engine_faults::FailFrom(static_cast<engine_faults::Point>(which), 1 + static_cast<long>(n & 63));
    return 0;
}

// A script channel whose state cannot reach the machine. The driver also gets the object kinds' method tables (`meta`) and
// FuzzHost.
class FuzzScriptChannel : public Kel_Lua {
public:
    int Luaopen_TessarkLIB(lua_State* L) override {
        Kel_Lua::Luaopen_TessarkLIB(L);
        fuzzing::HideMachineAccess(L);
        // Nor print, which would write into the fuzzer's own output.
        lua_pushnil(L);
        lua_setglobal(L, "print");
        /* stack: meta -> meta[kind] = metatable, for each kind */
        lua_newtable(L);
        for (const char* kind : {"channel", "channelGroup", "table", "column", "row"}) {
            luaL_getmetatable(L, (std::string("Tessark.") + kind).c_str());
            lua_setfield(L, -2, kind);
        }
        lua_setglobal(L, "meta");
        lua_newtable(L);
        lua_pushcfunction(L, FuzzFault);
        lua_setfield(L, -2, "Fault");
        lua_setglobal(L, "FuzzHost");
        return 1;
    }
};

// The driver. GetValue runs steps until the input asks for a frame (it then
// gives 16 + the host's action) or ends (2). Its CallChannel, which other
// scripts and the driver itself can reach, runs a few steps more.
constexpr const char* kDriver = R"LUA(
local input, pos = "", 1
local function more() return pos <= #input end
local function byte()
  local b = string.byte(input, pos) or 0
  pos = pos + 1
  return b
end

local long = string.rep("x", 301)
local NIL = {}
-- No row just below the engine's row limit (2^24 - 1): one SetContent there
-- and a sort take seconds and gigabytes, and under the sanitizers every
-- such input ends as a timeout that hides all other findings.
local values = {
  NIL, true, false,
  0, -1, 2^31, -2^31 - 1, 1e300, 0/0, 1/0, -1/0, 0.5, 2.9, -1.5, 1/3, -0.5,
  1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1000, 2^24,
  "", long, "a\0b", "abc", "ab\0", "Scene", "sCeNe", "Other", "Aux", "Loaded", "Queued",
  "T", "tT", "U", "12", "Points", "Name", "Ref", "Node", "Buf", "Blob", "Speed", "Label", "Small",
  "level.grp", "broken.grp", "missing.grp", "texture.bin", long .. "/level.grp",
  "level.grp\0x", "2.5", "1", "entry", "\0",
  {}, {1, 2, 3},
  setmetatable({}, {__index = function() error("index") end,
                    __tostring = function() error("tostring") end}),
  function() end, function() error("raised") end,
  function() error(setmetatable({}, {__tostring = function() error("again") end})) end,
}
local alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_ \0"
local objects = {}

local function keep(...)
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    if type(v) == "userdata" and #objects < 256 then objects[#objects + 1] = v end
  end
end

local function pick()
  local b = byte()
  if b >= 0xF0 then
    local n, chars = byte() % 48, {}
    for i = 1, n do
      local c = byte() % #alphabet + 1
      chars[i] = alphabet:sub(c, c)
    end
    return table.concat(chars)
  end
  if b % 2 == 1 and #objects > 0 then return objects[math.floor(b / 2) % #objects + 1] end
  local v = values[math.floor(b / 2) % #values + 1]
  if v == NIL then return nil end
  return v
end

-- Every library function and method, in a fixed order.
local targets = {}
local function add(t)
  local names = {}
  for name, f in pairs(t) do
    if type(f) == "function" and not tostring(name):find("^__") then names[#names + 1] = name end
  end
  table.sort(names)
  for _, name in ipairs(names) do targets[#targets + 1] = t[name] end
end
add(channel); add(channelGroup); add(k)
for _, kind in ipairs({"channel", "channelGroup", "table", "column", "row"}) do add(meta[kind]) end
values[#values + 1] = k.GetTick

local depth = 0
local function step(op)
  if op == 0xFE then
    pcall(FuzzHost.Fault, byte(), byte())
    return
  end
  local protected = op ~= 0xFD
  if not protected then op = byte() end
  local target = targets[op % #targets + 1]
  local n = byte() % 5
  local a, b, c, d = pick(), pick(), pick(), pick()
  if protected then
    if n == 0 then keep(pcall(target))
    elseif n == 1 then keep(pcall(target, a))
    elseif n == 2 then keep(pcall(target, a, b))
    elseif n == 3 then keep(pcall(target, a, b, c))
    else keep(pcall(target, a, b, c, d)) end
  else
    keep(target(a, b, c, d))
  end
end

function CallChannel()
  if depth > 3 then return end
  depth = depth + 1
  for i = 1, 4 do if more() then step(byte()) end end
  depth = depth - 1
end

function GetValue()
  depth = depth + 1
  while more() do
    local op = byte()
    if op == 0xFF then
      depth = depth - 1
      return 16 + byte()
    end
    step(op)
  end
  depth = depth - 1
  return 2
end

function Collect()
  input, FUZZ_INPUT = FUZZ_INPUT or "", nil
  for i = 0, 12 do keep(channel.GetChild(i)) end
  keep(channel.GetPublic(5, 0), channel.GetPublic(5, 1), channel.GetPublicFromGroup("Other", "Speed"))
  for _, pool in ipairs({"Scene", "Other", "Aux"}) do keep(channelGroup.GetGroup(pool)) end
  keep(channelGroup.GetGroup("Other", 1))
  for _, name in ipairs({"T", "U", "Small"}) do
    local t = k.GetTable(name)
    keep(t)
    if t then
      for _, column in ipairs({"Points", "Name", "Ref", "Node", "Buf", "Blob"}) do keep(t:GetColumn(column)) end
      keep(t:GetRow(0), t:GetRow(2), t:GetRow(7))
    end
  end
end
)LUA";

// The child script: counts its calls, writes to its own child and calls
// back into whatever its child link 1 holds (the driver).
constexpr const char* kChildScript = R"LUA(
calls = 0
function CallChannel()
  calls = calls + 1
  local c = channel.GetChild(0)
  if c then c:SetValue(calls) end
  local back = channel.GetChild(1)
  if back and calls % 3 == 0 then back:CallChannel() end
end
function GetValue() return calls end
)LUA";

constexpr const char* kLoadedScript = "function GetValue() return (k.GetTick() or 0) + 1 end\n"
                                      "function CallChannel() k.RemoveChannelGroup('Loaded') end\n";

// A folder of this process with the files the scripts' paths can name.
std::string MakeFilesFolder(Orv_Engine& engine);

const std::string& FilesFolder(Orv_Engine& engine) {
    static const std::string folder = MakeFilesFolder(engine);
    return folder;
}

template <class T>
T* Add(Orv_Engine& engine, Orv_ChannelGroup* group, const GUID& type, const char* name) {
    return test_support::AddChannel<T>(engine, group, type, name);
}

Kel_FloatChannel* AddValue(Orv_Engine& engine, Orv_ChannelGroup* group, const char* name, float v, bool isPublic) {
    auto* channel = Add<Kel_FloatChannel>(engine, group, engine_types::ValueType, name);
    if (channel) {
        channel->SetFloat(v);
        if (isPublic) channel->SetChannelInterfaceType(1);
    }
    return channel;
}

Kel_Lua* AddScript(Orv_Engine& engine, Orv_ChannelGroup* group, const char* name, const char* script) {
    auto* channel = Add<Kel_Lua>(engine, group, guids::LuaScriptType, name);
    if (channel) {
        channel->OneTimeInitialize();
        channel->SetScript(script);
    }
    return channel;
}

std::string MakeFilesFolder(Orv_Engine& engine) {
    char folder[] = "/tmp/tessark-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    const std::string base(folder);
    {
        Orv_ChannelGroup group;
        AddValue(engine, &group, "Speed", 3.0f, true);
        AddValue(engine, &group, "Points", 4.0f, false);
        auto* text = Add<Kel_TextChannel>(engine, &group, engine_types::TextType, "Label");
        if (text) {
            text->SetTextNarrow("loaded");
            text->SetChannelInterfaceType(1);
        }
        AddScript(engine, &group, "LoadedScript", kLoadedScript);
        if (!group.SaveChannelGroupToFile((base + "/level.grp").c_str())) std::abort();
    }
    auto write = [&](const char* name, const std::string& bytes) {
        std::FILE* f = std::fopen((base + "/" + name).c_str(), "wb");
        if (!f) std::abort();
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    write("broken.grp", std::string("CGRP\x04\0\0\0\0\0\0\0\x01\0\0\0CHNL\xff\xff\xff\xff", 24));
    write("texture.bin", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    // Removed at exit; a run that ends abruptly leaves a few bytes in /tmp.
    static std::string removeAtExit;
    removeAtExit = base;
    std::atexit([] {
        for (const char* name : {"level.grp", "broken.grp", "texture.bin"})
            std::remove((removeAtExit + "/" + name).c_str());
        rmdir(removeAtExit.c_str());
    });
    return base;
}

void BuildTables(Kel_ArrayTables* tables) {
    auto setBytes = [](EngineArrayColumn* column, int row, const void* bytes, int32_t size) {
        column->CreateCell(row);
        if (ArrayCell* cell = column->GetCell(row)) cell->SetCellData(bytes, size);
    };
    EngineArrayTable* t = tables->AddTable("T");
    EngineArrayColumn* points = tables->AddColumn(t, "Points", guids::NumberColumn);
    EngineArrayColumn* name = tables->AddColumn(t, "Name", guids::TextColumn);
    EngineArrayColumn* ref = tables->AddColumn(t, "Ref", guids::ReferenceColumn);
    EngineArrayColumn* node = tables->AddColumn(t, "Node", guids::ChannelColumn, engine_types::TextType);
    EngineArrayColumn* buf = tables->AddColumn(t, "Buf", guids::ChannelColumn, engine_types::BufferType);
    EngineArrayColumn* blob =
        tables->AddColumn(t, "Blob", GuidFromText("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}"));
    for (int row = 0; row < 4; ++row) {
        const float v = float(3 - row) * 1.5f;
        setBytes(points, row, &v, sizeof v);
        const char* texts[] = {"b", "A", "", "c"};
        setBytes(name, row, texts[row], int32_t(std::strlen(texts[row]) + 1));
        ref->CreateCell(row);
        if (auto* cell = static_cast<ArrayCellReference*>(ref->GetCell(row))) cell->SetCellReference(uint64_t(row) * 10);
        node->CreateCell(row);
        buf->CreateCell(row);
    }
    setBytes(blob, 1, "xy", 2);
    points->SetCellCount(6);

    EngineArrayTable* u = tables->AddTable("U");
    EngineArrayColumn* upoints = tables->AddColumn(u, "Points", guids::NumberColumn);
    tables->AddColumn(u, "Node", guids::ChannelColumn, engine_types::TextType)->CreateCell(0);
    for (int row = 0; row < 3; ++row) {
        const float v = float(row);
        setBytes(upoints, row, &v, sizeof v);
    }
    tables->AddTable("12");
}

// The host's actions between frames; `action` comes from the input.
void HostAction(Orv_Engine& engine, Kel_Lua* driver, int action) {
    switch (action % 4) {
        case 1: {  // deletes a channel of the driver's group, never the driver
            // The driver lives while its group does (the frame has collected
            // removed groups), so its group is the scene or none.
            Orv_ChannelGroup* group = Orv_Engine::IsChannelAlive(driver) ? driver->GetChannelGroup() : nullptr;
            if (group && group->GetChannelCount() > 1) {
                int position = (action / 4) % group->GetChannelCount();
                if (position == driver->GetChannelIDIndexNr()) position = (position + 1) % group->GetChannelCount();
                group->DeleteChannel(position);
            }
            break;
        }
        case 2: {  // replaces the tables: older table, column and row objects go stale
            auto* tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
            if (tables) {
                tables->RemoveAllTables();
                EngineArrayTable* small = tables->AddTable("Small");
                tables->AddColumn(small, "Points", guids::NumberColumn)->CreateCell(1);
            }
            break;
        }
        case 3: {  // removes a group by index
            const int count = engine.GetChannelGroupCount();
            if (count > 0) engine.RemoveChannelGroupByIndex((action / 4) % count);
            break;
        }
        default:
            break;
    }
}

// Both run under lua_cpcall in the driver's state. Each gives 0 results.
// Stores the input (a std::string) in the global FUZZ_INPUT.
int SetInputProtected(lua_State* L) {
    const auto* input = static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_pushlstring(L, input->data(), input->size());
    lua_setglobal(L, "FUZZ_INPUT");
    return 0;
}

// Runs the driver's Collect: the first objects of every kind.
int CallCollectProtected(lua_State* L) {
    lua_getglobal(L, "Collect");
    lua_call(L, 0, 0);
    return 0;
}

void RunInput(const uint8_t* data, size_t size) {
    // The plug-in's own guards: a script entry that runs past a second, or
    // a state past 64 MiB, ends with a Lua error.
    static const bool guarded = [] {
        SetScriptGuardLimits(ScriptGuardLimits{1.0, 64.0});
        return true;
    }();
    (void)guarded;
    Orv_Engine engine;
    engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
    engine.RegisterType(*GetType(), [] { return static_cast<Orv_Channel*>(std::make_unique<FuzzScriptChannel>().release()); });
    const std::string& folder = FilesFolder(engine);

    if (auto* tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0)))
        BuildTables(tables);

    Orv_ChannelGroup* other = engine.CreateChannelGroup("Other", true, 0);
    AddValue(engine, other, "Speed", 42.0f, true);
    if (auto* label = Add<Kel_TextChannel>(engine, other, engine_types::TextType, "Label")) {
        label->SetTextNarrow("other");
        label->SetChannelInterfaceType(1);
    }
    other->CheckPublicChannels();
    Orv_ChannelGroup* other1 = engine.CreateChannelGroup("Other", true, 1);
    AddValue(engine, other1, "Speed", 43.0f, true);
    other1->CheckPublicChannels();
    Orv_ChannelGroup* aux = engine.CreateChannelGroup("Aux", true, 0);
    Kel_FloatChannel* auxValue = AddValue(engine, aux, "AuxValue", 5.0f, true);
    aux->CheckPublicChannels();

    Orv_ChannelGroup* scene = engine.CreateChannelGroup("Scene", true, 0);
    scene->SetChannelGroupFileName((folder + "/scene.grp").c_str());
    auto* driver = Add<FuzzScriptChannel>(engine, scene, guids::LuaScriptType, "Driver");
    driver->OneTimeInitialize();
    Kel_FloatChannel* value = AddValue(engine, scene, "Value", 1.5f, true);
    auto* text = Add<Kel_TextChannel>(engine, scene, engine_types::TextType, "Text");
    text->SetTextNarrow("hello");
    const char16_t wide[] = u"wide";
    text->SetTextWide(wide);
    auto* buffer = Add<Kel_BufferChannel>(engine, scene, engine_types::BufferType, "Buffer");
    buffer->SetBufferData("abc", 3);
    auto* texture = Add<Kel_TextureChannel>(engine, scene, engine_types::TextureType, "Texture");
    Kel_Lua* child = AddScript(engine, scene, "Child", kChildScript);
    auto byNumber = std::make_unique<Orv_PublicLink>();
    byNumber->SetTarget("Other", 0, nullptr);
    Orv_Channel* linkByNumber = byNumber.get();
    scene->AddChannel(std::move(byNumber));
    auto byName = std::make_unique<Orv_PublicLink>();
    byName->SetTarget("Aux", 0, "AuxValue");
    Orv_Channel* linkByName = byName.get();
    scene->AddChannel(std::move(byName));
    Kel_FloatChannel* doomed = AddValue(engine, scene, "Doomed", 9.0f, false);
    std::unique_ptr<Orv_Channel> tick(engine.CreateChannelOfType(guids::TickSourceType, 0, 0));
    Orv_Channel* tickChannel = tick.get();
    if (tick) scene->AddChannel(std::move(tick));
    scene->CheckPublicChannels();

    Orv_Channel* links[] = {value, text, buffer, texture, child, linkByNumber, linkByName,
                            driver, doomed, auxValue, tickChannel, other->GetChannel(0)};
    driver->SetChildCreationCount(int(sizeof links / sizeof links[0]));
    for (int i = 0; i < int(sizeof links / sizeof links[0]); ++i) driver->SetChildChannel(i, links[i]);
    if (child) {
        child->SetChildCreationCount(2);
        child->SetChildChannel(0, value);
        child->SetChildChannel(1, driver);
    }

    if (!driver->SetScript(kDriver)) std::abort();  // the driver itself must start
    const std::string input(reinterpret_cast<const char*>(data), size);
    lua_State* L = driver->GetLuaState();
    if (lua_cpcall(L, SetInputProtected, const_cast<std::string*>(&input)) != 0 ||
        lua_cpcall(L, CallCollectProtected, nullptr) != 0)
        std::abort();
    scene->DeleteChannel(doomed->GetChannelIDIndexNr());

    // Frames: the driver's value, the call of the channel, the frame event
    // (the queued loader works, removed groups go).
    for (int frame = 0; frame < 64 && Orv_Engine::IsChannelAlive(driver); ++frame) {
        const float result = driver->GetFloat();
        if (!Orv_Engine::IsChannelAlive(driver)) break;
        driver->CallChannel();
        engine.DeliverFrameEvent(uint64_t(frame));
        if (result == 2.0f) break;
        if (result >= 16.0f) HostAction(engine, driver, int(result) - 16);
    }
    engine_faults::Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RunInput(data, size);
    return 0;
}
