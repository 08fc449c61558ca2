// Helpers shared by the loading tests: a temporary folder per test, group
// files written by the engine's own saver, script channels in groups, and
// running a chunk in a script channel's Lua state.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "plugin/Kel_Lua.h"
#include "tests/support/ChannelContents.h"
#include "tests/support/LuaGlobals.h"
#include "tests/support/TempFolder.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace loading_test {

using test_support::BufferContent;
using test_support::PatternBytes;
using test_support::TempFolder;
using test_support::TextureContent;
using test_support::ValueOf;
using test_support::WriteBytes;

// Adds a new channel of the type to the group under the name; gives it.
inline Orv_Channel* AddChannel(Orv_Engine& engine, Orv_ChannelGroup* group, const GUID& type, const char* name) {
    std::unique_ptr<Orv_Channel> channel = engine.MakeChannel(type);
    if (!channel) return nullptr;
    Orv_Channel* made = channel.get();
    made->SetChannelName(name);
    group->AddChannel(std::move(channel));
    return made;
}

inline Kel_FloatChannel* AddValueChannel(Orv_Engine& engine, Orv_ChannelGroup* group, const char* name, float value) {
    auto* channel = dynamic_cast<Kel_FloatChannel*>(AddChannel(engine, group, engine_types::ValueType, name));
    if (channel) channel->SetFloat(value);
    return channel;
}

// A script channel in the group, named and started with the script. It
// asks for events as the host's own start-up would.
inline Kel_Lua* AddScriptChannel(Orv_Engine& engine, Orv_ChannelGroup* group, const char* name, const char* script) {
    auto* channel = dynamic_cast<Kel_Lua*>(AddChannel(engine, group, guids::LuaScriptType, name));
    if (!channel) return nullptr;
    channel->OneTimeInitialize();
    channel->SetScript(script);
    return channel;
}

struct NamedValue {
    std::string name;
    float value;
};

// Writes a channel group file with the engine's own saver: value channels
// and one script channel.
inline bool WriteGroupFile(Orv_Engine& engine, const std::string& path, const std::vector<NamedValue>& values,
                           const char* scriptName, const char* script) {
    Orv_ChannelGroup group;
    for (const NamedValue& v : values)
        if (!AddValueChannel(engine, &group, v.name.c_str(), v.value)) return false;
    auto* lua = dynamic_cast<Kel_Lua*>(AddChannel(engine, &group, guids::LuaScriptType, scriptName));
    if (!lua) return false;
    lua->SetScript(script);
    return group.SaveChannelGroupToFile(path.c_str());
}

inline void SetGlobalString(Kel_Lua* owner, const char* name, const std::string& value) {
    test_support::SetGlobalString(owner->GetLuaState(), name, value);
}

// Runs a chunk in the owner's state (where the owner entry exists) and gives
// its results joined by commas ("" for none), or "error: " and the message.
// The state's stack is checked to be as it was.
inline std::string RunChunk(Kel_Lua* owner, const std::string& chunk) {
    lua_State* L = owner->GetLuaState();
    if (!L) return "error: no Lua state";
    bool failedStack = false;
    std::string out = test_support::RunChunkIn(L, chunk, failedStack);
    EXPECT_FALSE(failedStack) << chunk;
    return out;
}

inline std::vector<std::pair<std::string, std::string>> Shown(const ShowDebugMessage& output) {
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& s : output.GetShown()) shown.emplace_back(s.message, s.detail);
    return shown;
}

// A test folder, an engine with the plug-ins, the group "Host" whose file
// lies in the folder (so relative paths resolve there), a script channel
// "Loader" in it, and the group file level.grp (Speed 2.5, Height 7, a
// script channel "Inner" giving 11) written by the engine's own saver.
class LoadingHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 2);
        host = engine.CreateChannelGroup("Host", true, 0);
        ASSERT_NE(host, nullptr);
        host->SetChannelGroupFileName(folder.File("host.grp").c_str());
        script = AddScriptChannel(engine, host, "Loader", "function GetValue() return 0 end");
        ASSERT_NE(script, nullptr);
        ASSERT_NE(script->GetLuaState(), nullptr) << script->GetError();
        levelFile = folder.File("level.grp");
        ASSERT_TRUE(WriteGroupFile(engine, levelFile, {{"Speed", 2.5f}, {"Height", 7.0f}}, "Inner",
                                   "function GetValue() return 11 end"));
        engine.loadErrorMessage.ClearShown();
    }

    TempFolder folder;
    Orv_Engine engine;
    Orv_ChannelGroup* host = nullptr;
    Kel_Lua* script = nullptr;
    std::string levelFile;
};

}  // namespace loading_test
