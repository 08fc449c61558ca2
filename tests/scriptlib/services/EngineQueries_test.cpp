// k.GetIsTransGamingOnMac through a stand-in module lookup, and k.GetTick
// through a script channel.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "host/KelFloatChannel.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/core/Binding.h"
#include "scriptlib/services/ModuleLookup.h"
#include "tests/support/LuaGlobals.h"

extern "C" {
#include <lualib.h>
}

namespace {

// What the stand-in layer offers, and what was asked of it, in order.
struct Layer {
    bool hasModule = true;
    bool hasIsTransgaming = true;
    bool hasGetOS = true;
    int isTransgaming = 1;
    const char* os = "MacOSX";
    std::vector<std::string> log;
};
Layer* layer = nullptr;

int StandInIsTransgaming() {
    layer->log.push_back("call IsTransgaming");
    return layer->isTransgaming;
}
const char* StandInGetOS() {
    layer->log.push_back("call TGGetOS");
    return layer->os;
}

char moduleToken;

class StandInLookup : public ModuleLookup {
public:
    ModuleHandle GetModuleHandle(const char* name) override {
        layer->log.push_back(std::string("module ") + name);
        return layer->hasModule && std::strcmp(name, "ntdll.dll") == 0 ? &moduleToken : nullptr;
    }
    ExportAddress GetProcAddress(ModuleHandle module, const char* name) override {
        layer->log.push_back(std::string("export ") + name);
        if (module != &moduleToken) return nullptr;
        if (std::strcmp(name, "IsTransgaming") == 0 && layer->hasIsTransgaming)
            return reinterpret_cast<ExportAddress>(&StandInIsTransgaming);
        if (std::strcmp(name, "TGGetOS") == 0 && layer->hasGetOS)
            return reinterpret_cast<ExportAddress>(&StandInGetOS);
        return nullptr;
    }
};

class EngineQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        layer = &state;
        L = luaL_newstate();
        luaL_openlibs(L);
        Luaopen_KLIB(L);
        lua_settop(L, 0);
    }
    void TearDown() override {
        SetModuleLookup(nullptr);
        lua_close(L);
        layer = nullptr;
    }

    // Runs `k.GetIsTransGamingOnMac()` in a state without owner; gives the
    // result's Lua type name and its number.
    std::pair<std::string, double> AskLayer() {
        const int top = lua_gettop(L);
        EXPECT_EQ(luaL_dostring(L, "return k.GetIsTransGamingOnMac('ignored', 3)"), 0);
        EXPECT_EQ(lua_gettop(L), top + 1);
        std::pair<std::string, double> result{lua_typename(L, lua_type(L, -1)), lua_tonumber(L, -1)};
        lua_settop(L, top);
        return result;
    }

    Layer state;
    StandInLookup lookup;
    lua_State* L = nullptr;
};

TEST_F(EngineQueriesTest, ThisPlatformHasNoLayer) {
    EXPECT_EQ(AskLayer(), (std::pair<std::string, double>{"number", 0}));
}

