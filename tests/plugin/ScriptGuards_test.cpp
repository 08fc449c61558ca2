// The script guards: the time limit of each entry into a script, the memory
// limit of each state, and their settings. They check what a stopped script
// gives, not speed: a stopped script's work has no end, and the work that
// must finish within a limit takes under a hundredth of it even under
// valgrind on a loaded machine.
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "engine/Engine.h"
#include "host/OrvChannelGroup.h"
#include "plugin/GuardedState.h"
#include "plugin/Kel_Lua.h"
#include "plugin/ScriptGuards.h"
#include "scriptlib/core/LuaBackend.h"
#include "tests/plugin/support/ScriptChannelTesting.h"

namespace {

constexpr double kLimit = 1.0;
constexpr const char* kStopped = "[string \"Lua Script\"]:1: time limit exceeded (1 s)";
// The limit of states whose calls must end otherwise than by the time
// limit: a recursion to the end of the C stack takes up to 0.1 s under
// LuaJIT, seconds under valgrind on a busy machine.
constexpr double kRoomyLimit = 600;

class ScriptGuardsTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
        saved = GetScriptGuardLimits();
        SetScriptGuardLimits({kLimit, 0});
        channel = NewScriptChannel();
        ASSERT_NE(channel, nullptr);
    }
    void TearDown() override {
        channel.reset();
        SetScriptGuardLimits(saved);
    }

    // A channel started under other limits.
    std::unique_ptr<Kel_Lua> StartedUnder(ScriptGuardLimits limits, const char* script) {
        SetScriptGuardLimits(limits);
        std::unique_ptr<Kel_Lua> made = NewScriptChannel();
        made->SetScript(script);
        SetScriptGuardLimits({kLimit, 0});
        return made;
    }

    Orv_Engine engine;
    ScriptGuardLimits saved{};
    std::unique_ptr<Kel_Lua> channel;
};

// A refused allocation's error: at the line that asked for the memory where
// the guard can tell it, not under LuaJIT, whose compiled code may have asked.
std::string NoMemoryAt(int line) {
    if (kLuaJit) return "not enough memory";
    return "[string \"Lua Script\"]:" + std::to_string(line) + ": not enough memory";
}

