// Starting a script and evaluating it: SetScript, OpenNewLua, GetFloat,
// RunScriptValue, RunScriptCall, CallChannel, DoTestFunction and the
// installation of the script library.
#include <cctype>
#include <cmath>
#include <iterator>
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
#include "host/KelFloatChannel.h"
#include "plugin/Kel_Lua.h"
#include "plugin/StateRecord.h"
#include "scriptlib/core/Binding.h"
#include "scriptlib/core/LuaBackend.h"
#include "tests/plugin/support/ScriptChannelTesting.h"

namespace {

constexpr const char* kGoodScript = "function GetValue() return 1 end";
constexpr const char* kCounterScript = "n = 0\nfunction GetValue() n = n + 1 return n end\n";

// The value stored in the value-channel base, read without the script.
float StoredValue(Kel_Lua& channel) { return channel.Kel_FloatChannel::GetFloat(); }

class ScriptLifecycleTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
        channel = NewScriptChannel();
        ASSERT_NE(channel, nullptr);
    }

    // Every output but the two that script channels use stays silent.
    void ExpectQuietOutputs() {
        EXPECT_TRUE(engine.testMessage.GetShown().empty());
        EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());
    }

    Orv_Engine engine;
    std::unique_ptr<Kel_Lua> channel;
};

// --- starting ---

struct StartFailure {
    const char* name;
    const char* script;  // none: SetScript is given none
    std::string errorText;
    std::vector<ShownMessage> general;
    std::vector<ShownMessage> scriptErrors;
    bool keepsOldState;
};
void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

std::vector<ShownMessage> CannotRun(const std::string& error) {
    return {ShownMessage::WithDetail("cannot run configuration file: ", error)};
}

// Lua 5.1 takes text that starts with ESC for a precompiled chunk and finds
// it damaged; under LuaJIT, whose bytecode starts "\033LJ", the channel
// refuses any such text itself.
constexpr const char* kNoChunk =
    kLuaJit ? "attempt to load a binary chunk" : "Lua Script: unexpected end in precompiled chunk";

const StartFailure kStartFailures[] = {
    {"no text", nullptr, "Result was 1.", {}, {ShownMessage::Text("Script not valid")}, true},
    {"empty text", "", "Error no script found", {}, {}, false},
    {"syntax error", "x = = 1", "[string \"Lua Script\"]:1: unexpected symbol near '='",
     CannotRun("[string \"Lua Script\"]:1: unexpected symbol near '='"), {}, false},
    {"unfinished function", "function GetValue()\n return 2\n",
     "[string \"Lua Script\"]:3: 'end' expected (to close 'function' at line 1) near '<eof>'",
     CannotRun("[string \"Lua Script\"]:3: 'end' expected (to close 'function' at line 1) near '<eof>'"), {}, false},
    {"error in top-level code after GetValue is defined", "function GetValue() return 2 end\nerror('boom')",
     "[string \"Lua Script\"]:2: boom", CannotRun("[string \"Lua Script\"]:2: boom"), {}, false},
    {"error value without position", "error('plain', 0)", "plain", CannotRun("plain"), {}, false},
    {"number as error value", "error(42.5, 0)", "42.5", CannotRun("42.5"), {}, false},
    {"table as error value", "error({})", "(error object is a table value)",
     CannotRun("(error object is a table value)"), {}, false},
    {"nil as error value", "error()", "(error object is a nil value)", CannotRun("(error object is a nil value)"),
     {}, false},
    {"binary chunk", "\x1bLuaQ\x01\x04\x08\x04\x08", "attempt to load a binary chunk",
     CannotRun("attempt to load a binary chunk"), {}, false},
    {"binary-looking text that is no chunk", "\x1bXY", kNoChunk, CannotRun(kNoChunk), {}, false},
};

class StartFailureTest : public ScriptLifecycleTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, FailsRecordsAndShows) {
    const StartFailure& c = GetParam();
    ASSERT_TRUE(channel->SetScript(kGoodScript));
    ASSERT_TRUE(channel->RunScriptValue());
    lua_State* oldState = channel->GetLuaState();
    ClearAllMessages(engine);

    EXPECT_FALSE(channel->SetScript(c.script));

