// The debugger's share of a state's hook: its callback beside the time
// guard, the callback of new states and of script errors, the entry depth,
// and the pause of the deadline while a debugger holds a script stopped.
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/Engine.h"
#include "plugin/Kel_Lua.h"
#include "plugin/ScriptGuards.h"
#include "tests/plugin/support/ScriptChannelTesting.h"

namespace {

// The limit of calls that must finish (the fixture's 0.5 s is for calls that
// are stopped), and a debugger's stop that outlasts it.
constexpr double kRoomyLimit = 3.0;
constexpr std::chrono::milliseconds kPause{3500};

// What the callbacks saw; one test at a time.
struct Seen {
    int lines = 0;
    int counts = 0;
    lua_State* mainThread = nullptr;
    int otherThreadLines = 0;
    int firstLine = 0;
    int depthInside = -1;
    bool pauseAtLine4 = false;
    bool stopAtLine4 = false;
    std::string error;
    int errorTopBefore = -1;
    int errorTopAfter = -1;
} seen;

void CountLines(lua_State* L, lua_Debug* ar) {
    if (ar->event == LUA_HOOKCOUNT) ++seen.counts;
    if (ar->event != LUA_HOOKLINE) return;
    if (seen.mainThread && L != seen.mainThread) ++seen.otherThreadLines;
    if (seen.lines++ == 0) seen.firstLine = ar->currentline;
    void* key = nullptr;
    lua_getallocf(L, &key);
    seen.depthInside = GetScriptEntryDepth(key);
    // A stop at line 4, as a debugger holds one, longer than the limit.
    if (ar->currentline == 4 && seen.stopAtLine4) {
        seen.stopAtLine4 = false;
        if (seen.pauseAtLine4) PauseScriptDeadline();
        std::this_thread::sleep_for(kPause);
        if (seen.pauseAtLine4) ResumeScriptDeadline();
    }
}

void TakeError(lua_State* L) {
    seen.errorTopBefore = lua_gettop(L);
    if (const char* text = lua_tostring(L, -1)) seen.error = text;
    seen.errorTopAfter = lua_gettop(L);
}

// Runs past the first count before line 4 and after it; 5,000 turns a
// loop, each turn a line event. Under valgrind the two loops and their
// events took some 25 ms: a call that must finish runs under a limit over a
// hundred times that.
const char* kTwoLoops =
    "function GetValue()\n"
    "  local s = 0\n"
    "  for i = 1, 5000 do s = s + i end\n"
    "  s = s + 1\n"
    "  for i = 1, 5000 do s = s + i end\n"
    "  return 1\n"
    "end\n";

class ScriptDebugHookTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
        saved = GetScriptGuardLimits();
        SetScriptGuardLimits({0.5, 0});
        seen = Seen{};
    }
    void TearDown() override {
        SetNewStateDebugHook(nullptr, 0);
        SetScriptErrorHook(nullptr);
        SetScriptGuardLimits(saved);
    }
    std::unique_ptr<Kel_Lua> Started(const char* script) {
        std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
        EXPECT_TRUE(channel->SetScript(script)) << channel->GetError();
        return channel;
    }

    Orv_Engine engine;
    ScriptGuardLimits saved{};
};

TEST_F(ScriptDebugHookTest, TheCallbackRunsBesideTheGuard) {
    std::unique_ptr<Kel_Lua> channel = Started("function GetValue() local n = 0 while true do n = n + 1 end end");
    lua_State* L = channel->GetLuaState();
    ASSERT_TRUE(SetScriptDebugHook(L, CountLines, LUA_MASKLINE));
    // The guard adds no count: its watchdog times the entries.
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKLINE);
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), "[string \"Lua Script\"]:1: time limit exceeded (0.5 s)");
    EXPECT_GT(seen.lines, 0);
    EXPECT_EQ(seen.depthInside, 1);
    void* key = nullptr;
    lua_getallocf(L, &key);
    EXPECT_EQ(GetScriptEntryDepth(key), 0) << "outside the call";
    // Let go: the guard's own hook at rest, as before.
    ASSERT_TRUE(SetScriptDebugHook(L, nullptr, 0));
    EXPECT_EQ(lua_gethookmask(L), 0);
    const int lines = seen.lines;
    channel->GetFloat();
    EXPECT_EQ(seen.lines, lines);
}