std::string NameOf(const char* text) {
    std::string name;
    for (const char* p = text; *p; ++p) name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

// --- the time limit ---

enum class Entry { GetFloat, RunScriptValue, RunScriptCall, CallChannel };

struct RunawayCase {
    const char* name;
    Entry entry;
    const char* script;  // one line, so the stop is at line 1
};
void PrintTo(const RunawayCase& c, std::ostream* os) { *os << c.name; }

const RunawayCase kRunaways[] = {
    {"loop in GetValue", Entry::GetFloat, "function GetValue() while true do end end"},
    {"loop through RunScriptValue", Entry::RunScriptValue, "function GetValue() local x = 0 while true do x = x + 0.5 end end"},
    {"loop in CallChannel", Entry::RunScriptCall, "function CallChannel() while true do end end"},
    {"loop reported by CallChannel", Entry::CallChannel, "function CallChannel() repeat until false end"},
    {"loop inside pcall", Entry::GetFloat,
     "function GetValue() while true do pcall(function() while true do end end) end end"},
    {"pcall that retries the stop", Entry::GetFloat,
     "function GetValue() local ok repeat ok = pcall(function() while true do end end) until ok end"},
    {"recursion that catches its overflows", Entry::GetFloat,
     "local function f() while true do pcall(f) end end function GetValue() f() end"},
    {"loop in xpcall's handler", Entry::GetFloat,
     "function GetValue() xpcall(function() error('x') end, function() while true do end end) while true do end end"},
    // Lua calls xpcall's handler for the stop with hooks off: a C function
    // there that runs Lua code must not run on.
    {"loop reached through a C function as xpcall's handler", Entry::GetFloat,
     "package.loaders = {function() while true do end end} "
     "function GetValue() xpcall(function() while true do end end, require) while true do end end"},
    {"loop reached through print as xpcall's handler", Entry::GetFloat,
     "tostring = function() while true do end end "
     "function GetValue() xpcall(function() while true do end end, print) while true do end end"},
    {"loop in a coroutine", Entry::GetFloat,
     "function GetValue() while true do coroutine.resume(coroutine.create(function() while true do end end)) end end"},
    {"loop in a metamethod", Entry::GetFloat,
     "local t = setmetatable({}, {__index = function() while true do end end}) function GetValue() return t.x end"},
    // Inside one pattern function no hook runs: the matcher asks the guard.
    {"pattern that backtracks without end", Entry::GetFloat,
     "function GetValue() local at = string.find(string.rep('a', 40), string.rep('a*', 40) .. 'b') return at end"},
    {"backtracking pattern inside pcall", Entry::GetFloat,
     "function GetValue() while true do pcall(string.gsub, string.rep('a', 40), string.rep('a*', 40) .. 'b', '') end end"},
    {"balanced item over a long text", Entry::GetFloat,
     "function GetValue() local at = string.rep('(', 1000000):find('%b()') return at end"},
};

class RunawayTest : public ScriptGuardsTest, public ::testing::WithParamInterface<RunawayCase> {};

TEST_P(RunawayTest, IsStoppedReportedAndLeavesTheStateUsable) {
    const RunawayCase& c = GetParam();
    ASSERT_TRUE(channel->SetScript(c.script)) << channel->GetError();
    lua_State* L = channel->GetLuaState();
    switch (c.entry) {
        case Entry::GetFloat: EXPECT_EQ(channel->GetFloat(), 0.0f); break;
        case Entry::RunScriptValue: EXPECT_FALSE(channel->RunScriptValue()); break;
        case Entry::RunScriptCall: EXPECT_FALSE(channel->RunScriptCall()); break;
        case Entry::CallChannel:
            channel->CallChannel();
            channel->CallChannel();
            EXPECT_EQ(ShownOn(engine.scriptErrorMessage),
                      (std::vector<ShownMessage>{ShownMessage::WithDetail("Error in lua script", kStopped),
                                                 ShownMessage::WithDetail("Our channel name", "Lua Script")}));
            break;
    }
    EXPECT_STREQ(channel->GetError(), kStopped);
    EXPECT_EQ(channel->GetLuaState(), L);
    EXPECT_EQ(lua_gettop(L), kStartedStateSlots);

    // The next request gets a fresh deadline: a call that runs past several
    // counts of the hook, but not past the limit, succeeds.
    ASSERT_EQ(luaL_dostring(L, "function GetValue() local s = 0 for i = 1, 10000 do s = s + 1 end return s end "
                               "function CallChannel() GetValue() end"),
              0);
    EXPECT_EQ(channel->GetFloat(), 10000.0f) << channel->GetError();
    EXPECT_TRUE(channel->RunScriptCall()) << channel->GetError();
}

INSTANTIATE_TEST_SUITE_P(Cases, RunawayTest, ::testing::ValuesIn(kRunaways),
                         [](const auto& info) { return NameOf(info.param.name); });

// Library functions that call back into Lua nest on the C stack; LuaJIT
// has no limit of its own there, and without one its thread's stack ran out.
// There the hook stops an entry past its C stack budget ("C stack
// overflow"), and so does the allocator ("not enough memory"), as compiled
// code calls no hook.
TEST_F(ScriptGuardsTest, RecursionThroughLibraryFunctionsIsALuaError) {
    SetScriptGuardLimits({kRoomyLimit, 0});
    const char* const scripts[] = {
        "local function f(s) return (string.gsub(s, '.', f)) end function GetValue() return f('a') end",
        "local function f() return coroutine.wrap(f)() end function GetValue() return f() end",
        "local function f() return select(2, coroutine.resume(coroutine.create(f))) end "
        "function GetValue() error(f(), 0) end",
        "local function f(a, b) table.sort({2, 1}, f) return a < b end function GetValue() return f(1, 2) end",
    };
    // Under LuaJIT both compiled and interpreted.
    const std::vector<const char*> prefixes = kLuaJit ? std::vector<const char*>{"", "jit.off() "}
                                                      : std::vector<const char*>{""};
    for (const char* prefix : prefixes) {
        for (const char* script : scripts) {
            SCOPED_TRACE(std::string(prefix) + script);
            ASSERT_TRUE(channel->SetScript((std::string(prefix) + script).c_str())) << channel->GetError();
            EXPECT_EQ(channel->GetFloat(), 0.0f);
            const std::string error = channel->GetError();
            EXPECT_TRUE(error.find("stack overflow") != std::string::npos ||
                        (kLuaJit && error == "not enough memory"))
                << error;
            EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
            ASSERT_EQ(luaL_dostring(channel->GetLuaState(), "function GetValue() return 3 end"), 0);
            EXPECT_EQ(channel->GetFloat(), 3.0f) << channel->GetError();
        }
    }
}

// The same on a state that one thread after another runs, each ending
// before the next begins (a new thread may take an ended one's thread
// pointer): each thread's own stack bounds the recursion.
TEST_F(ScriptGuardsTest, RecursionIsStoppedOnEachThreadThatRunsTheState) {
    SetScriptGuardLimits({kRoomyLimit, 0});
    ASSERT_TRUE(channel->SetScript(
        "local function f(s) return (string.gsub(s, '.', f)) end "
        "deep = false function GetValue() if deep then return f('a') end return 3 end"))
        << channel->GetError();
    EXPECT_EQ(channel->GetFloat(), 3.0f) << channel->GetError();
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        std::string error;
        float plain = 0;
        std::thread([&] {
            lua_State* L = channel->GetLuaState();
            EXPECT_EQ(luaL_dostring(L, "deep = true"), 0);
            channel->GetFloat();
            error = channel->GetError();
            EXPECT_EQ(luaL_dostring(L, "deep = false"), 0);
            plain = channel->GetFloat();
        }).join();
        EXPECT_TRUE(error.find("stack overflow") != std::string::npos || (kLuaJit && error == "not enough memory"))
            << error;
        EXPECT_EQ(plain, 3.0f) << channel->GetError();
        EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
    }
}