    EXPECT_EQ(TextOrNone(channel->GetError()), c.errorText);
    EXPECT_EQ(ShownOn(engine.generalMessage), c.general);
    EXPECT_EQ(ShownOn(engine.scriptErrorMessage), c.scriptErrors);
    ExpectQuietOutputs();
    if (c.keepsOldState) {
        EXPECT_EQ(channel->GetLuaState(), oldState);
        EXPECT_STREQ(channel->GetScript(), kGoodScript);
        EXPECT_EQ(channel->GetFloat(), 1.0f);
    } else {
        EXPECT_EQ(channel->GetLuaState(), nullptr);
        EXPECT_STREQ(channel->GetScript(), c.script) << "a failed script is kept as written";
        EXPECT_EQ(channel->GetFloat(), 0.0f);
        EXPECT_STREQ(channel->GetError(), "Script not valid Lua not started");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartFailureTest, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

TEST_F(ScriptLifecycleTest, StartedScriptLeavesAnEmptyStack) {
    ASSERT_TRUE(channel->SetScript("local a, b, c = 1, 2, 3\nfunction GetValue() return a end"));
    EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

TEST_F(ScriptLifecycleTest, EverySetScriptStartsAFreshState) {
    ASSERT_TRUE(channel->SetScript(kCounterScript));
    channel->GetFloat();
    EXPECT_EQ(channel->GetFloat(), 2.0f);
    const std::string same = channel->GetScript();
    ASSERT_TRUE(channel->SetScript(same.c_str()));
    EXPECT_EQ(channel->GetFloat(), 1.0f) << "the same text still restarts the script";
    // Also when given its own stored text.
    ASSERT_TRUE(channel->SetScript(channel->GetScript()));
    EXPECT_EQ(channel->GetFloat(), 1.0f);
}

TEST_F(ScriptLifecycleTest, ChunkIsNamedAfterTheChannel) {
    channel->SetChannelName("Mixer");
    EXPECT_FALSE(channel->SetScript("error('x')"));
    EXPECT_STREQ(channel->GetError(), "[string \"Mixer\"]:1: x");
}

TEST_F(ScriptLifecycleTest, TwoChannelsRunIndependentStates) {
    std::unique_ptr<Kel_Lua> other = NewScriptChannel();
    ASSERT_TRUE(channel->SetScript(kCounterScript));
    ASSERT_TRUE(other->SetScript(kCounterScript));
    channel->GetFloat();
    EXPECT_EQ(channel->GetFloat(), 2.0f);
    EXPECT_EQ(other->GetFloat(), 1.0f);
}

// A frame of more channels than the caches hold, asked in turn (a request
// then prefetches what the one before it noted of the next): every value
// stays its own while channels of the frame are started again, closed and
// added, and the frame's order changes.
TEST_F(ScriptLifecycleTest, AFrameOfManyChannelsKeepsEachValue) {
    constexpr int kCount = 400;
    std::vector<std::unique_ptr<Kel_Lua>> frame;
    std::vector<int> asked;  // each channel's requests so far
    auto add = [&] {
        frame.push_back(NewScriptChannel());
        asked.push_back(0);
        return frame.back()->SetScript(kCounterScript);
    };
    auto ask = [&](bool backwards) {
        for (size_t k = 0; k < frame.size(); ++k) {
            const size_t i = backwards ? frame.size() - 1 - k : k;
            if (frame[i]) {
                EXPECT_EQ(frame[i]->GetFloat(), float(++asked[i])) << i;
            }
        }
    };
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(add());
    ask(false);
    ask(false);
    for (int i = 0; i < kCount; i += 10) {
        ASSERT_TRUE(frame[size_t(i)]->SetScript(kCounterScript));  // a new state
        asked[size_t(i)] = 0;
        frame[size_t(i + 5)].reset();  // closed
    }
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(add());
    ask(false);
    ask(true);
    ask(false);
}

// --- the value ---

struct ValueCase {
    const char* returned;
    float value;
    const char* resultText;
};
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.returned; }

class ValueTest : public ScriptLifecycleTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueTest, GetFloatAndRunScriptValueTakeTheFirstResult) {
    const ValueCase& c = GetParam();
    const std::string script = "function GetValue() return " + std::string(c.returned) + " end";
    ASSERT_TRUE(channel->SetScript(script.c_str())) << TextOrNone(channel->GetError());
    lua_State* L = channel->GetLuaState();
    EXPECT_FALSE(channel->RunScriptCall());  // leaves an earlier failure in the error text

    EXPECT_EQ(channel->GetFloat(), c.value);
    EXPECT_EQ(StoredValue(*channel), c.value);
    EXPECT_STREQ(channel->GetError(), "Error CallChannel function not found") << "success leaves the text";
    EXPECT_EQ(lua_gettop(L), kStartedStateSlots);

