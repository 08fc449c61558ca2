// The binding framework: number conversion, the owner entry, making and
// resolving channel objects, library errors and installation.

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "plugin/GuardedState.h"
#include "scriptlib/core/Binding.h"
#include "tests/scriptlib/support/ScriptHost.h"

extern "C" {
#include <lualib.h>
}

namespace {

class BindingTest : public ScriptHostTest {
protected:
    void SetUp() override {
        ScriptHostTest::SetUp();
        bare = luaL_newstate();
        ASSERT_NE(bare, nullptr);
    }
    void TearDown() override { lua_close(bare); }

    // Calls `f` under lua_pcall with the given Lua values as arguments
    // (a chunk returning them); gives "" or the error value.
    static std::string Call(lua_State* L, lua_CFunction f, const char* arguments) {
        const int top = lua_gettop(L);
        lua_pushcfunction(L, f);
        if (luaL_dostring(L, (std::string("return ") + arguments).c_str()) != 0) return "bad arguments";
        const int count = lua_gettop(L) - top - 1;
        std::string error;
        if (lua_pcall(L, count, 0, 0) != 0) {
            error = lua_tostring(L, -1);
        }
        lua_settop(L, top);
        return error;
    }

    lua_State* bare = nullptr;
};

TEST_F(BindingTest, NumbersTruncateTowardZeroAndClampToInt32) {
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    const struct {
        double in;
        int32_t out;
    } cases[] = {
        {0, 0},
        {2.9, 2},
        {-2.9, -2},
        {-0.5, 0},
        {2147483647.0, kMax},
        {2147483647.9, kMax},
        {2147483648.0, kMax},
        {-2147483648.0, kMin},
        {-2147483648.9, kMin},
        {-2147483649.0, kMin},
        {1e300, kMax},
        {-1e300, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(LuaNumberToInt32(c.in), c.out) << c.in;
}

int32_t checked = 0;
int CheckInt32Probe(lua_State* L) {
    checked = CheckInt32(L, 1);
    return 0;
}

TEST_F(BindingTest, CheckInt32ReadsNumbersAndNumericStrings) {
    EXPECT_EQ(Call(bare, CheckInt32Probe, "'2.7'"), "");
    EXPECT_EQ(checked, 2);
    EXPECT_EQ(Call(bare, CheckInt32Probe, "-9.99"), "");
    EXPECT_EQ(checked, -9);
    EXPECT_EQ(Call(bare, CheckInt32Probe, "'two'"), "bad argument #1 to '?' (number expected, got string)");
}

int32_t optional = 0;
int OptInt32Probe(lua_State* L) {
    optional = OptInt32(L, 1, 7);
    return 0;
}

// A zero that is a number is no missing argument: only a value that does
// not read as a number gives the fallback.
TEST_F(BindingTest, OptInt32GivesTheFallbackOnlyForNoNumber) {
    const struct {
        const char* argument;
        int32_t out;
    } cases[] = {
        {"0", 0}, {"'0'", 0}, {"-0.5", 0}, {"'2.7'", 2}, {"-3", -3}, {"0/0", 0},
        {"nil", 7}, {"'x'", 7}, {"''", 7}, {"{}", 7}, {"true", 7},
    };
    for (const auto& c : cases) {
        optional = -1;
        EXPECT_EQ(Call(bare, OptInt32Probe, c.argument), "") << c.argument;
        EXPECT_EQ(optional, c.out) << c.argument;
    }
}

TEST_F(BindingTest, OwnerEntryIsFoundAndLeavesTheStackAsItWas) {
    lua_State* guarded = NewGuardedState();
    ASSERT_NE(guarded, nullptr);
    lua_pushinteger(guarded, 99);  // something already on the stack
    EXPECT_EQ(GetOwnerChannel(guarded), nullptr);
    SetOwnerEntry(guarded, owner);
    EXPECT_EQ(GetOwnerChannel(guarded), owner);
    EXPECT_EQ(lua_gettop(guarded), 1);
    EXPECT_EQ(lua_tointeger(guarded, 1), 99);
    // Number keys of the registry stay free for Lua's references.
    lua_rawgeti(guarded, LUA_REGISTRYINDEX, 0);
    EXPECT_TRUE(lua_isnil(guarded, -1));
    CloseLuaState(guarded);

    // A state made without the guards has no record to trust an entry by.
    SetOwnerEntry(bare, owner);
    EXPECT_EQ(GetOwnerChannel(bare), nullptr);
}

TEST_F(BindingTest, OwnerEntrySurvivesRegistryReferences) {
    ASSERT_TRUE(owner->SetScript("function GetValue() return channel.GetChild(0):GetValue() end"));
    lua_State* L = owner->GetLuaState();
    // Making and freeing references writes Lua's free list into the
    // registry's number keys.
    int refs[3];
    for (int& ref : refs) {
        lua_pushstring(L, "held");
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    for (int ref : refs) luaL_unref(L, LUA_REGISTRYINDEX, ref);
    EXPECT_EQ(lua_gettop(L), kStartedStateSlots);
    EXPECT_EQ(GetOwnerChannel(L), owner);
    EXPECT_EQ(owner->GetFloat(), 1.5f) << owner->GetError();
}

// Through debug.getregistry() a script can put any value of its state under
// the owner entry's key; only the entry the library wrote gives an owner, and
// nothing else is read as one (the sanitizer build sees any stray read).
TEST_F(BindingTest, AnythingElseUnderTheOwnerKeyIsNoOwner) {
    // Finds the key as the registry entry without which GetChild finds nothing.
    const std::string findEntry =
        "local reg = debug.getregistry()\n"
        "local key, otherLight\n"
        "for k, v in pairs(reg) do\n"
        "  if type(k) ~= 'string' then\n"
        "    reg[k] = nil\n"
        "    if key == nil and channel.GetChild(0) == nil then key = k\n"
        "    elseif type(k) == 'userdata' then otherLight = k end\n"
        "    reg[k] = v\n"
        "  end\n"
        "end\n"
        "assert(key and otherLight, 'registry keys not found')\n"
        "local entry = reg[key]\n";
    const char* forged[] = {
        "5", "'owner'", "{}", "key", "otherLight", "newproxy()", "value", "io.stdout", "print", "true",
    };
    for (const char* value : forged) {
        SCOPED_TRACE(value);
        const std::string body = findEntry + "reg[key] = " + value +
                                 "\n"
                                 "local found, tick = channel.GetChild(0), k.GetTick()\n"
                                 "local ok, err = pcall(value.GetValue, value)\n"
                                 "reg[key] = entry\n"
                                 "assert(found == nil and tick == nil, 'an owner was found')\n"
                                 "assert(not ok and err == 'Error in GetValue() channel was NULL', err)\n"
                                 "assert(channel.GetChild(0) ~= nil, 'the owner is lost')\n";
        EXPECT_EQ(Run(body), kOk);
    }
}

// The registry taken during the first run (before the owner entry exists)
// is the same table later on: an entry removed through it leaves no owner,
// and put back, the owner returns.
TEST_F(BindingTest, TheRegistryKeptFromTheFirstRunStillChangesTheOwner) {
    ASSERT_TRUE(owner->SetScript(
        "local reg = debug.getregistry\n"
        "local registry = reg()\n"
        "function GetValue()\n"
        "  local before = channel.GetChild(0) ~= nil\n"
        "  local key, entry\n"
        "  for k, v in pairs(registry) do if type(k) == 'number' and k < 0 then key, entry = k, v end end\n"
        "  registry[key] = nil\n"
        "  local during = channel.GetChild(0) ~= nil\n"
        "  registry[key] = entry\n"
        "  local after = channel.GetChild(0) ~= nil\n"
        "  return (before and 1 or 0) + (during and 10 or 0) + (after and 100 or 0)\n"
        "end\n"))
        << owner->GetError();
    EXPECT_EQ(owner->GetFloat(), 101.0f) << owner->GetError();
}

Orv_Channel* resolved = nullptr;
int ResolveProbe(lua_State* L) {
    resolved = ResolveChannel(L, 1);
    return 0;
}
int pushedCount = -1;
Orv_Channel* toPush = nullptr;
int PushProbe(lua_State* L) {
    const int top = lua_gettop(L);
    pushedCount = PushChannel(L, toPush);
    EXPECT_EQ(lua_gettop(L), top + pushedCount);
    return pushedCount;
}

TEST_F(BindingTest, OnlyChannelsInAGroupBecomeObjects) {
    ASSERT_EQ(Run("got = 0"), kOk);
    lua_State* L = owner->GetLuaState();
    auto loose = engine.MakeChannel(guids::ValueFamily);
    const struct {
        const char* what;
        Orv_Channel* channel;
        int pushed;
    } cases[] = {{"none", nullptr, 0}, {"no group", loose.get(), 0}, {"in a group", value, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        toPush = c.channel;
        EXPECT_EQ(Call(L, PushProbe, "nil"), "");
        EXPECT_EQ(pushedCount, c.pushed);
    }
}

TEST_F(BindingTest, ResolvingChecksTheArgumentEvenWithoutAnOwner) {
    ASSERT_EQ(Run("kept = value"), kOk);
    lua_State* L = owner->GetLuaState();

    resolved = nullptr;
    EXPECT_EQ(Call(L, ResolveProbe, "kept"), "");
    EXPECT_EQ(resolved, value);

    // The same object in a state without owner resolves to none; a wrong
    // argument is still an argument error.
    luaL_openlibs(bare);
    Luaopen_ChannelLIB(bare);
    lua_settop(bare, 0);
    toPush = value;
    lua_pushcfunction(bare, PushProbe);
    lua_pushnil(bare);
    ASSERT_EQ(lua_pcall(bare, 1, 1, 0), 0);
    lua_setglobal(bare, "kept");
    resolved = value;
    EXPECT_EQ(Call(bare, ResolveProbe, "kept"), "");
    EXPECT_EQ(resolved, nullptr);
    EXPECT_EQ(Call(bare, ResolveProbe, "12"), "bad argument #1 to '?' (Tessark.channel expected, got number)");
}

// Through the debug library a script can give any userdata an object
// metatable; one too small to hold the record is a wrong argument, and its
// block is not read (the sanitizer build sees any over-read).
TEST_F(BindingTest, AUserdataTooSmallForTheRecordIsAWrongArgument) {
    const std::string forge =
        "local small = newproxy()\n"
        "debug.setmetatable(small, getmetatable(value))\n"
        "local smallGroup = newproxy()\n"
        "debug.setmetatable(smallGroup, getmetatable(channelGroup.GetGroup('Scene')))\n";
    const struct {
        const char* call;
        const char* error;
    } cases[] = {
        {"small:GetValue()", "calling 'GetValue' on bad self (Tessark.channel expected, got userdata)"},
        {"small:SetValue(1)", "calling 'SetValue' on bad self (Tessark.channel expected, got userdata)"},
        {"channelGroup.GetGroup('Scene'):GetChannelOfSameTypeInGroup(small)",
         "bad argument #1 to 'GetChannelOfSameTypeInGroup' (Tessark.channel expected, got userdata)"},
        {"smallGroup:GetChannelOfSameTypeInGroup(value)",
         "calling 'GetChannelOfSameTypeInGroup' on bad self (Tessark.channelGroup expected, got userdata)"},
        // A table and a light userdata can carry the metatable too; neither has a block.
        {"setmetatable({}, getmetatable(value)):GetValue()",
         "calling 'GetValue' on bad self (Tessark.channel expected, got table)"},
        {"local r, light = debug.getregistry() repeat light = next(r, light) until type(light) == 'userdata' "
         "debug.setmetatable(light, getmetatable(value)) light:GetValue()",
         "calling 'GetValue' on bad self (Tessark.channel expected, got userdata)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Run(forge + c.call), Failed(AtBodyLine(5, c.error)));
    }
}

int RaiseProbe(lua_State* L) { RaiseLibraryError(L, "Exactly this text"); }
int ThrowBadAlloc(lua_State*) { throw std::bad_alloc(); }
int ThrowOther(lua_State*) { throw std::runtime_error("host failure"); }
int ReturnTwo(lua_State* L) {
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    return 2;
}

TEST_F(BindingTest, LibraryErrorsCarryExactlyTheirTextAndNoExceptionReachesLua) {
    luaL_openlibs(bare);
    const struct {
        const char* name;
        lua_CFunction f;
        const char* error;
    } cases[] = {
        {"raise", LuaBoundary<RaiseProbe>, "Exactly this text"},
        {"badAlloc", LuaBoundary<ThrowBadAlloc>, "not enough memory"},
        {"other", LuaBoundary<ThrowOther>, "unexpected failure in a library function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lua_register(bare, c.name, c.f);
        // Called from a Lua function on line 2: no position is put in front.
        const std::string chunk = std::string("local function f()\n  ") + c.name + "()\nend\nreturn pcall(f)";
        ASSERT_EQ(luaL_dostring(bare, chunk.c_str()), 0);
        EXPECT_FALSE(lua_toboolean(bare, -2));
        EXPECT_STREQ(lua_tostring(bare, -1), c.error);
        lua_settop(bare, 0);
    }
    lua_register(bare, "two", LuaBoundary<ReturnTwo>);
    ASSERT_EQ(luaL_dostring(bare, "local a, b = two() return a + b"), 0);
    EXPECT_EQ(lua_tonumber(bare, -1), 3);
}

TEST_F(BindingTest, InstallationLeavesItsTablesOnTheStack) {
    luaL_openlibs(bare);
    lua_settop(bare, 0);
    EXPECT_EQ(Luaopen_ChannelLIB(bare), 1);
    EXPECT_EQ(Luaopen_ChannelGroupLIB(bare), 1);
    ASSERT_EQ(lua_gettop(bare), 4);
    luaL_getmetatable(bare, kChannelMeta);
    EXPECT_TRUE(lua_rawequal(bare, 1, -1));
    luaL_getmetatable(bare, kChannelGroupMeta);
    EXPECT_TRUE(lua_rawequal(bare, 3, -1));
    lua_settop(bare, 4);

    // Each metatable is its own __index and holds exactly its methods from
    // the start, before any object exists; each library table is global and
    // in package.loaded.
    ASSERT_EQ(luaL_dostring(bare,
                            "local function keys(t)\n"
                            "  local list = {}\n"
                            "  for k in pairs(t) do list[#list + 1] = k end\n"
                            "  table.sort(list)\n"
                            "  return table.concat(list, ',')\n"
                            "end\n"
                            "local cm = debug.getregistry()['Tessark.channel']\n"
                            "local gm = debug.getregistry()['Tessark.channelGroup']\n"
                            "return cm.__index == cm and gm.__index == gm\n"
                            "  and package.loaded.channel == channel and package.loaded.channelGroup == channelGroup,\n"
                            "  keys(cm), keys(gm), keys(channel), keys(channelGroup)"),
              0);
    EXPECT_TRUE(lua_toboolean(bare, -5));
    EXPECT_STREQ(lua_tostring(bare, -4),
                 "CallChannel,GetText,GetValue,GetWText,SetName,SetPublic,SetText,SetValue,SetWText,__index");
    EXPECT_STREQ(lua_tostring(bare, -3), "GetChannelOfSameTypeInGroup,__index");
    EXPECT_STREQ(lua_tostring(bare, -2), "GetChild,GetPublic,GetPublicFromGroup");
    EXPECT_STREQ(lua_tostring(bare, -1), "GetGroup");
}

// Every kind is installed whole before the main chunk runs: a script can
// read, extend or wrap a kind's methods at its top level (the usual way to
// add to a library), and its objects then use what it made.
TEST_F(BindingTest, EveryKindHoldsItsMethodsWhileTheMainChunkRuns) {
    ASSERT_TRUE(owner->SetScript(
        "local reg = debug.getregistry()\n"
        "local function keys(t)\n"
        "  local list = {}\n"
        "  for k in pairs(t) do list[#list + 1] = k end\n"
        "  table.sort(list)\n"
        "  return table.concat(list, ',')\n"
        "end\n"
        "installed = {}\n"
        "for _, kind in ipairs({'channel', 'channelGroup', 'table', 'column', 'row'}) do\n"
        "  local mt = reg['Tessark.' .. kind]\n"
        "  installed[#installed + 1] = kind .. (mt.__index == mt and '=' or '~') .. keys(mt)\n"
        "end\n"
        "installed = table.concat(installed, ' ')\n"
        "local mt = reg['Tessark.channel']\n"
        "local get = mt.GetValue\n"
        "mt.GetValue = function(self) return get(self) * 2 end\n"
        "mt.Twice = function(self) return self:GetValue() * 2 end\n"
        "function GetValue() return channel.GetChild(0):Twice() end\n"))
        << owner->GetError();
    EXPECT_EQ(GlobalText("installed"),
              "channel=CallChannel,GetText,GetValue,GetWText,SetName,SetPublic,SetText,SetValue,SetWText,__index "
              "channelGroup=GetChannelOfSameTypeInGroup,__index "
              "table=Clear,GetColumn,GetRow,GetRowCount,SortAscending,SortDescending,__index "
              "column=Copy,Erase,GetContent,SetContent,SwapContent,__index "
              "row=Copy,Delete,Erase,GetContent,SetContent,SwapContent,__index");
    EXPECT_EQ(owner->GetFloat(), 6.0f) << owner->GetError();
}

// A script that makes a kind's metatable point elsewhere for its methods
// gets what it asked for: the library never puts its methods back.
TEST_F(BindingTest, AReplacedIndexStaysAsTheScriptLeftIt) {
    ASSERT_TRUE(owner->SetScript(
        "local mt = debug.getregistry()['Tessark.channel']\n"
        "mt.__index = { GetValue = function() return 9 end }\n"
        "function GetValue()\n"
        "  local first = channel.GetChild(0)\n"
        "  local second = channel.GetChild(0)\n"
        "  return first:GetValue() + second:GetValue() + (first.SetValue == nil and 1 or 0)\n"
        "end\n"))
        << owner->GetError();
    EXPECT_EQ(owner->GetFloat(), 19.0f) << owner->GetError();
}

// A host that makes a script channel while no engine exists gives the
// library nothing to work on: it finds nothing and touches nothing, also
// through channels linked to the script channel.
TEST(BindingWithoutAnEngineTest, TheLibraryFindsNothing) {
    ASSERT_EQ(globalEngine, nullptr);
    Orv_ChannelGroup group;  // unregistered: no engine behind it
    auto* owner = static_cast<Kel_Lua*>(InitDLL());
    ASSERT_NE(owner, nullptr);
    group.AddChannel(std::unique_ptr<Orv_Channel>(owner));
    auto value = std::make_unique<Kel_FloatChannel>();
    Kel_FloatChannel* linked = value.get();
    group.AddChannel(std::move(value));
    ASSERT_TRUE(owner->SetChildChannel(0, linked));

    ASSERT_TRUE(owner->SetScript(
        "function GetValue()\n"
        "  local found = 0\n"
        "  for _, v in ipairs({channel.GetChild(0), channel.GetPublicFromGroup('a', 'b'),\n"
        "                      channelGroup.GetGroup('a'), k.GetTable('t')}) do found = found + 1 end\n"
        "  k.LoadChannelGroup('x.grp', 'X') k.RemoveChannelGroup('X') k.LoadChannelGroupDQ('x.grp', 'X')\n"
        "  return 10 + found\n"
        "end\n"))
        << owner->GetError();
    EXPECT_EQ(owner->GetFloat(), 10.0f) << owner->GetError();
}

}  // namespace
