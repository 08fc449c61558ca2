// Hostile scripts against the guards: each reaches past its own state (other
// channels, loads, loaders, the VM's own callbacks) and must end in a clear
// Lua error, with the host running on and the other channels' values right.
// A stopped script's work has no end, so the limits only decide when it is
// stopped; the test waits for the stop with a generous cap and asserts no
// tight time.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/Guid.h"
#include "host/KelFloatChannel.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "plugin/ScriptGuards.h"
#include "plugin/StateRecord.h"
#include "scriptlib/core/LuaBackend.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr double kLimit = 1.0;
constexpr const char* kTimeStop = "time limit exceeded (1 s)";
constexpr const char* kCStack = "C stack overflow";
constexpr const char* kBinary = "attempt to load a binary chunk";
// Far past any stop's time, also under valgrind on a busy machine.
constexpr double kCapSeconds = 120;

enum class Only { Both, LuaJit };

struct HostileCase {
    const char* name;
    Only only;
    const char* main;   // the channel the host asks; its child 0 is `child`
    const char* child;  // none: the child is a value channel holding 5
    std::vector<const char*> errors;  // the main channel's error holds one of them
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// A dumped function, written where the loaders look for files.
#define DUMPED "local dumped = string.dump(function() return 1 end) "
#define WRITE_DUMPED(path, head)                                                                  \
    "local file = assert(io.open(" path ", 'wb')) file:write(" head " .. dumped) file:close() "

const HostileCase kCases[] = {
    // 1: precompiled chunks, which Lua does not check, through every loader.
    {"loadstring of a dumped function", Only::Both,
     DUMPED "function GetValue() return assert(loadstring(dumped))() end", nullptr, {kBinary}},
    {"loadstring of a crafted header", Only::Both,
     "function GetValue() return assert(loadstring('\\27Lua\\81\\0\\1\\4\\8\\4\\8\\0garbage'))() end", nullptr,
     {kBinary}},
    {"load of a reader that gives a dumped function", Only::Both,
     DUMPED "function GetValue() local given return assert(load(function() if not given then given = true "
            "return dumped end end))() end",
     nullptr, {kBinary}},
    {"loadstring of a reader that gives a dumped function", Only::LuaJit,
     DUMPED "function GetValue() local given return assert(loadstring(function() if not given then given = true "
            "return dumped end end))() end",
     nullptr, {kBinary}},
    {"load of a dumped function in pieces", Only::Both,
     DUMPED "function GetValue() local at = 0 return assert(load(function() at = at + 1 "
            "return dumped:sub(at, at) ~= '' and dumped:sub(at, at) or nil end))() end",
     nullptr, {kBinary}},
    {"loadfile of a dumped function", Only::Both,
     DUMPED "function GetValue() local path = os.tmpname() " WRITE_DUMPED("path", "''")
            "local f, e = loadfile(path) os.remove(path) return assert(f, e)() end",
     nullptr, {kBinary}},
    {"loadfile behind a # line", Only::Both,
     DUMPED "function GetValue() local path = os.tmpname() " WRITE_DUMPED("path", "'#!/bin/lua\\n'")
            "local f, e = loadfile(path) os.remove(path) return assert(f, e)() end",
     nullptr, {kBinary}},
    {"dofile of a dumped function", Only::Both,
     DUMPED "function GetValue() local path = os.tmpname() " WRITE_DUMPED("path", "''")
            "local ok, e = pcall(dofile, path) os.remove(path) error(e, 0) end",
     nullptr, {kBinary}},
    {"require of a dumped module", Only::Both,
     DUMPED "function GetValue() local path = os.tmpname() " WRITE_DUMPED("path .. '.lua'", "''")
            "package.path = path .. '.?' local ok, e = pcall(require, 'lua') os.remove(path .. '.lua') "
            "os.remove(path) error(e, 0) end",
     nullptr, {kBinary}},
    {"a loader in package.loaders that loads a dumped chunk", Only::Both,
     DUMPED "table.insert(package.loaders, 1, function() return assert(loadstring(dumped)) end) "
            "function GetValue() return require('anything')() end",
     nullptr, {kBinary}},
    // 3: the chain's deadline, whatever runs between the outer state's instructions.
    {"a loop on a child that runs to the limit", Only::Both,
     "function GetValue() local c = channel.GetChild(0) while true do c:GetValue() end end",
     "function GetValue() while true do end end", {kTimeStop}},
    {"a child that swallows its stops in pcall", Only::Both,
     "function GetValue() local c = channel.GetChild(0) while true do pcall(c.GetValue, c) end end",
     "function GetValue() while true do pcall(function() while true do end end) end end", {kTimeStop}},
    {"a loop around long library calls", Only::Both,
     "function GetValue() local n = 0 while true do n = n + #string.rep('x', 2^24) end end", nullptr, {kTimeStop}},
    {"a child whose loop runs in a coroutine", Only::Both,
     "function GetValue() local c = channel.GetChild(0) while true do c:GetValue() end end",
     "function GetValue() coroutine.wrap(function() while true do end end)() end", {kTimeStop}},
    // 5: VM event handlers run with hooks off.
    {"jit.attach with a looping handler", Only::LuaJit,
     "function GetValue() jit.attach(function() while true do end end, 'bc') "
     "return loadstring('return 1')() end",
     nullptr, {"jit.attach is not available to a script with a time limit"}},
    // 6: handlers after a guard's error, in this state and in a child.
    {"recursion through sort with a looping handler", Only::Both,
     "local function f(a, b) table.sort({2, 1}, f) return a < b end "
     "function GetValue() xpcall(function() f(1, 2) end, function() while true do end end) while true do end end",
     nullptr, {kTimeStop, kCStack}},
    {"a child's looping handler after its stop", Only::Both,
     "function GetValue() return channel.GetChild(0):GetValue() + 1 end",
     "function GetValue() xpcall(function() while true do end end, function() while true do end end) end",
     {kTimeStop}},
    // 8: the library's own C closures under debug.setupvalue.
    {"upvalues of the guarded functions replaced", Only::Both,
     "for _, f in ipairs({xpcall, load, loadstring, loadfile, dofile, require, coroutine.create, "
     "coroutine.wrap, package.loaders[2]}) do debug.setupvalue(f, 1, function() end) end "
     "function GetValue() xpcall(function() while true do end end, function() while true do end end) end",
     nullptr, {kTimeStop}},
};

class ScriptGuardsHostile : public ::testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override {
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
        saved = GetScriptGuardLimits();
        SetScriptGuardLimits({kLimit, 0});
        group = engine.CreateChannelGroup("Hostile", true, 0);
        ASSERT_NE(group, nullptr);
        // A bystander that must keep its value.
        bystander = AddScript("Bystander", "function GetValue() return 42 end");
    }
    void TearDown() override { SetScriptGuardLimits(saved); }