    ASSERT_TRUE(channel->SetScript("function GetValue() return 0 end"));
    channel->GetFloat();
    ASSERT_TRUE(channel->SetScript(script.c_str()));
    EXPECT_TRUE(channel->RunScriptValue());
    EXPECT_EQ(StoredValue(*channel), c.value);
    EXPECT_STREQ(channel->GetError(), c.resultText);
    EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, ValueTest,
                         ::testing::Values(ValueCase{"3", 3.0f, "Result was 3."},
                                           ValueCase{"0.5", 0.5f, "Result was 0.5"},
                                           ValueCase{"'2.5'", 2.5f, "Result was 2.5"},
                                           ValueCase{"' 0x10 '", 16.0f, "Result was 16."},
                                           ValueCase{"0.1", 0.1f, "Result was 0.1"},
                                           ValueCase{"-12345", -12345.0f, "Result was -1.235e+004"},
                                           ValueCase{"2, 9", 2.0f, "Result was 2."},
                                           ValueCase{"1e39", HUGE_VALF, "Result was inf"}));

TEST_F(ScriptLifecycleTest, EachRequestRunsGetValueOnce) {
    ASSERT_TRUE(channel->SetScript(kCounterScript));
    EXPECT_EQ(channel->GetFloat(), 1.0f);
    EXPECT_TRUE(channel->RunScriptValue());
    EXPECT_STREQ(channel->GetError(), "Result was 2.");
    EXPECT_EQ(channel->GetFloat(), 3.0f);
}

struct EvaluationFailure {
    const char* name;
    const char* script;  // GetValue gives 7 on its first call and fails on the second
    const char* errorText;
};
void PrintTo(const EvaluationFailure& c, std::ostream* os) { *os << c.name; }

const EvaluationFailure kEvaluationFailures[] = {
    {"no GetValue", "function GetValue() GetValue = nil return 7 end", "Error GetValue function not found"},
    {"GetValue is a number", "function GetValue() GetValue = 5 return 7 end", "attempt to call a number value"},
    {"GetValue is false", "function GetValue() GetValue = false return 7 end", "attempt to call a boolean value"},
    {"returns nothing", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end end",
     "GetValue did not return a value"},
    {"returns nil", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end return nil end",
     "GetValue did not return a value"},
    {"returns a boolean", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end return true end",
     "GetValue did not return a value"},
    {"returns a table", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end return {} end",
     "GetValue did not return a value"},
    {"returns a word", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end return 'seven' end",
     "GetValue did not return a value"},
    {"raises an error", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end error('bad') end",
     "[string \"Lua Script\"]:1: bad"},
    {"raises a table", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end error({}) end",
     "(error object is a table value)"},
    {"raises a number", "c = 0 function GetValue() c = c + 1 if c == 1 then return 7 end error(3, 0) end", "3"},
    {"globals table refuses the look-up",
     "function GetValue() setmetatable(_G, {__index = function() error('no globals', 0) end}) GetValue = nil "
     "return 7 end",
     "no globals"},
};

class EvaluationFailureTest : public ScriptLifecycleTest,
                              public ::testing::WithParamInterface<EvaluationFailure> {};

TEST_P(EvaluationFailureTest, GivesZeroKeepsStateAndLastValue) {
    const EvaluationFailure& c = GetParam();
    for (bool viaRunScriptValue : {false, true}) {
        SCOPED_TRACE(viaRunScriptValue ? "RunScriptValue" : "GetFloat");
        ASSERT_TRUE(channel->SetScript(c.script)) << TextOrNone(channel->GetError());
        lua_State* L = channel->GetLuaState();
        ASSERT_EQ(channel->GetFloat(), 7.0f);

        for (int call = 0; call < 3; ++call) {
            if (viaRunScriptValue) {
                EXPECT_FALSE(channel->RunScriptValue());
            } else {
                EXPECT_EQ(channel->GetFloat(), 0.0f);
            }
            EXPECT_STREQ(channel->GetError(), c.errorText);
            EXPECT_EQ(lua_gettop(L), kStartedStateSlots) << "the stack does not grow";
        }
        EXPECT_EQ(StoredValue(*channel), 7.0f);
        EXPECT_EQ(channel->GetLuaState(), L);
    }
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, EvaluationFailureTest, ::testing::ValuesIn(kEvaluationFailures),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             return name;
                         });

TEST_F(ScriptLifecycleTest, GlobalsWithAMetatableAreLookedUpThroughIt) {
    // GetValue lives only behind __index; CallChannel is found raw, with a
    // metatable on the globals all the same.
    ASSERT_TRUE(channel->SetScript("calls = 0 function CallChannel() calls = calls + 1 end\n"
                                   "setmetatable(_G, {__index = {GetValue = function() return 6 end}})"));
    EXPECT_EQ(channel->GetFloat(), 6.0f) << channel->GetError();
    EXPECT_TRUE(channel->RunScriptValue());
    EXPECT_TRUE(channel->RunScriptCall()) << channel->GetError();
    EXPECT_EQ(GlobalAsText(channel->GetLuaState(), "calls"), "1");
    EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
}

