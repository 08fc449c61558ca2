// The time guard where LuaJIT compiles a script's loops: what a script can
// do to the compiler does not free it from the limit, code compiled in an
// earlier entry is stopped too, a stopped state compiles again, and states
// that overrun one after another or one inside another are each stopped;
// a state rests with no hook, and a thread that blocks the watchdog's
// signal has its loops stopped too; a host's SIGPROF handler stays its
// own. The same scripts run under Lua 5.1, where every instruction meets
// the hook.

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>

#include <pthread.h>
#include <sys/time.h>

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/Engine.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "plugin/ScriptGuards.h"
#include "scriptlib/core/LuaBackend.h"
#include "tests/plugin/support/ScriptChannelTesting.h"

namespace {

// The stopped loops have no end; what must finish within the limit (a
// thousand steps, a failed require) takes under a hundredth of it even under
// valgrind on a loaded machine.
constexpr double kLimit = 1.0;
constexpr const char* kStopped = "[string \"Lua Script\"]:1: time limit exceeded (1 s)";

class ScriptGuardsJitTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
        saved = GetScriptGuardLimits();
        SetScriptGuardLimits({kLimit, 0});
    }
    void TearDown() override { SetScriptGuardLimits(saved); }

    std::unique_ptr<Kel_Lua> Started(const char* script) {
        std::unique_ptr<Kel_Lua> made = NewScriptChannel();
        EXPECT_TRUE(made->SetScript(script)) << made->GetError();
        return made;
    }

    Orv_Engine engine;
    ScriptGuardLimits saved{};
};

TEST_F(ScriptGuardsJitTest, WhatAScriptDoesToTheCompilerDoesNotFreeIt) {
    const char* scripts[] = {
        "function GetValue() if jit then jit.on() jit.opt.start('hotloop=1') end while true do end end",
        "function GetValue() while true do pcall(function() if jit then jit.flush() jit.on() end "
        "while true do end end) end end",
        // The profiler, whose timer the guard uses, is out of reach.
        "function GetValue() local ok, p = pcall(require, 'jit.profile') "
        "if ok then p.stop() end while true do end end",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        std::unique_ptr<Kel_Lua> channel = Started(script);
        EXPECT_EQ(channel->GetFloat(), 0.0f);
        EXPECT_STREQ(channel->GetError(), kStopped);
    }
    std::unique_ptr<Kel_Lua> probe =
        Started("function GetValue() return (package.preload['jit.profile'] == nil and "
                "not pcall(require, 'jit.profile')) and 1 or 0 end");
    EXPECT_EQ(probe->GetFloat(), 1.0f) << probe->GetError();
}

TEST_F(ScriptGuardsJitTest, CodeCompiledInAnEarlierEntryIsStoppedAndTheStateCompilesAgain) {
    // The first calls compile the loop (LuaJIT compiles a loop after 56
    // turns) and return; then it has no end.
    std::unique_ptr<Kel_Lua> channel =
        Started("calls = 0 function GetValue() calls = calls + 1 local n = calls < 3 and 1000 or math.huge "
                "local x = 0 for i = 1, n do x = x + 1 end return 1 end");
    EXPECT_EQ(channel->GetFloat(), 1.0f) << channel->GetError();
    EXPECT_EQ(channel->GetFloat(), 1.0f) << channel->GetError();
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), kStopped);

    ASSERT_EQ(luaL_dostring(channel->GetLuaState(),
                            "function GetValue() local x = 0 for i = 1, 1000 do x = x + 1 end "
                            "return (not jit or (jit.status() and require('jit.util').traceinfo(1) ~= nil)) "
                            "and 1 or 0 end"),
              0);
    EXPECT_EQ(channel->GetFloat(), 1.0f) << "the compiler is on again and compiles";
}

TEST_F(ScriptGuardsJitTest, StatesThatOverrunInTurnOrOneInsideAnotherAreEachStopped) {
    std::unique_ptr<Kel_Lua> first = Started("function GetValue() local x = 0 while true do x = x + 1 end end");
    std::unique_ptr<Kel_Lua> second = Started("function GetValue() while true do end end");
    for (int round = 0; round < 2; ++round) {
        for (Kel_Lua* channel : {first.get(), second.get()}) {
            EXPECT_EQ(channel->GetFloat(), 0.0f);
            EXPECT_STREQ(channel->GetError(), kStopped);
        }
    }

    // A parent whose GetValue asks a looping child for its value, then loops.
    Orv_ChannelGroup* group = engine.CreateChannelGroup("Pool", true, 0);
    ASSERT_NE(group, nullptr);
    Kel_Lua* child = second.get();
    group->AddChannel(std::move(second));
    std::unique_ptr<Kel_Lua> parent = Started(
        "function GetValue() asked = channel.GetChild(0):GetValue() while true do end end");
    ASSERT_TRUE(parent->SetChildChannel(0, child));
    EXPECT_EQ(parent->GetFloat(), 0.0f);
    EXPECT_STREQ(parent->GetError(), kStopped);
    EXPECT_STREQ(child->GetError(), kStopped);
    // The two share the parent's deadline: once the child's stop returns,
    // the parent stops at its next instruction, before it keeps the value.
    EXPECT_EQ(GlobalAsText(parent->GetLuaState(), "asked"), "<nil>");
}