TEST_F(ScriptGuardsTest, RunawayTopLevelCodeIsAFailedStart) {
    EXPECT_FALSE(channel->SetScript("x = 0 while true do x = x + 1 end"));
    EXPECT_STREQ(channel->GetError(), kStopped);
    EXPECT_EQ(channel->GetLuaState(), nullptr);
    EXPECT_EQ(ShownOn(engine.generalMessage),
              (std::vector<ShownMessage>{ShownMessage::WithDetail("cannot run configuration file: ", kStopped)}));
    EXPECT_NE(std::string(channel->GetErrorTraceback()).find("in main chunk"), std::string::npos)
        << channel->GetErrorTraceback();
}

TEST_F(ScriptGuardsTest, NestedEntriesShareTheOutermostDeadline) {
    // The channel is its own child: its GetValue asks for its own value.
    Orv_ChannelGroup* group = engine.CreateChannelGroup("Pool", true, 0);
    ASSERT_NE(group, nullptr);
    Kel_Lua* self = channel.get();
    group->AddChannel(std::move(channel));
    ASSERT_TRUE(self->SetChildChannel(0, self));
    ASSERT_TRUE(self->SetScript(
        "depth = 0\n"
        "function GetValue() depth = depth + 1 if depth == 1 then local v = channel.GetChild(0):GetValue() "
        "reached = true return v end while true do end end"))
        << self->GetError();

    EXPECT_EQ(self->GetFloat(), 0.0f);
    // The inner entry was stopped, and the outer one too, at once after it.
    EXPECT_STREQ(self->GetError(), "[string \"Lua Script\"]:2: time limit exceeded (1 s)");
    EXPECT_EQ(GlobalAsText(self->GetLuaState(), "depth"), "2");
    EXPECT_EQ(GlobalAsText(self->GetLuaState(), "reached"), "<nil>");
    EXPECT_EQ(lua_gettop(self->GetLuaState()), kStartedStateSlots);
}