TEST_F(ScriptLifecycleTest, WithoutStateNothingIsEvaluated) {
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), "Script not valid Lua not started");
    channel->SetFloat(4.0f);
    EXPECT_FALSE(channel->RunScriptValue());
    EXPECT_FALSE(channel->RunScriptCall());
    EXPECT_STREQ(channel->GetError(), "Script not valid Lua not started");
    EXPECT_EQ(StoredValue(*channel), 4.0f);
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

// A request finds GetValue by name every time, whatever way it takes: the
// started state's own values at the stack's bottom, or the registry's when a
// host has taken them, another request runs below it (the script asks its
// own channel), or the globals have a metatable.
TEST_F(ScriptLifecycleTest, EveryRequestLooksGetValueUpAgainWhateverWayItTakes) {
    ASSERT_TRUE(channel->SetScript(
        "function GetValue() return 1 end\n"
        "function CallChannel() GetValue = function() return 2 end end\n"))
        << channel->GetError();
    lua_State* L = channel->GetLuaState();
    ASSERT_EQ(lua_gettop(L), kStartedStateSlots);
    EXPECT_EQ(channel->GetFloat(), 1.0f);
    ASSERT_TRUE(channel->RunScriptCall()) << channel->GetError();
    EXPECT_EQ(channel->GetFloat(), 2.0f) << "replaced at once";
    EXPECT_EQ(lua_gettop(L), kStartedStateSlots);

    // A host that takes the last slot off, then one that empties the stack,
    // then one that fills it with values of its own.
    lua_pop(L, 1);
    EXPECT_EQ(channel->GetFloat(), 2.0f) << channel->GetError();
    EXPECT_EQ(lua_gettop(L), kStartedStateSlots - 1);
    lua_settop(L, 0);
    ASSERT_EQ(luaL_dostring(L, "function GetValue() return 3 end"), 0);
    EXPECT_EQ(channel->GetFloat(), 3.0f) << channel->GetError();
    EXPECT_EQ(lua_gettop(L), 0);
    lua_pushstring(L, "CallChannel");
    lua_pushstring(L, "CallChannel");
    lua_pushstring(L, "CallChannel");
    EXPECT_EQ(channel->GetFloat(), 3.0f) << channel->GetError();
    // Functions of its own where the handler and the names were.
    lua_settop(L, 0);
    for (int i = 0; i < kStartedStateSlots; ++i) lua_getglobal(L, "print");
    EXPECT_EQ(channel->GetFloat(), 3.0f) << channel->GetError();
    ASSERT_EQ(luaL_dostring(L, "GetValue = nil"), 0);
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_STREQ(channel->GetError(), "Error GetValue function not found");
    EXPECT_EQ(lua_gettop(L), 3);
    lua_settop(L, 0);

    // The script asks its own channel from inside a request (through a C
    // function, as a host's channel would): the inner request runs above
    // the outer one's frame.
    ASSERT_TRUE(channel->SetScript(
        "depth = 0\n"
        "function CallChannel() end\n"
        "function GetValue()\n"
        "  depth = depth + 1\n"
        "  if depth == 1 then inner = callSelf() end\n"
        "  depth = depth - 1\n"
        "  return 10 + depth\n"
        "end\n"))
        << channel->GetError();
    L = channel->GetLuaState();
    lua_pushlightuserdata(L, channel.get());
    lua_pushcclosure(L, [](lua_State* inner) -> int {
        auto* self = static_cast<Kel_Lua*>(lua_touserdata(inner, lua_upvalueindex(1)));
        lua_pushnumber(inner, self->GetFloat());
        return 1;
    }, 1);
    lua_setglobal(L, "callSelf");
    EXPECT_EQ(channel->GetFloat(), 10.0f) << channel->GetError();
    EXPECT_EQ(GlobalAsText(L, "inner"), "11");
    EXPECT_EQ(lua_gettop(L), kStartedStateSlots);

    // Globals with a metatable take the protected look-up.
    ASSERT_EQ(luaL_dostring(L, "setmetatable(_G, {__index = function(_, k) if k == 'GetValue' then "
                               "return function() return 5 end end end}) GetValue = nil"),
              0);
    EXPECT_EQ(channel->GetFloat(), 5.0f) << channel->GetError();
    EXPECT_EQ(lua_gettop(L), kStartedStateSlots);
}