// A debugger asks for count events to bring a pause to a script that runs
// on: it gets the guard's, and the guard still stops the script.
TEST_F(ScriptDebugHookTest, CountEventsReachTheCallbackAndTheGuardStillStops) {
    std::unique_ptr<Kel_Lua> channel = Started("function GetValue() local n = 0 while true do n = n + 1 end end");
    lua_State* L = channel->GetLuaState();
    ASSERT_TRUE(SetScriptDebugHook(L, CountLines, LUA_MASKCOUNT));
    EXPECT_EQ(lua_gethookmask(L), LUA_MASKCOUNT);
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), "[string \"Lua Script\"]:1: time limit exceeded (0.5 s)");
    EXPECT_GT(seen.counts, 0);
    EXPECT_EQ(seen.lines, 0);
    ASSERT_TRUE(SetScriptDebugHook(L, nullptr, 0));
    const int counts = seen.counts;
    ASSERT_EQ(luaL_dostring(L, "function GetValue() for i = 1, 10000 do end return 5 end"), 0);
    EXPECT_EQ(channel->GetFloat(), 5.0f) << channel->GetError();
    EXPECT_EQ(seen.counts, counts);
}

// A coroutine made before the debugger came takes its hook at its next
// count: 5,000 turns of a loop run past one.
TEST_F(ScriptDebugHookTest, AnOlderCoroutineTakesTheCallback) {
    SetScriptGuardLimits({kRoomyLimit, 0});
    std::unique_ptr<Kel_Lua> channel = Started(
        "local co = coroutine.wrap(function() while true do\n"
        "  for i = 1, 5000 do end\n"
        "  coroutine.yield()\n"
        "end end)\n"
        "function GetValue() co() co() return 1 end\n");
    lua_State* L = channel->GetLuaState();
    seen.mainThread = L;
    ASSERT_TRUE(SetScriptDebugHook(L, CountLines, LUA_MASKLINE));
    EXPECT_EQ(channel->GetFloat(), 1.0f) << channel->GetError();
    EXPECT_GT(seen.otherThreadLines, 0);
    ASSERT_TRUE(SetScriptDebugHook(L, nullptr, 0));
}

TEST_F(ScriptDebugHookTest, NewStatesHaveTheCallbackBeforeTheirScriptRuns) {
    SetNewStateDebugHook(CountLines, LUA_MASKLINE);
    std::unique_ptr<Kel_Lua> channel = Started("x = 1\nfunction GetValue() return x end\n");
    EXPECT_EQ(seen.firstLine, 1);
    SetNewStateDebugHook(nullptr, 0);
    const int lines = seen.lines;
    std::unique_ptr<Kel_Lua> other = Started("function GetValue() return 2 end");
    EXPECT_EQ(other->GetFloat(), 2.0f);
    EXPECT_EQ(seen.lines, lines);
    // The closed state is no more: its key tells nothing.
    void* key = nullptr;
    lua_getallocf(channel->GetLuaState(), &key);
    channel.reset();
    EXPECT_EQ(GetScriptEntryDepth(key), 0);
}

TEST_F(ScriptDebugHookTest, ScriptErrorsReachTheErrorCallbackWhereTheyHappen) {
    SetScriptErrorHook(TakeError);
    std::unique_ptr<Kel_Lua> channel = Started("function GetValue() error('no good') end");
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_EQ(seen.error, "[string \"Lua Script\"]:1: no good");
    EXPECT_EQ(seen.errorTopAfter, seen.errorTopBefore);
    EXPECT_STREQ(channel->GetError(), "[string \"Lua Script\"]:1: no good") << "the error goes on unchanged";
}

// A stop of 3.5 s inside a call with a limit of 3 s: counted without the
// pause (the call is stopped), not counted with it.
TEST_F(ScriptDebugHookTest, APausedDeadlineDoesNotCountTheStop) {
    SetScriptGuardLimits({kRoomyLimit, 0});
    for (const bool paused : {false, true}) {
        std::unique_ptr<Kel_Lua> channel = Started(kTwoLoops);
        SetScriptDebugHook(channel->GetLuaState(), CountLines, LUA_MASKLINE);
        seen.stopAtLine4 = true;
        seen.pauseAtLine4 = paused;
        const float value = channel->GetFloat();
        if (paused) {
            EXPECT_EQ(value, 1.0f) << channel->GetError();
        } else {
            EXPECT_EQ(value, 0.0f);
            EXPECT_NE(std::strstr(channel->GetError(), "time limit exceeded (3 s)"), nullptr) << channel->GetError();
        }
    }
}

}  // namespace