    Kel_Lua* AddScript(const char* name, const char* script) {
        auto* made = static_cast<Kel_Lua*>(InitDLL());
        made->SetChannelName(name);
        group->AddChannel(std::unique_ptr<Orv_Channel>(made));
        made->SetChildCreationCount(1);
        EXPECT_TRUE(made->SetScript(script)) << name << ": " << made->GetError();
        return made;
    }

    // Asks for the value and checks what stopped it; the time it took is
    // only capped.
    void ExpectStopped(Kel_Lua* channel, const std::vector<const char*>& errors) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(channel->GetFloat(), 0.0f);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, kCapSeconds);
        const std::string error = channel->GetError();
        bool found = false;
        for (const char* expected : errors) found = found || error.find(expected) != std::string::npos;
        EXPECT_TRUE(found) << error;
        ASSERT_NE(channel->GetLuaState(), nullptr);
        // A started state keeps the channel's slots at its stack's bottom.
        EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
    }

    // The host runs on: the stopped channel takes a new GetValue, the
    // bystander keeps its value.
    void ExpectHostRunsOn(Kel_Lua* channel) {
        ASSERT_EQ(luaL_dostring(channel->GetLuaState(), "function GetValue() return 7 end"), 0);
        EXPECT_EQ(channel->GetFloat(), 7.0f) << channel->GetError();
        EXPECT_EQ(bystander->GetFloat(), 42.0f) << bystander->GetError();
    }

    Orv_Engine engine;
    ScriptGuardLimits saved{};
    Orv_ChannelGroup* group = nullptr;
    Kel_Lua* bystander = nullptr;
};