// A stop that pcall caught strikes again wherever the script goes on: the
// entry's error names the line that ran when the limit passed, not where
// the stop came back. The next entry's stop strikes afresh.
TEST_F(ScriptGuardsTest, ACaughtStopNamesTheLineThatRanWhenTheLimitPassed) {
    ASSERT_TRUE(channel->SetScript("local function spin()\n"
                                   "  while true do end\n"
                                   "end\n"
                                   "calls = 0\n"
                                   "function GetValue()\n"
                                   "  calls = calls + 1\n"
                                   "  if calls > 1 then while true do end end\n"
                                   "  repeat local ok = pcall(spin) until ok\n"
                                   "end\n"))
        << channel->GetError();
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), "[string \"Lua Script\"]:2: time limit exceeded (1 s)");
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), "[string \"Lua Script\"]:7: time limit exceeded (1 s)");
    EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
}

TEST_F(ScriptGuardsTest, NoTimeLimitLetsALongCallFinish) {
    // About 10^7 instructions: far past a limit of a millisecond. LuaJIT's
    // compiled loop, 20 times faster and stopped only to within a few
    // milliseconds, runs 20 times as many.
    const double steps = kLuaJit ? 1e8 : 5e6;
    const std::string script = "function GetValue() local s = 0 for i = 1, " + std::to_string(int(steps)) +
                               " do s = s + 1 end return s end";
    std::unique_ptr<Kel_Lua> limited = StartedUnder({0.001, 0}, script.c_str());
    std::unique_ptr<Kel_Lua> unlimited = StartedUnder({0, 0}, script.c_str());
    EXPECT_EQ(limited->GetFloat(), 0.0f);
    EXPECT_STREQ(limited->GetError(), "[string \"Lua Script\"]:1: time limit exceeded (0.001 s)");
    EXPECT_EQ(unlimited->GetFloat(), float(steps)) << unlimited->GetError();
}

// A script's own hook runs (interpreted: LuaJIT's compiled code calls no
// hook), but past the deadline the guard's stop takes the hook's place, so
// that no script turns its limit off.
TEST_F(ScriptGuardsTest, AScriptsOwnHookRunsButDoesNotTurnTheTimeLimitOff) {
    const std::pair<const char*, const char*> cases[] = {
        {"debug.sethook(function() error('own hook', 0) end, '', 1000)", "own hook"},
        {"debug.sethook()", kStopped},
        {"debug.sethook(function() end, '', 1000000000)", kStopped},
    };
    for (const auto& [hook, error] : cases) {
        SCOPED_TRACE(hook);
        ASSERT_TRUE(channel->SetScript(
            (std::string("if jit then jit.off() end function GetValue() ") + hook + " while true do end end").c_str()));
        EXPECT_EQ(channel->GetFloat(), 0.0f);
        EXPECT_STREQ(channel->GetError(), error);
    }
}

