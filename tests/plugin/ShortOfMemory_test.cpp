// A process short of memory: the Lua heap of one state and the program's
// own allocations share one budget, as they do under a memory limit of the
// whole process. While the watched state holds more than the budget, every
// operator new of the program fails (the engine's texts and messages
// included). Its own program, since it replaces the global operator new.
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include "engine/Engine.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "plugin/ScriptGuards.h"
#include "plugin/StateRecord.h"
#include "scriptlib/core/LuaBackend.h"
#include "tests/plugin/support/ScriptChannelTesting.h"

namespace {

lua_State* watched = nullptr;
size_t budgetBytes = 0;

bool ShortOfMemory() {
    if (!watched) return false;
    const size_t held = size_t(lua_gc(watched, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(watched, LUA_GCCOUNTB, 0));
    return held > budgetBytes;
}

}  // namespace

// The replacements pair malloc with free, which the compiler cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Every form the program and its libraries use, so each block is freed by
// the counterpart of what made it.
void* operator new(size_t size) {
    if (ShortOfMemory()) throw std::bad_alloc();
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return ShortOfMemory() ? nullptr : std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

class ShortOfMemoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
        saved = GetScriptGuardLimits();
    }
    void TearDown() override {
        watched = nullptr;
        SetScriptGuardLimits(saved);
    }

    Orv_Engine engine;
    ScriptGuardLimits saved{};
};

TEST_F(ShortOfMemoryTest, CallChannelThatRunsOutIsReportedOnceWithItsNameAndPool) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("Scene Pool", true, 0);
    ASSERT_NE(group, nullptr);
    std::unique_ptr<Kel_Lua> made = NewScriptChannel();
    Kel_Lua* channel = made.get();
    group->AddChannel(std::move(made));
    channel->SetChannelName("Filler");
    // The state's own limit ends the script; until its garbage is collected
    // the state holds more than the process can spare.
    SetScriptGuardLimits({0, 8});
    ASSERT_TRUE(channel->SetScript("function CallChannel() local t = {} for i = 1, 1e8 do t[i] = {} end end\n"
                                   "function GetValue() return 3 end"));

    watched = channel->GetLuaState();
    budgetBytes = 4 * 1024 * 1024;
    for (int frame = 0; frame < 3; ++frame) channel->CallChannel();
    watched = nullptr;

    // At the line that asked for the memory, where the guard can tell it.
    const char* refused = kLuaJit ? "not enough memory" : "[string \"Filler\"]:1: not enough memory";
    EXPECT_EQ(ShownOn(engine.scriptErrorMessage),
              (std::vector<ShownMessage>{ShownMessage::WithDetail("Error in lua script", refused),
                                         ShownMessage::WithDetail("Our channel name", "Filler"),
                                         ShownMessage::WithDetail("Our GetChannelGroup()->GetPoolName", "Scene Pool")}));
    EXPECT_TRUE(channel->GetErrorShown());
    EXPECT_STREQ(channel->GetError(), refused);
    EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
    EXPECT_EQ(channel->GetFloat(), 3.0f) << "the state stays usable";
}

}  // namespace