TEST_F(EngineQueriesTest, LayerAnswerFollowsTheTwoExports) {
    const std::vector<std::string> lookups = {"module ntdll.dll", "export IsTransgaming", "export TGGetOS"};
    auto with = [&](std::vector<std::string> calls) {
        std::vector<std::string> all = lookups;
        all.insert(all.end(), calls.begin(), calls.end());
        return all;
    };
    const std::vector<std::string> both = {"call IsTransgaming", "call TGGetOS"};
    const std::vector<std::string> firstOnly = {"call IsTransgaming"};

    struct Case {
        const char* what;
        Layer offer;
        double result;
        std::vector<std::string> log;
    };
    auto offer = [](auto change) {
        Layer l;
        change(l);
        return l;
    };
    const Case cases[] = {
        {"inside the layer on Mac OS X", offer([](Layer&) {}), 1, with(both)},
        {"any non-zero IsTransgaming counts", offer([](Layer& l) { l.isTransgaming = -7; }), 1, with(both)},
        {"no such module", offer([](Layer& l) { l.hasModule = false; }), 0, {"module ntdll.dll"}},
        {"no IsTransgaming export: both still asked, neither called",
         offer([](Layer& l) { l.hasIsTransgaming = false; }), 0, with({})},
        {"no TGGetOS export", offer([](Layer& l) { l.hasGetOS = false; }), 0, with({})},
        {"IsTransgaming 0: TGGetOS not called", offer([](Layer& l) { l.isTransgaming = 0; }), 0, with(firstOnly)},
        {"another system", offer([](Layer& l) { l.os = "Linux"; }), 0, with(both)},
        {"other case", offer([](Layer& l) { l.os = "macosx"; }), 0, with(both)},
        {"longer name with the same start", offer([](Layer& l) { l.os = "MacOSX 10.4"; }), 0, with(both)},
        {"shorter name", offer([](Layer& l) { l.os = "Mac"; }), 0, with(both)},
        {"empty name", offer([](Layer& l) { l.os = ""; }), 0, with(both)},
        {"no name", offer([](Layer& l) { l.os = nullptr; }), 0, with(both)},
    };
    SetModuleLookup(&lookup);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state = c.offer;
        EXPECT_EQ(AskLayer(), (std::pair<std::string, double>{"number", c.result}));
        EXPECT_EQ(state.log, c.log);
    }
}

TEST_F(EngineQueriesTest, NameComparisonStopsAtTheEndOfAShortName) {
    // A name shorter than "MacOSX" in a block of exactly its size: reading
    // the full seven bytes would go past it (the sanitizer build sees that).
    auto shortName = std::make_unique<char[]>(4);
    std::memcpy(shortName.get(), "Mac", 4);
    state.os = shortName.get();
    SetModuleLookup(&lookup);
    EXPECT_EQ(AskLayer().second, 0);
}

TEST_F(EngineQueriesTest, EveryCallAsksAgain) {
    SetModuleLookup(&lookup);
    EXPECT_EQ(AskLayer().second, 1);
    state.os = "Windows";
    EXPECT_EQ(AskLayer().second, 0);
    state.os = "MacOSX";
    EXPECT_EQ(AskLayer().second, 1);
}

// k.GetTick in a script channel whose tick source is a stand-in that
// gives a value the test sets.
float tickValue = 0;

class FixedTickSource : public Kel_FloatChannel {
public:
    float GetFloat() override { return tickValue; }
};

class TickTest : public ::testing::Test {
protected:
    void SetUp() override {
        ChannelType record;
        std::strncpy(record.typeName, "Fixed tick", sizeof record.typeName - 1);
        record.typeGuid = guids::TickSourceType;
        record.familyGuid = guids::ValueFamily;
        engine.RegisterType(record, [] { return new FixedTickSource(); });
        script.reset(static_cast<Kel_Lua*>(InitDLL()));
        ASSERT_NE(script, nullptr);
    }
    Orv_Engine engine;
    std::unique_ptr<Kel_Lua> script;
};

TEST_F(TickTest, GivesNothingDuringTheFirstRunAndTheTickCountAfterwards) {
    tickValue = 1234.5f;
    ASSERT_TRUE(script->SetScript(
        "firstRun = { n = select('#', k.GetTick()), layer = k.GetIsTransGamingOnMac() }\n"
        "function GetValue()\n"
        "  got, withArgs = k.GetTick(), k.GetTick(1, 'x', {})\n"
        "  return got\n"
        "end\n"))
        << script->GetError();
    lua_State* L = script->GetLuaState();
    ASSERT_EQ(luaL_dostring(L, "return firstRun.n, firstRun.layer"), 0);
    EXPECT_EQ(lua_tonumber(L, -2), 0);        // no values without an owner
    EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);  // the layer query works without one
    lua_settop(L, 0);

    EXPECT_EQ(script->GetFloat(), 1234.5f);

    // Widened without rounding: 0.1 in single precision is not 0.1.
    tickValue = 0.1f;
    script->GetFloat();
    for (const char* name : {"got", "withArgs"})
        EXPECT_EQ(test_support::GlobalNumber(L, name), static_cast<double>(0.1f)) << name;
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