TEST_F(ScriptGuardsTest, XpcallGivesWhatTheBaseLibrarysGives) {
    ASSERT_TRUE(channel->SetScript(
        "a1, a2 = xpcall(function() error('x', 0) end, function(m) return 'handled ' .. m end)\n"
        "b1, b2, b3 = xpcall(function() return 1, 2 end, print)\n"
        "if not jit then c1, c2 = xpcall(function() error('y', 0) end, 5) end\n"
        "d1, d2 = xpcall(function() error('z', 0) end, function(m) error('again', 0) end)\n"
        "e1, e2 = xpcall(function() error('w') end, debug.traceback)\n"
        "e3 = e2:match('\\n\\t([^\\n]*)')\n"
        "e2 = e2:match('^[^\\n]*')\n"
        "function GetValue() return 1 end"))
        << channel->GetError();
    lua_State* L = channel->GetLuaState();
    const std::vector<std::pair<const char*, std::string>> expected = {
        {"a1", "false"}, {"a2", "handled x"}, {"b1", "true"}, {"b2", "1"}, {"b3", "2"},
        // LuaJIT's own xpcall refuses a handler that is no function.
        {"c1", kLuaJit ? "<nil>" : "false"}, {"c2", kLuaJit ? "<nil>" : "error in error handling"},
        {"d1", "false"}, {"d2", "error in error handling"},
        {"e1", "false"}, {"e2", "[string \"Lua Script\"]:5: w"}, {"e3", "[C]: in function 'error'"},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(GlobalAsText(L, name), value) << name;
}

// The guarded loaders take and refuse what the base library's take and
// refuse, with the same texts (LuaJIT's loadstring also takes a reader).
TEST_F(ScriptGuardsTest, LoadersTakeWhatTheBaseLibrarysTake) {
    const char* script =
        "local function reader(...) local pieces = {...} return function() return table.remove(pieces, 1) end end\n"
        "local function show(ok, f, e) return tostring(ok) .. ' ' .. (type(f) == 'function' and tostring(f()) "
        "or tostring(f)) .. ' ' .. tostring(e) end\n"
        "seen = table.concat({show(pcall(loadstring)), show(pcall(loadstring, reader('return ', '6'))),\n"
        "  show(pcall(loadstring, 42)), show(pcall(loadstring, 'return 1 +', '=n')), show(pcall(load)),\n"
        "  show(pcall(load, reader('return 7'))), show(pcall(load, 'return 8'))}, '; ')\n"
        "function GetValue() return 1 end";
    ASSERT_TRUE(channel->SetScript(script)) << channel->GetError();
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    ASSERT_EQ(luaL_loadbuffer(bare, script, std::strlen(script), "Lua Script") || lua_pcall(bare, 0, 0, 0), 0);
    EXPECT_EQ(GlobalAsText(channel->GetLuaState(), "seen"), GlobalAsText(bare, "seen"));
    lua_close(bare);
}

// A handler sees the stack that the base library's xpcall gives it, and a
// number error value reads as the backend's tostring writes it.
TEST_F(ScriptGuardsTest, HandlersSeeTheStockStackAndNumbersReadAsTostringWritesThem) {
    const char* script =
        "caller = select(2, xpcall(function() error('x') end, function() return debug.getinfo(2, 'n').name end))\n"
        "lines = select(2, xpcall(function() error('x') end, function() local _, n = debug.traceback():gsub('\\n', '') "
        "return n end))\n"
        "function GetValue() error(VALUE, 0) end";
    ASSERT_TRUE(channel->SetScript(script)) << channel->GetError();
    lua_State* bare = luaL_newstate();
    luaL_openlibs(bare);
    ASSERT_EQ(luaL_loadbuffer(bare, script, std::strlen(script), "Lua Script") || lua_pcall(bare, 0, 0, 0), 0);
    for (const char* name : {"caller", "lines"}) EXPECT_EQ(GlobalAsText(channel->GetLuaState(), name), GlobalAsText(bare, name)) << name;
    EXPECT_EQ(GlobalAsText(channel->GetLuaState(), "caller"), "error");
    lua_close(bare);

    for (const char* value : {"0/0", "-(0/0)", "1/0", "-1/0", "0.1", "2^63"}) {
        SCOPED_TRACE(value);
        lua_State* L = channel->GetLuaState();
        ASSERT_EQ(luaL_dostring(L, (std::string("VALUE = ") + value + " TEXT = tostring(VALUE)").c_str()), 0);
        EXPECT_EQ(channel->GetFloat(), 0.0f);
        lua_getglobal(L, "TEXT");
        EXPECT_STREQ(channel->GetError(), lua_tostring(L, -1));
        lua_pop(L, 1);
    }
}

// A debugger's hook shares the state's one hook with the guard, and a stop
// at a breakpoint does not count against the time limit.
struct DebuggerProbe {
    int calls = 0;
    bool pause = false;     // hold the script in Breakpoint for longer than the limit
    bool held = false;
};
DebuggerProbe probe;

// Call events, not line events: the loops around the stop then run at full
// speed, so that what runs after a pause takes a tiny share of the limit
// even under valgrind on a loaded machine.
void ProbeHook(lua_State* L, lua_Debug* ar) {
    ++probe.calls;
    if (ar->event != LUA_HOOKCALL || probe.held || !lua_getinfo(L, "S", ar) || ar->linedefined != 5) return;
    probe.held = true;
    if (probe.pause) PauseScriptDeadline();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLimit * 1.5);
    while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (probe.pause) ResumeScriptDeadline();
}