// The watchdog reaches a LuaJIT state's thread by SIGURG, whose handler
// sets the stop's hook there; a state within its limit has no hook at all.
TEST_F(ScriptGuardsJitTest, StatesRestWithNoHookAndAThreadThatBlocksTheStopSignalIsStoppedToo) {
    std::unique_ptr<Kel_Lua> channel = Started("function GetValue() return 1 end");
    lua_State* L = channel->GetLuaState();
    EXPECT_EQ(lua_gethook(L), nullptr);
    EXPECT_EQ(channel->GetFloat(), 1.0f) << channel->GetError();
    // The signal between entries, as when it comes after the run it was for.
    ASSERT_EQ(pthread_kill(pthread_self(), SIGURG), 0);
    EXPECT_EQ(lua_gethook(L), nullptr);
    EXPECT_EQ(channel->GetFloat(), 1.0f) << channel->GetError();

    // Interpreted and compiled loops, on a thread that blocks the signal.
    const char* scripts[] = {
        "if jit then jit.off() end function GetValue() while true do end end",
        "function GetValue() local x = 0 while true do x = x + 1 end end",
    };
    struct Outcome {
        float value = -1;
        std::string error;
        int restingMask = -1;
    } outcomes[2];
    std::thread runner([&] {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGURG);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        for (int i = 0; i < 2; ++i) {
            std::unique_ptr<Kel_Lua> looping = NewScriptChannel();
            if (!looping->SetScript(scripts[i])) continue;
            outcomes[i].restingMask = lua_gethookmask(looping->GetLuaState());
            outcomes[i].value = looping->GetFloat();
            outcomes[i].error = looping->GetError();
        }
    });
    runner.join();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(scripts[i]);
        // Under LuaJIT its states keep the count there.
        EXPECT_EQ(outcomes[i].restingMask, kLuaJit ? LUA_MASKCOUNT : 0);
        EXPECT_EQ(outcomes[i].value, 0.0f);
        EXPECT_EQ(outcomes[i].error, kStopped);
    }
}

// A host's own SIGPROF handler. LuaJIT's profiler, which stops compiled
// code, installs its handler while it runs and puts back the one it found
// when it stops; between starts of timed states an idle state of the
// plug-in's may keep it (with a timer that never fires in practice) where
// the host has no handler, and lets it go once no timed state is open.
void HostProfilerSignal(int) {}

bool ProfilerTimerArmed() {
    itimerval timer{};
    getitimer(ITIMER_PROF, &timer);
    return timer.it_interval.tv_sec != 0 || timer.it_interval.tv_usec != 0 || timer.it_value.tv_sec != 0 ||
           timer.it_value.tv_usec != 0;
}

void (*ProfilerSignalHandler())(int) {
    struct sigaction found {};
    sigaction(SIGPROF, nullptr, &found);
    return found.sa_handler;
}

TEST_F(ScriptGuardsJitTest, AHostsProfilerSignalHandlerStaysItsOwn) {
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGPROF, nullptr, &before), 0);
    struct sigaction host {};
    host.sa_handler = HostProfilerSignal;
    sigemptyset(&host.sa_mask);
    {
        // Installed while a timed state is open: the plug-in's hold on the
        // profiler, if any, ends after the state closes and leaves it.
        std::unique_ptr<Kel_Lua> open = Started("function GetValue() return 1 end");
        ASSERT_EQ(sigaction(SIGPROF, &host, nullptr), 0);
    }
    // The hold ends about a second after the last timed state closed; the
    // wait is a hundred times that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    while (ProfilerTimerArmed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ProfilerTimerArmed());
    EXPECT_EQ(ProfilerSignalHandler(), &HostProfilerSignal);

    // Installed before: a start leaves it in place, and a compiled loop is
    // still stopped.
    std::unique_ptr<Kel_Lua> looping = Started("function GetValue() local x = 0 while true do x = x + 1 end end");
    EXPECT_EQ(ProfilerSignalHandler(), &HostProfilerSignal);
    EXPECT_FALSE(ProfilerTimerArmed());
    EXPECT_EQ(looping->GetFloat(), 0.0f);
    EXPECT_STREQ(looping->GetError(), kStopped);
    EXPECT_EQ(ProfilerSignalHandler(), &HostProfilerSignal);
    EXPECT_FALSE(ProfilerTimerArmed());
    looping.reset();
    sigaction(SIGPROF, &before, nullptr);
}

}  // namespace