TEST_P(ScriptGuardsHostile, EndsInAClearErrorAndTheHostRunsOn) {
    const HostileCase& c = GetParam();
    if (c.only == Only::LuaJit && !kLuaJit) GTEST_SKIP() << "LuaJIT only";
    Kel_Lua* main = AddScript("Main", c.main);
    Orv_Channel* child = nullptr;
    if (c.child) {
        child = AddScript("Child", c.child);
    } else {
        auto* value = dynamic_cast<Kel_FloatChannel*>(engine.MakeChannel(engine_types::ValueType).release());
        ASSERT_NE(value, nullptr);
        value->SetFloat(5.0f);
        group->AddChannel(std::unique_ptr<Orv_Channel>(value));
        child = value;
    }
    ASSERT_TRUE(main->SetChildChannel(0, child));
    ExpectStopped(main, c.errors);
    ExpectHostRunsOn(main);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptGuardsHostile, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// 2: chains and rings of channels that ask each other for their values
// reach the end of the thread's stack: the deepest entry fails, and the
// chain unwinds with the same error up to the host's caller. Reaching the
// end and unwinding take up to 0.2 s, over 3 s under valgrind: the states
// are timed (as every state is) with a limit that leaves the end of the
// stack to stop them.
TEST_F(ScriptGuardsHostile, ChainsAndRingsOfChannelsEndInCStackOverflow) {
    SetScriptGuardLimits({600, 0});
    const char* ask = "function GetValue() return channel.GetChild(0):GetValue() + 1 end";
    const std::vector<int> lengths = {1, 2, 40, 500};
    for (const int length : lengths) {
        SCOPED_TRACE(length);
        std::vector<Kel_Lua*> ring;
        for (int i = 0; i < length; ++i) ring.push_back(AddScript(("Ring" + std::to_string(i)).c_str(), ask));
        for (int i = 0; i < length; ++i) ASSERT_TRUE(ring[i]->SetChildChannel(0, ring[(i + 1) % length]));
        ExpectStopped(ring[0], {kCStack});
        ExpectHostRunsOn(ring[0]);
        // The next request of the ring fails the same way, and again cleanly.
        ASSERT_EQ(luaL_dostring(ring[0]->GetLuaState(), ask), 0);
        ExpectStopped(ring[1 % length], {kCStack});
    }
}

// 2: a chain far deeper than any thread's stack holds: the entry where the
// stack runs out fails and the error reaches the first channel. Run on
// request (--gtest_also_run_disabled_tests): its 100,000 states take some
// 5 GB and 10 s under Lua 5.1, 6 GB and 16 s under LuaJIT, too much for
// every run; the rings above reach the same end of the stack.
TEST_F(ScriptGuardsHostile, DISABLED_AChainOfAHundredThousandChannelsEndsInCStackOverflow) {
    const char* ask = "function GetValue() return channel.GetChild(0):GetValue() + 1 end";
    constexpr int kLength = 100000;
    std::vector<Kel_Lua*> chain;
    chain.reserve(kLength);
    for (int i = 0; i < kLength; ++i) {
        const char* script = i + 1 < kLength ? ask : "function GetValue() return 1 end";
        chain.push_back(AddScript(("Chain" + std::to_string(i)).c_str(), script));
        if (i > 0) {
            ASSERT_TRUE(chain[i - 1]->SetChildChannel(0, chain[i]));
        }
    }
    ExpectStopped(chain[0], {kCStack});
    ExpectHostRunsOn(chain[0]);
    // The end of the chain is untouched: it gives its value.
    EXPECT_EQ(chain.back()->GetFloat(), 1.0f) << chain.back()->GetError();
}

// 2, a chain whose states loop on their child, each catching what it gives:
// only the chain's stop ends it.
TEST_F(ScriptGuardsHostile, ARingThatRetriesItsChildrenIsStopped) {
    const char* retry = "function GetValue() local c = channel.GetChild(0) while true do pcall(c.GetValue, c) end end";
    Kel_Lua* a = AddScript("A", retry);
    Kel_Lua* b = AddScript("B", retry);
    ASSERT_TRUE(a->SetChildChannel(0, b));
    ASSERT_TRUE(b->SetChildChannel(0, a));
    ExpectStopped(a, {kTimeStop, kCStack});
    ExpectHostRunsOn(a);
}

// 7: a group loaded by a script whose own start loops: the loader's chain
// stops it, the loaded script and the loader both.
TEST_F(ScriptGuardsHostile, AScriptStartedByALoadSharesTheLoadersDeadline) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string flag = folder.Path() + "/loop";
    const std::string file = folder.Path() + "/looping.grp";
    {
        Orv_ChannelGroup saved;
        auto* inner = static_cast<Kel_Lua*>(InitDLL());
        saved.AddChannel(std::unique_ptr<Orv_Channel>(inner));
        inner->SetChannelName("Inner");
        // Loops only once the flag is there, so that it saves at once.
        const std::string script = "local f = io.open('" + flag +
                                   "') if f then f:close() local x = 0 while true do x = x + 1 end end "
                                   "function GetValue() return 1 end";
        ASSERT_TRUE(inner->SetScript(script.c_str())) << inner->GetError();
        ASSERT_TRUE(saved.SaveChannelGroupToFile(file.c_str()));
    }
    { std::FILE* made = std::fopen(flag.c_str(), "w"); ASSERT_NE(made, nullptr); std::fclose(made); }
    const std::string loader = "function GetValue() k.LoadChannelGroup('" + file +
                               "', 'Loaded') local x = 0 while true do x = x + 1 end end";
    Kel_Lua* main = AddScript("Main", loader.c_str());
    ExpectStopped(main, {kTimeStop});
    ExpectHostRunsOn(main);
}

