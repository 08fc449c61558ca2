// The per-frame paths of a script channel, each next to its floor: the same
// work done on a bare Lua state with no channel around it.

#include <benchmark/benchmark.h>

#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "engine/Engine.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"

namespace {

const char* kScript =
    "local n = 0\n"
    "function GetValue() n = n + 1 return n end\n"
    "function CallChannel() n = n + 1 end\n";

struct ScriptFixture {
    Orv_Engine engine;
    Orv_ChannelGroup* group = nullptr;
    Kel_Lua* lua = nullptr;

    ScriptFixture() {
        engine.LoadPluginFolder(TESSARK_PLUGIN_DIR);
        group = engine.CreateChannelGroup("bench", true, 1);
        auto channel = std::unique_ptr<Orv_Channel>(InitDLL());
        lua = static_cast<Kel_Lua*>(channel.get());
        group->AddChannel(std::move(channel));
    }
};

// Floors: on a bare Lua state running `script`, look the global GetValue up
// by name and lua_pcall it for one result, as GetFloat does.
void RunBareGetValue(benchmark::State& state, const char* script) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    luaL_dostring(L, script);
    for (auto _ : state) {
        lua_getfield(L, LUA_GLOBALSINDEX, "GetValue");
        lua_pcall(L, 0, 1, 0);
        benchmark::DoNotOptimize(lua_tonumber(L, -1));
        lua_settop(L, 0);
    }
    lua_close(L);
}

void BM_Floor_PcallGlobal(benchmark::State& state) { RunBareGetValue(state, kScript); }
BENCHMARK(BM_Floor_PcallGlobal);

void BM_GetFloat(benchmark::State& state) {
    ScriptFixture f;
    f.lua->SetScript(kScript);
    for (auto _ : state) benchmark::DoNotOptimize(f.lua->GetFloat());
}
BENCHMARK(BM_GetFloat);

void BM_CallChannel(benchmark::State& state) {
    ScriptFixture f;
    f.lua->SetScript(kScript);
    for (auto _ : state) f.lua->CallChannel();
}
BENCHMARK(BM_CallChannel);

// Floor for a library round trip: a Lua function calling a method of a
// plain Lua table.
void BM_Floor_LuaCall(benchmark::State& state) {
    RunBareGetValue(state, "local t = {v = 1} function t.GetValue(self) return self.v end "
                           "function GetValue() return t:GetValue() end");
}
BENCHMARK(BM_Floor_LuaCall);

// A script that reads its own value channel child through the library.
void BM_GetFloat_ChildValue(benchmark::State& state) {
    ScriptFixture f;
    auto value = f.engine.MakeChannel(guids::ValueFamily);
    Orv_Channel* child = value.get();
    f.group->AddChannel(std::move(value));
    f.lua->SetChildChannel(0, child);
    f.lua->SetScript("function GetValue() return channel.GetChild(0):GetValue() end");
    for (auto _ : state) benchmark::DoNotOptimize(f.lua->GetFloat());
}
BENCHMARK(BM_GetFloat_ChildValue);

}  // namespace