TEST_F(ScriptGuardsTest, ADebuggersHookSharesTheStatesHookAndItsPausesAreNotTimed) {
    // Lines 2 and 4 run thousands of instructions, line 3 calls the
    // breakpoint's function.
    // Past the limit, the watchdog stops the script at its next
    // instruction (in Breakpoint).
    const char* script =
        "function GetValue()\n"
        "  for i = 1, 10000 do end\n"
        "  local at = Breakpoint()\n"
        "  for i = 1, 10000 do end return at end\n"
        "function Breakpoint() return 3 end\n"
        // Interpreted under LuaJIT too, where compiled code would finish line
        // 4 before the watchdog's stop reached it.
        "function CallChannel() while true do end end if jit then jit.off() end";
    ASSERT_TRUE(channel->SetScript(script)) << channel->GetError();
    lua_State* L = channel->GetLuaState();
    ASSERT_TRUE(SetScriptDebugHook(L, ProbeHook, LUA_MASKCALL));
    struct Case {
        bool pause;
        float value;
        const char* error;
    };
    for (const Case& c : {Case{true, 3.0f, ""}, Case{false, 0.0f, "[string \"Lua Script\"]:5: time limit exceeded (1 s)"}}) {
        SCOPED_TRACE(c.pause);
        probe = DebuggerProbe{0, c.pause, false};
        EXPECT_EQ(channel->GetFloat(), c.value);
        if (*c.error) {
            EXPECT_STREQ(channel->GetError(), c.error);
        }
        EXPECT_TRUE(probe.held);
        EXPECT_GE(probe.calls, 2);  // GetValue and Breakpoint
    }
    // The guard still stops a runaway with the debugger's hook set, and the
    // hook goes with a null callback.
    EXPECT_FALSE(channel->RunScriptCall());
    EXPECT_STREQ(channel->GetError(), "[string \"Lua Script\"]:6: time limit exceeded (1 s)");
    ASSERT_TRUE(SetScriptDebugHook(L, nullptr, 0));
    probe = DebuggerProbe{};
    EXPECT_EQ(channel->GetFloat(), 3.0f) << channel->GetError();
    EXPECT_EQ(probe.calls, 0);
    lua_State* unguarded = luaL_newstate();
    EXPECT_FALSE(SetScriptDebugHook(unguarded, ProbeHook, LUA_MASKCALL));
    lua_close(unguarded);
}

// --- the memory limit ---