// --- calling the channel ---

struct CallCase {
    const char* name;
    const char* script;  // none: no Lua state
    bool result;
    const char* errorText;
};
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

const CallCase kCallCases[] = {
    {"no state", nullptr, false, "Script not valid Lua not started"},
    {"no CallChannel", kGoodScript, false, "Error CallChannel function not found"},
    {"CallChannel is a number", "CallChannel = 3", false, "attempt to call a number value"},
    {"CallChannel raises", "function CallChannel() error('nope') end", false, "[string \"Lua Script\"]:1: nope"},
    {"CallChannel runs", "calls = 0 function CallChannel() calls = calls + 1 return 1, 2 end", true,
     "Error GetValue function not found"},
};

class RunScriptCallTest : public ScriptLifecycleTest, public ::testing::WithParamInterface<CallCase> {};

TEST_P(RunScriptCallTest, ResultErrorTextAndStack) {
    const CallCase& c = GetParam();
    if (c.script) {
        ASSERT_TRUE(channel->SetScript(c.script));
    }
    channel->GetFloat();  // an earlier failure, which a success leaves in place
    lua_State* L = channel->GetLuaState();

    EXPECT_EQ(channel->RunScriptCall(), c.result);
    EXPECT_EQ(TextOrNone(channel->GetError()), c.errorText);
    EXPECT_EQ(channel->GetLuaState(), L);
    if (L) {
        EXPECT_EQ(lua_gettop(L), kStartedStateSlots);
        if (c.result) {
            EXPECT_EQ(GlobalAsText(L, "calls"), "1");
        }
    }
    EXPECT_EQ(CountAllMessages(engine), 0u) << "RunScriptCall itself shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Cases, RunScriptCallTest, ::testing::ValuesIn(kCallCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
});

std::vector<ShownMessage> CallReport(const std::string& error, const std::string& channelName) {
    return {ShownMessage::WithDetail("Error in lua script", error),
            ShownMessage::WithDetail("Our channel name", channelName)};
}

TEST_F(ScriptLifecycleTest, CallChannelReportsOncePerState) {
    ASSERT_TRUE(channel->SetScript(kGoodScript));
    for (int i = 0; i < 3; ++i) channel->CallChannel();
    EXPECT_EQ(ShownOn(engine.scriptErrorMessage), CallReport("Error CallChannel function not found", "Lua Script"));
    EXPECT_TRUE(channel->GetErrorShown());

    // A failed start keeps the report given; the state it leaves fails quietly.
    engine.scriptErrorMessage.ClearShown();
    EXPECT_FALSE(channel->SetScript("x = = 1"));
    channel->CallChannel();
    EXPECT_TRUE(ShownOn(engine.scriptErrorMessage).empty());
    EXPECT_STREQ(channel->GetError(), "Script not valid Lua not started");

    // A successful start allows the next report.
    ASSERT_TRUE(channel->SetScript("function CallChannel() error('late', 0) end"));
    EXPECT_FALSE(channel->GetErrorShown());
    channel->CallChannel();
    channel->CallChannel();
    EXPECT_EQ(ShownOn(engine.scriptErrorMessage), CallReport("late", "Lua Script"));
    ExpectQuietOutputs();
}

TEST_F(ScriptLifecycleTest, CallChannelInAGroupNamesThePool) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("Scene Pool", true, 4);
    ASSERT_NE(group, nullptr);
    Kel_Lua* inGroup = channel.get();
    group->AddChannel(std::move(channel));
    inGroup->SetChannelName("Mixer");
    ASSERT_TRUE(inGroup->SetScript("function CallChannel() error('nope') end"));

    inGroup->CallChannel();
    inGroup->CallChannel();
    std::vector<ShownMessage> expected = CallReport("[string \"Mixer\"]:1: nope", "Mixer");
    expected.push_back(ShownMessage::WithDetail("Our GetChannelGroup()->GetPoolName", "Scene Pool"));
    EXPECT_EQ(ShownOn(engine.scriptErrorMessage), expected);
}

TEST_F(ScriptLifecycleTest, CallChannelOfANeverStartedChannelReportsToo) {
    channel->CallChannel();
    EXPECT_EQ(ShownOn(engine.scriptErrorMessage), CallReport("Script not valid Lua not started", "Lua Script"));
}