// 4: a group of about 6 MiB loaded 300 times: past the load limit each load
// fails with a load error naming it and reads nothing, so the engine holds
// only the groups under the limit; removed groups give their bytes back.
TEST_F(ScriptGuardsHostile, GroupLoadsPastTheLoadLimitFail) {
    test_support::TempFolder folder;
    ASSERT_FALSE(folder.Path().empty());
    const std::string file = folder.Path() + "/big.grp";
    {
        Orv_ChannelGroup saved;
        auto* inner = static_cast<Kel_Lua*>(InitDLL());
        saved.AddChannel(std::unique_ptr<Orv_Channel>(inner));
        inner->SetChannelName("Inner");
        const std::string script = "function GetValue() return 1 end --" + std::string(size_t(6) << 20, 'x');
        ASSERT_TRUE(inner->SetScript(script.c_str())) << inner->GetError();
        ASSERT_TRUE(saved.SaveChannelGroupToFile(file.c_str()));
    }
    // No time limit: the two loads that fit each read and start a 6 MiB
    // script, which under valgrind on a busy machine took most of a second.
    SetScriptGuardLimits({0, 0, 0, 16});
    const std::string loads = "function GetValue() for i = 1, 300 do k.LoadChannelGroup('" + file +
                              "', 'Big', i) end return 1 end";
    Kel_Lua* loader = AddScript("Loader", loads.c_str());
    const auto loadedGroups = [&] {
        int count = 0;
        for (int nr = 1; nr <= 300; ++nr) count += engine.GetChannelGroupByName("Big", nr) ? 1 : 0;
        return count;
    };
    engine.loadErrorMessage.ClearShown();
    EXPECT_EQ(loader->GetFloat(), 1.0f) << loader->GetError();
    EXPECT_EQ(loadedGroups(), 2);
    const auto& shown = engine.loadErrorMessage.GetShown();
    ASSERT_EQ(shown.size(), 298u);
    EXPECT_EQ(shown.front().message, "Channel group failed to load: load limit reached (16 MiB)");
    EXPECT_EQ(shown.front().detail, file);
    // The loads after the groups are gone fit again.
    ASSERT_EQ(luaL_dostring(loader->GetLuaState(), "k.RemoveChannelGroup('Big')"), 0);
    EXPECT_EQ(loadedGroups(), 0);
    EXPECT_EQ(loader->GetFloat(), 1.0f) << loader->GetError();
    EXPECT_EQ(loadedGroups(), 2);
    ExpectHostRunsOn(loader);
}

// 4: the total of all states: one greedy state runs out, the others run on.
TEST_F(ScriptGuardsHostile, TheTotalOfAllStatesIsLimited) {
    // No time limit: the bomb's work must not be stopped before it runs out.
    SetScriptGuardLimits({0, 0, 64});
    Kel_Lua* greedy = AddScript("Greedy", "function GetValue() local t = {} while true do t[#t + 1] = {} end end");
    Kel_Lua* modest = AddScript("Modest", "function GetValue() return #string.rep('x', 1024) end");
    ExpectStopped(greedy, {"not enough memory"});
    EXPECT_EQ(modest->GetFloat(), 1024.0f) << modest->GetError();
    ExpectHostRunsOn(greedy);
    // Closed states give their bytes back to the total.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(greedy->SetScript("t = string.rep('x', 16 * 1024 * 1024)")) << i << ": " << greedy->GetError();
}

}  // namespace