TEST_F(ScriptGuardsTest, AllocationBombRunsOutInItsStateOnly) {
    const char* script =
        "n = 0\n"
        "function GetValue() n = n + 1 if n == 1 then local t = {} while true do t[#t + 1] = {} end end return n end";
    std::unique_ptr<Kel_Lua> greedy = StartedUnder({0, 4}, script);
    ASSERT_NE(greedy->GetLuaState(), nullptr) << greedy->GetError();
    // No time limit beside it: under valgrind on a busy machine the 8 MiB
    // take longer than the fixture's.
    std::unique_ptr<Kel_Lua> roomy = StartedUnder({0, 0}, "function GetValue() return #string.rep('x', 8 * 1024 * 1024) end");
    ASSERT_NE(roomy->GetLuaState(), nullptr) << roomy->GetError();

    EXPECT_EQ(greedy->GetFloat(), 0.0f);
    EXPECT_EQ(greedy->GetError(), NoMemoryAt(2));
    EXPECT_EQ(lua_gettop(greedy->GetLuaState()), kStartedStateSlots);
    EXPECT_EQ(greedy->GetFloat(), 2.0f) << "the state stays usable: " << greedy->GetError();
    EXPECT_EQ(roomy->GetFloat(), 8.0f * 1024 * 1024) << "other states have their own limit: " << roomy->GetError();
}