TEST_F(ScriptLifecycleTest, SuccessfulCallsShowNothing) {
    ASSERT_TRUE(channel->SetScript("calls = 0 function CallChannel() calls = calls + 1 end"));
    for (int i = 0; i < 3; ++i) channel->CallChannel();
    EXPECT_EQ(GlobalAsText(channel->GetLuaState(), "calls"), "3");
    EXPECT_FALSE(channel->GetErrorShown());
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

// --- the traceback beside the error ---

enum class Entry { Start, GetFloat, RunScriptValue, RunScriptCall, CallChannel };

// Runs one entry into the channel's script; the start is SetScript itself.
void Enter(Kel_Lua& channel, Entry entry, const char* script) {
    if (entry == Entry::Start) {
        EXPECT_FALSE(channel.SetScript(script));
        return;
    }
    ASSERT_TRUE(channel.SetScript(script)) << channel.GetError();
    switch (entry) {
        case Entry::GetFloat: EXPECT_EQ(channel.GetFloat(), 0.0f); break;
        case Entry::RunScriptValue: EXPECT_FALSE(channel.RunScriptValue()); break;
        case Entry::RunScriptCall: EXPECT_FALSE(channel.RunScriptCall()); break;
        case Entry::CallChannel: channel.CallChannel(); break;
        case Entry::Start: break;
    }
}

struct TracebackCase {
    const char* name;
    Entry entry;
    const char* script;
    const char* errorText;
    const char* traceback;
};
void PrintTo(const TracebackCase& c, std::ostream* os) { *os << c.name; }

#define CHUNK "[string \"Lua Script\"]"
const TracebackCase kTracebackCases[] = {
    {"error in GetValue", Entry::GetFloat, "function GetValue() error('bad') end", CHUNK ":1: bad",
     "[C]: in function 'error'\n" CHUNK ":1: in function <" CHUNK ":1>"},
    {"through a named function", Entry::RunScriptValue,
     "local function inner(t) return t.x end\nfunction GetValue() return inner(nil) + 1 end",
     CHUNK ":1: attempt to index local 't' (a nil value)",
     CHUNK ":1: in function 'inner'\n" CHUNK ":2: in function <" CHUNK ":2>"},
    {"error in CallChannel", Entry::RunScriptCall, "function CallChannel()\n error({})\nend",
     "(error object is a table value)", "[C]: in function 'error'\n" CHUNK ":2: in function <" CHUNK ":1>"},
    {"error reported by CallChannel", Entry::CallChannel, "function CallChannel() local n = nil; n() end",
     CHUNK ":1: attempt to call local 'n' (a nil value)", CHUNK ":1: in function <" CHUNK ":1>"},
    {"error in top-level code", Entry::Start, "x = 1\nerror('boom')", CHUNK ":2: boom",
     "[C]: in function 'error'\n" CHUNK ":2: in main chunk"},
    {"the look-up through a globals metatable", Entry::GetFloat,
     "setmetatable(_G, {__index = function(t, k) error('no ' .. k, 0) end})",
     "no GetValue", "[C]: in function 'error'\n" CHUNK ":1: in function <" CHUNK ":1>"},
    {"a failure that is no Lua error", Entry::GetFloat, "function GetValue() return {} end",
     "GetValue did not return a value", ""},
    {"no function to call", Entry::RunScriptCall, "x = 1", "Error CallChannel function not found", ""},
    {"syntax error", Entry::Start, "x = = 1", CHUNK ":1: unexpected symbol near '='", ""},
};
#undef CHUNK

class TracebackTest : public ScriptLifecycleTest, public ::testing::WithParamInterface<TracebackCase> {};

TEST_P(TracebackTest, IsRecordedBesideTheUnchangedError) {
    const TracebackCase& c = GetParam();
    // An earlier failure's traceback never stands beside a later error.
    ASSERT_TRUE(channel->SetScript("function GetValue() error('earlier') end"));
    channel->GetFloat();
    ASSERT_STRNE(channel->GetErrorTraceback(), "");

    Enter(*channel, c.entry, c.script);
    EXPECT_STREQ(channel->GetError(), c.errorText);
    EXPECT_STREQ(channel->GetErrorTraceback(), c.traceback);
    if (lua_State* L = channel->GetLuaState()) {
        EXPECT_EQ(lua_gettop(L), kStartedStateSlots);
    }
    if (c.entry == Entry::CallChannel) {
        EXPECT_EQ(ShownOn(engine.scriptErrorMessage).front(), ShownMessage::WithDetail("Error in lua script", c.errorText));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TracebackTest, ::testing::ValuesIn(kTracebackCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
});

TEST_F(ScriptLifecycleTest, TracebackOfADeepCallKeepsItsEnds) {
    ASSERT_TRUE(channel->SetScript("local function down(n) if n == 0 then error('deep') end return 1 + down(n - 1) end\n"
                                   "function GetValue() return 0 + down(40) end"));
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    const std::string traceback = channel->GetErrorTraceback();
    std::vector<std::string> lines;
    for (size_t start = 0, end; start <= traceback.size(); start = end + 1) {
        end = traceback.find('\n', start);
        if (end == std::string::npos) end = traceback.size();
        lines.push_back(traceback.substr(start, end - start));
    }
    // The first 12 frames, "...", then the last 10.
    ASSERT_EQ(lines.size(), 12u + 1u + 10u) << traceback;
    EXPECT_EQ(lines[0], "[C]: in function 'error'");
    for (size_t i = 1; i < 12; ++i) EXPECT_EQ(lines[i], "[string \"Lua Script\"]:1: in function 'down'");
    EXPECT_EQ(lines[12], "...");
    EXPECT_EQ(lines[lines.size() - 2], "[string \"Lua Script\"]:1: in function 'down'");
    EXPECT_EQ(lines.back(), "[string \"Lua Script\"]:2: in function <[string \"Lua Script\"]:2>");
}

TEST_F(ScriptLifecycleTest, ErrorsThatStopTheHandlerKeepTheirOwnText) {
    // A stack overflow and a C stack overflow still call the handler at the
    // edge of the limits; neither may become "error in error handling".
    // LuaJIT runs metamethods without nesting C calls: both overflow its stack.
    const struct {
        const char* script;
        const char* errorText;
    } cases[] = {
        {"local function f() return 1 + f() end\nfunction GetValue() return f() end",
         "[string \"Lua Script\"]:1: stack overflow"},
        {"local t = setmetatable({}, {})\ngetmetatable(t).__index = function(s, k) return s[k] end\n"
         "function GetValue() return t.x end",
         kLuaJit ? "[string \"Lua Script\"]:2: stack overflow" : "[string \"Lua Script\"]:2: C stack overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(channel->SetScript(c.script));
        EXPECT_EQ(channel->GetFloat(), 0.0f);
        EXPECT_STREQ(channel->GetError(), c.errorText);
        EXPECT_EQ(lua_gettop(channel->GetLuaState()), kStartedStateSlots);
        EXPECT_EQ(channel->GetFloat(), 0.0f) << "the state stays usable";
    }
}

// --- the owner entry ---

// A library function a derived channel adds: whether the state's owner is
// the channel given as its upvalue.
int IsOwner(lua_State* L) {
    lua_pushboolean(L, GetOwnerChannel(L) == lua_touserdata(L, lua_upvalueindex(1)));
    return 1;
}
class OwnerProbeChannel : public Kel_Lua {
public:
    int Luaopen_TessarkLIB(lua_State* L) override {
        const int result = Kel_Lua::Luaopen_TessarkLIB(L);
        lua_pushlightuserdata(L, this);
        lua_pushcclosure(L, IsOwner, 1);
        lua_setglobal(L, "IsOwner");
        return result;
    }
};

TEST_F(ScriptLifecycleTest, OwnerEntryIsWrittenAfterTheFirstRun) {
    OwnerProbeChannel probe;
    ASSERT_TRUE(probe.SetScript("ownedAtTop = IsOwner()\nfunction GetValue() return IsOwner() and 1 or 0 end"));
    EXPECT_EQ(GlobalAsText(probe.GetLuaState(), "ownedAtTop"), "false");
    EXPECT_EQ(probe.GetFloat(), 1.0f);
}

TEST_F(ScriptLifecycleTest, TopLevelCodeFindsNoChildButGetValueDoes) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("Pool", true, 0);
    ASSERT_NE(group, nullptr);
    Kel_Lua* script = channel.get();
    group->AddChannel(std::move(channel));
    auto* value = new Kel_FloatChannel;
    group->AddChannel(std::unique_ptr<Orv_Channel>(value));
    value->SetFloat(4.5f);
    ASSERT_TRUE(script->SetChildChannel(0, value));

    ASSERT_TRUE(script->SetScript(
        "atTop = channel.GetChild(0)\n"
        "function GetValue() local c = channel.GetChild(0) if c then return c:GetValue() end return -1 end"))
        << TextOrNone(script->GetError());
    EXPECT_EQ(GlobalAsText(script->GetLuaState(), "atTop"), "<nil>");
    EXPECT_EQ(script->GetFloat(), 4.5f) << TextOrNone(script->GetError());
}

// --- calls through the table of virtual operations ---

class OverridingChannel : public Kel_Lua {
public:
    bool OpenNewLua() override {
        ++opens;
        return Kel_Lua::OpenNewLua();
    }
    int Luaopen_TessarkLIB(lua_State* L) override {
        Kel_Lua::Luaopen_TessarkLIB(L);
        lua_pushnumber(L, 99);
        lua_setglobal(L, "fromDerivedLibrary");
        return 1;
    }
    bool RunScriptCall() override {
        ++runCalls;
        return true;
    }
    int opens = 0;
    int runCalls = 0;
};

TEST_F(ScriptLifecycleTest, OwnOperationsAreCalledThroughTheVirtualTable) {
    OverridingChannel derived;
    ASSERT_TRUE(derived.SetScript("function GetValue() return fromDerivedLibrary end"));
    EXPECT_EQ(derived.opens, 1) << "SetScript starts through OpenNewLua";
    EXPECT_EQ(derived.GetFloat(), 99.0f) << "OpenNewLua installs through Luaopen_TessarkLIB";

    derived.CallChannel();
    EXPECT_EQ(derived.runCalls, 1) << "CallChannel runs through RunScriptCall";
    EXPECT_TRUE(engine.scriptErrorMessage.GetShown().empty()) << "the override's success is taken";
}

// --- the other operations ---

TEST_F(ScriptLifecycleTest, DoTestFunctionShowsTheNameAndChangesNothing) {
    ASSERT_TRUE(channel->SetScript(kCounterScript));
    channel->GetFloat();
    channel->RunScriptCall();
    lua_State* L = channel->GetLuaState();
    channel->SetChannelName("Probe");

    channel->DoTestFunction();
    EXPECT_EQ(ShownOn(engine.testMessage), (std::vector<ShownMessage>{ShownMessage::WithDetail("Getchannel name", "Probe")}));
    EXPECT_EQ(engine.generalMessage.GetShown().size() + engine.scriptErrorMessage.GetShown().size(), 0u);
    EXPECT_EQ(channel->GetLuaState(), L);
    EXPECT_STREQ(channel->GetError(), "Error CallChannel function not found");
    EXPECT_EQ(channel->GetFloat(), 2.0f);
}

TEST_F(ScriptLifecycleTest, LibraryIsInstalledInOrderAndLeftOnTheStack) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    EXPECT_EQ(channel->Luaopen_TessarkLIB(L), 1);

    struct Made {
        bool metatable;  // else a global table
        const char* name;
    };
    const Made order[] = {{true, "Tessark.channel"}, {false, "channel"},      {false, "k"},
                          {true, "Tessark.channelGroup"}, {false, "channelGroup"}, {true, "Tessark.table"},
                          {true, "Tessark.column"},  {true, "Tessark.row"}};
    ASSERT_EQ(lua_gettop(L), int(std::size(order)));
    for (int i = 0; i < int(std::size(order)); ++i) {
        if (order[i].metatable) {
            luaL_getmetatable(L, order[i].name);
        } else {
            lua_getglobal(L, order[i].name);
        }
        EXPECT_TRUE(lua_istable(L, -1)) << order[i].name;
        EXPECT_TRUE(lua_rawequal(L, i + 1, -1)) << "stack slot " << i + 1 << " holds " << order[i].name;
        lua_pop(L, 1);
    }
    // Installed again, the kinds keep their metatables (objects already
    // made stay of their kind).
    EXPECT_EQ(channel->Luaopen_TessarkLIB(L), 1);
    for (int i = 0; i < int(std::size(order)); ++i) {
        if (!order[i].metatable) continue;
        luaL_getmetatable(L, order[i].name);
        EXPECT_TRUE(lua_rawequal(L, i + 1, -1)) << order[i].name << " is the first installation's";
        lua_pop(L, 1);
    }
    lua_close(L);
}

// --- the standard libraries ---

// A pattern deep enough to overflow the C stack of an unbounded matcher is
// an error of the request, and the state goes on.
TEST_F(ScriptLifecycleTest, DeepPatternIsAnErrorOfTheRequest) {
    ASSERT_TRUE(channel->SetScript(
        "deep = false\n"
        "function GetValue()\n"
        "  if deep then return string.find(string.rep('a', 150000), string.rep('a?', 150000)) end\n"
        "  return 2\n"
        "end\n"));
    EXPECT_EQ(channel->GetFloat(), 2.0f);
    ASSERT_EQ(luaL_dostring(channel->GetLuaState(), "deep = true"), 0);
    EXPECT_EQ(channel->GetFloat(), 0.0f);
    EXPECT_NE(std::string(channel->GetError()).find("pattern too complex"), std::string::npos) << channel->GetError();
    ASSERT_EQ(luaL_dostring(channel->GetLuaState(), "deep = false"), 0);
    EXPECT_EQ(channel->GetFloat(), 2.0f);
}

}  // namespace