// Lua raises its memory error without a position and calls no handler for
// it: the guard notes where it refused the memory, and the entry's error
// names that line. Only a memory error gets it, and the refusal that raised
// it: the last one.
TEST_F(ScriptGuardsTest, ARefusedAllocationNamesTheLineThatAskedForIt) {
    struct Case {
        const char* name;
        ScriptGuardLimits limits;
        const char* script;
        std::string error;
    };
    const Case cases[] = {
        {"a table grown in a loop", {0, 4}, "function GetValue()\n  local t = {}\n  for i = 1, 1e9 do t[i] = {} end\nend",
         NoMemoryAt(3)},
        {"a library function's caller", {0, 4},
         "function GetValue()\n  local s = string.rep('x', 64 * 2^20)\n  return #s\nend", NoMemoryAt(2)},
        {"the total of all states", {0, 0, 4},
         "function GetValue()\n  local s = string.rep('x', 64 * 2^20)\n  return #s\nend", NoMemoryAt(2)},
        {"the refusal after one that pcall caught", {0, 4},
         "function GetValue()\n  pcall(string.rep, 'x', 64 * 2^20)\n  local t = {}\n"
         "  for i = 1, 1e9 do t[i] = {} end\nend",
         NoMemoryAt(4)},
        {"a script's own error of that text", {0, 4},
         "function GetValue()\n  pcall(string.rep, 'x', 64 * 2^20)\n  error('not enough memory', 0)\nend",
         "not enough memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set while the call runs: the total limit applies to running states at once.
        SetScriptGuardLimits(c.limits);
        std::unique_ptr<Kel_Lua> made = NewScriptChannel();
        ASSERT_TRUE(made->SetScript(c.script)) << made->GetError();
        EXPECT_EQ(made->GetFloat(), 0.0f);
        SetScriptGuardLimits({kLimit, 0});
        EXPECT_EQ(made->GetError(), c.error);
        EXPECT_EQ(lua_gettop(made->GetLuaState()), kStartedStateSlots);
    }
}

// A size that no machine can give (a damaged precompiled chunk asks for one)
// is refused before the system allocator sees it, with or without a limit.
TEST_F(ScriptGuardsTest, ABlockBeyondAnyMachinesMemoryIsRefused) {
    for (const double limitMiB : {0.0, 8.0}) {
        SCOPED_TRACE(limitMiB);
        std::unique_ptr<Kel_Lua> made = StartedUnder({0, limitMiB}, "function GetValue() return 1 end");
        lua_State* L = made->GetLuaState();
        ASSERT_NE(L, nullptr) << made->GetError();
        void* data = nullptr;
        const lua_Alloc alloc = lua_getallocf(L, &data);
        const size_t before = GuardOf(L)->bytes;
        EXPECT_EQ(alloc(data, nullptr, 0, size_t(0x6765676162726167)), nullptr);
        EXPECT_EQ(GuardOf(L)->bytes, before);
        void* block = alloc(data, nullptr, 0, 64);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(alloc(data, block, 64, size_t(1) << 62), nullptr) << "a growth too";
        EXPECT_EQ(alloc(data, block, 64, 0), nullptr);
        EXPECT_EQ(GuardOf(L)->bytes, before);
    }
}

TEST_F(ScriptGuardsTest, MemoryLimitZeroIsNone) {
    const char* script = "function GetValue() return #string.rep('x', 16 * 1024 * 1024) end";
    std::unique_ptr<Kel_Lua> limited = StartedUnder({0, 8}, script);
    std::unique_ptr<Kel_Lua> unlimited = StartedUnder({0, 0}, script);
    EXPECT_EQ(limited->GetFloat(), 0.0f);
    EXPECT_EQ(limited->GetError(), NoMemoryAt(1));
    EXPECT_EQ(unlimited->GetFloat(), 16.0f * 1024 * 1024) << unlimited->GetError();
}

TEST_F(ScriptGuardsTest, RunningOutDuringTheStartIsAFailedStart) {
    struct Case {
        const char* name;
        double limitMiB;
        const char* script;
        std::string error;
        std::vector<ShownMessage> general;
    };
    const Case cases[] = {
        // Too small for the libraries: the start fails before the script runs.
        {"libraries", 0.001, "function GetValue() return 1 end", "not enough memory", {}},
        {"top-level code", 1, "t = {} while true do t[#t + 1] = t end", NoMemoryAt(1),
         {ShownMessage::WithDetail("cannot run configuration file: ", NoMemoryAt(1).c_str())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.generalMessage.ClearShown();
        std::unique_ptr<Kel_Lua> starved = StartedUnder({0, c.limitMiB}, c.script);
        EXPECT_EQ(starved->GetLuaState(), nullptr);
        EXPECT_EQ(starved->GetError(), c.error);
        EXPECT_EQ(ShownOn(engine.generalMessage), c.general);
    }
}

// --- the settings ---

struct SettingCase {
    const char* time;    // none: not set
    const char* memory;  // none: not set
    double timeSeconds;
    double memoryMiB;
};
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << TextOrNone(c.time) << " / " << TextOrNone(c.memory);
}

const SettingCase kSettings[] = {
    {nullptr, nullptr, 10, 0},   {"2.5", "64", 2.5, 64},   {"0", "0", 0, 0},       {"0.05", "0.5", 0.05, 0.5},
    {"", "", 10, 0},             {"ten", "lots", 10, 0},   {"-1", "-8", 10, 0},    {"5s", "64MiB", 10, 0},
    {" 5", "64 ", 10, 0},        {"1e3", "1e2", 10, 0},    {"inf", "nan", 10, 0},  {"1,5", "0x10", 10, 0},
};

class SettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, MalformedValuesGiveTheDefault) {
    const SettingCase& c = GetParam();
    const ScriptGuardLimits limits = LimitsFromSettings(c.time, c.memory);
    EXPECT_EQ(limits.timeLimitSeconds, c.timeSeconds);
    EXPECT_EQ(limits.memoryLimitMiB, c.memoryMiB);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingTest, ::testing::ValuesIn(kSettings));

TEST_F(ScriptGuardsTest, LimitsApplyToStatesStartedAfterwards) {
    SetScriptGuardLimits({2.5, 16});
    EXPECT_EQ(GetScriptGuardLimits().timeLimitSeconds, 2.5);
    EXPECT_EQ(GetScriptGuardLimits().memoryLimitMiB, 16);
    SetScriptGuardLimits({-1, NAN});
    EXPECT_EQ(GetScriptGuardLimits().timeLimitSeconds, 0) << "a negative limit is none";
    EXPECT_EQ(GetScriptGuardLimits().memoryLimitMiB, 0);

    // A running state keeps the limits it started with.
    SetScriptGuardLimits({kLimit, 0});
    ASSERT_TRUE(channel->SetScript("function GetValue() while true do end end"));
    SetScriptGuardLimits({0, 0});
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), kStopped);
}

}  // namespace
