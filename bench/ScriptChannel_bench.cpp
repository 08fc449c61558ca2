// The per-frame paths of a script channel, each next to its floor: the same
// script on a bare Lua state with the standard libraries and the bare
// binding of bench/BareLua.h. Value requests are GetFloat against a bare
// look-up of GetValue by name and lua_pcall; method calls run 1,000 times in
// a Lua loop inside GetValue on both sides; start and memory make whole
// states on both sides.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/BareLua.h"
#include "bench/Fixtures.h"
#include "bench/Harness.h"
#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"

#include "plugin/ScriptGuards.h"
#include "scriptlib/core/LuaBackend.h"

namespace bench {
namespace {

const char* kCounterScript =
    "local n = 0\n"
    "function GetValue() n = n + 1 return n end\n"
    "function CallChannel() n = n + 1 end\n";

// A pure-Lua workload: 12,500 steps of 8 float operations (a smoothstep sum).
const char* kFloatWorkScript =
    "local inv = 1 / 12500\n"
    "function GetValue()\n"
    "  local s = 0\n"
    "  for i = 1, 12500 do\n"
    "    local t = i * inv\n"
    "    s = s + t * t * (3 - 2 * t) - 0.5 * t\n"
    "  end\n"
    "  return s\n"
    "end\n";

constexpr int kCallsPerRequest = 1000;
constexpr int kRows = 1000;
const char* kText = "hello, world";

// The rows 0..kRows-1 in a shuffled order, as a Lua table constructor.
std::string ShuffledRowList() {
    std::string list = "{";
    for (int row : ShuffledIndices(kRows, 11)) list += std::to_string(row) + ",";
    return list + "}";
}

// A GetValue that gets an object once (`setup`) and runs `body` 1,000 times,
// adding to `s` what it reads.
std::string LoopScript(const char* setup, const char* body) {
    return "local rows = " + ShuffledRowList() +
           "\n"
           "function GetValue()\n"
           "  " + setup + "\n"
           "  local s = 0\n"
           "  for i = 1, " + std::to_string(kCallsPerRequest) + " do\n"
           "    " + body + "\n"
           "  end\n"
           "  return s\n"
           "end\n";
}

// The script channel "Script" of group "Bench", linked to a value channel
// (child 0, 1.5) and a text channel (child 1), and the array table "Bench"
// with a number column of kRows cells; beside it the bare state with the
// same script and the same contents.
struct ScriptWorld {
    explicit ScriptWorld(const std::string& script, BareFlavour flavour = BareFlavour::CheckUdata)
        : engine(NewEngine()) {
        EngineScope scope(*engine);
        Orv_ChannelGroup* group = engine->CreateChannelGroup("Bench", true, 1);
        std::unique_ptr<Orv_Channel> valueChannel = engine->MakeChannel(guids::ValueFamily);
        std::unique_ptr<Orv_Channel> textChannel = engine->MakeChannel(engine_types::TextType);
        auto* value = dynamic_cast<Kel_FloatChannel*>(valueChannel.get());
        auto* text = dynamic_cast<Kel_TextChannel*>(textChannel.get());
        if (!value || !text) throw std::runtime_error("no value or text channel type");
        value->SetFloat(bare.value);
        text->SetTextNarrow(kText);
        group->AddChannel(std::move(valueChannel));
        group->AddChannel(std::move(textChannel));
        bare.engine = engine.get();
        bare.groupIndex = group->GetGroupIndex();
        bare.channelIndex = value->GetChannelIDIndexNr();

        auto* tables = dynamic_cast<Kel_ArrayTables*>(engine->GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        if (!tables) throw std::runtime_error("no array tables");
        EngineArrayColumn* numbers = tables->AddColumn(tables->AddTable("Bench"), "Numbers", guids::NumberColumn);
        for (int row = 0; row < kRows; ++row) {
            const float number = float(row) * 0.5f;
            numbers->CreateCell(row);
            numbers->GetCell(row)->SetCellData(&number, 4);
            bare.cells.push_back(number);
        }
        bare.textLength = std::strlen(kText);
        std::memcpy(bare.text, kText, bare.textLength);

        lua = AddScriptChannel(*engine, group, nullptr);
        lua->SetChildCreationCount(2);
        if (!lua->SetChildChannel(0, value) || !lua->SetChildChannel(1, text))
            throw std::runtime_error("cannot link the script's children");
        if (!lua->SetScript(script.c_str())) throw std::runtime_error(std::string("script: ") + lua->GetError());
        L = NewBareState(script.c_str(), &bare, flavour);
        if (!L) throw std::runtime_error("the bare state did not start");
    }
    ~ScriptWorld() {
        if (L) CloseBareState(L);
    }
    ScriptWorld(const ScriptWorld&) = delete;
    ScriptWorld& operator=(const ScriptWorld&) = delete;

    float Request() {
        EngineScope scope(*engine);
        return lua->GetFloat();
    }

    std::unique_ptr<Orv_Engine> engine;
    Kel_Lua* lua = nullptr;
    BareHost bare;
    lua_State* L = nullptr;
};

// A comparison of value requests: GetFloat of the script channel against
// the bare request of the same script, `ops` operations counted per request.
Sides ValueRequestSides(const std::string& script, double ops, BareFlavour flavour = BareFlavour::CheckUdata) {
    auto world = std::make_shared<ScriptWorld>(script, flavour);
    {
        EngineScope scope(*world->engine);
        if (!world->lua->RunScriptValue())
            throw std::runtime_error(std::string("GetValue failed: ") + world->lua->GetError());
    }
    BareGetValue(world->L);
    CheckSame(world->Request(), BareGetValue(world->L), "the second request");

    return {OpTimer([world](int64_t n) {
                EngineScope scope(*world->engine);
                float sum = 0;
                for (int64_t i = 0; i < n; ++i) sum += world->lua->GetFloat();
                KeepValue(sum);
            }, ops),
            OpTimer([world](int64_t n) {
                float sum = 0;
                for (int64_t i = 0; i < n; ++i) sum += BareGetValue(world->L);
                KeepValue(sum);
            }, ops)};
}

BENCH_COMPARISON({"value request", "GetFloat, GetValue returns a counter",
                  "bare lua_getfield(GetValue) + lua_pcall + lua_tonumber of the same function", Unit::Nanoseconds,
                  kLuaJit ? 1.30 : 1.10, 0,
                  [] { return ValueRequestSides(kCounterScript, 1); }, 10});

BENCH_COMPARISON({"CallChannel", "CallChannel, CallChannel counts", "bare lua_getfield(CallChannel) + lua_pcall",
                  Unit::Nanoseconds, 0, 0, [] {
                      auto world = std::make_shared<ScriptWorld>(kCounterScript);
                      return Sides{OpTimer([world](int64_t n) {
                                       EngineScope scope(*world->engine);
                                       for (int64_t i = 0; i < n; ++i) world->lua->CallChannel();
                                   }),
                                   OpTimer([world](int64_t n) {
                                       for (int64_t i = 0; i < n; ++i) BareCallChannel(world->L);
                                   })};
                  }, 12});

BENCH_COMPARISON({"value request reading a child's value", "channel.GetChild(0):GetValue() in GetValue",
                  "the same script over a C function making a userdata and a C method", Unit::Nanoseconds, 0, 0,
                  [] { return ValueRequestSides("function GetValue() return channel.GetChild(0):GetValue() end", 1); }, 14});

struct MethodCase {
    const char* name;
    const char* setup;
    const char* body;
    double target;
};

const MethodCase kMethodCases[] = {
    {"ch:GetValue() in a Lua loop", "local ch = channel.GetChild(0)", "s = s + ch:GetValue()", kLuaJit ? 1.60 : 1.50},
    {"ch:SetValue(x) in a Lua loop", "local ch = channel.GetChild(0)", "ch:SetValue(i)", 0},
    {"ch:GetText() in a Lua loop", "local ch = channel.GetChild(1)", "s = s + #ch:GetText()", 0},
    {"ch:SetText(s) in a Lua loop", "local ch = channel.GetChild(1)", "ch:SetText(\"hello, world\")", 0},
    {"column:GetContent(row) in a Lua loop", "local c = k.GetTable(\"Bench\"):GetColumn(\"Numbers\")",
     "s = s + c:GetContent(rows[i])", 0},
    {"column:SetContent(row, x) in a Lua loop", "local c = k.GetTable(\"Bench\"):GetColumn(\"Numbers\")",
     "c:SetContent(rows[i], i)", 0},
};

const bool kMethodsRegistered = [] {
    for (const MethodCase& m : kMethodCases) {
        Register({m.name, std::string(m.body) + " (objects from " + m.setup + ")",
                  "the same loop over the bare full-userdata method (luaL_checkudata, a field)", Unit::Nanoseconds,
                  0, 0, [m] { return ValueRequestSides(LoopScript(m.setup, m.body), kCallsPerRequest); }, 20});
    }
    // ch:GetValue() against the least a sound getter does, then against the
    // same check with the engine's look-up of the channel and its family.
    const MethodCase& get = kMethodCases[0];
    Register({std::string(get.name) + " / identity floor", get.body,
              "the bare method checking its object by metatable identity (lua_getmetatable, a compare), a field",
              Unit::Nanoseconds, get.target, 0,
              [get] {
                  return ValueRequestSides(LoopScript(get.setup, get.body), kCallsPerRequest, BareFlavour::Identity);
              },
              20});
    Register({std::string(get.name) + " / identity and engine floor", get.body,
              "the same identity check, then the engine's GetLiveChannelAt and the value channel's GetFloat",
              Unit::Nanoseconds, 0, 0,
              [get] {
                  return ValueRequestSides(LoopScript(get.setup, get.body), kCallsPerRequest,
                                           BareFlavour::IdentityAndEngine);
              },
              20});
    return true;
}();

BENCH_COMPARISON({"pure-Lua workload in GetValue", "GetFloat, 10^5 float operations in GetValue",
                  "the same GetValue on a bare state", Unit::Microseconds, 0, 0,
                  [] { return ValueRequestSides(kFloatWorkScript, 1); }, 30});

// xpcall as scripts have it: the base library's own function (the guards
// keep no wrapper), 1,000 calls with a handler in GetValue, per call.
const char* kXpcallScript =
    "local function f() return 1 end local function h(m) return m end "
    "function GetValue() local s = 0 for i = 1, 1000 do local ok, v = xpcall(f, h) s = s + v end return s end";

BENCH_COMPARISON({"xpcall in a Lua loop", "1,000 xpcall(f, h) in GetValue, per call", "the same GetValue on a bare state",
                  Unit::Nanoseconds, 1.20, 0, [] { return ValueRequestSides(kXpcallScript, 1000); }, 34});

BENCH_COMPARISON({"script start", "SetScript of a small script (state closed and opened)",
                  "luaL_newstate + luaL_openlibs + the library's tables and metatables + load + run + lua_close", Unit::Microseconds, 1.10, 0, [] {
                      auto engine = std::shared_ptr<Orv_Engine>(NewEngine());
                      Kel_Lua* lua = nullptr;
                      {
                          EngineScope scope(*engine);
                          lua = AddScriptChannel(*engine, engine->CreateChannelGroup("Bench", true, 1), kCounterScript);
                      }
                      return Sides{OpTimer([engine, lua](int64_t n) {
                                       EngineScope scope(*engine);
                                       for (int64_t i = 0; i < n; ++i)
                                           if (!lua->SetScript(kCounterScript)) throw std::runtime_error(lua->GetError());
                                   }),
                                   OpTimer([](int64_t n) {
                                       for (int64_t i = 0; i < n; ++i) {
                                           lua_State* L = luaL_newstate();
                                           luaL_openlibs(L);
                                           OpenBareLibraryShape(L);
                                           if (luaL_loadbuffer(L, kCounterScript, std::strlen(kCounterScript), "s") != 0 ||
                                               lua_pcall(L, 0, 0, 0) != 0)
                                               throw std::runtime_error("bare start failed");
                                           lua_close(L);
                                       }
                                   })};
                  }, 40});

// Memory: `count` script channels in one group against `count` bare states
// with the standard libraries, the library's tables and metatables made with
// the bare C API (OpenBareLibraryShape) and the same chunk run. Each sample makes
// them all, measures, and frees them.
struct MemorySides {
    enum class Measure { Resident, LuaHeap };

    static Sides Make(int count, Measure measure) {
        auto engine = std::shared_ptr<Orv_Engine>(NewEngine());
        auto figure = [engine, count, measure]() -> double {
            EngineScope scope(*engine);
            TrimHeap();
            const int64_t before = ResidentBytes();
            Orv_ChannelGroup* group = engine->CreateChannelGroup("Memory", true, 1);
            std::vector<Kel_Lua*> channels;
            channels.reserve(size_t(count));
            for (int i = 0; i < count; ++i) channels.push_back(AddScriptChannel(*engine, group, kCounterScript));
            const double bytes = measure == Measure::Resident ? double(ResidentBytes() - before) : LuaHeap(channels);
            engine->RemoveChannelGroupByIndex(group->GetGroupIndex());
            engine->CollectRemovedGroups();
            return bytes / count / 1024;
        };
        auto floor = [count, measure]() -> double {
            std::vector<lua_State*> states;
            states.reserve(size_t(count));
            TrimHeap();
            const int64_t before = ResidentBytes();
            double heap = 0;
            for (int i = 0; i < count; ++i) {
                lua_State* L = luaL_newstate();
                luaL_openlibs(L);
                OpenBareLibraryShape(L);
                if (luaL_loadbuffer(L, kCounterScript, std::strlen(kCounterScript), "s") != 0 || lua_pcall(L, 0, 0, 0) != 0)
                    throw std::runtime_error("bare start failed");
                states.push_back(L);
                heap += LuaStateBytes(L);
            }
            const double bytes = measure == Measure::Resident ? double(ResidentBytes() - before) : heap;
            for (lua_State* L : states) lua_close(L);
            return bytes / count / 1024;
        };
        return {figure, floor};
    }

    static double LuaStateBytes(lua_State* L) { return lua_gc(L, LUA_GCCOUNT, 0) * 1024.0 + lua_gc(L, LUA_GCCOUNTB, 0); }
    static double LuaHeap(const std::vector<Kel_Lua*>& channels) {
        double sum = 0;
        for (Kel_Lua* lua : channels)
            if (lua_State* L = lua->GetLuaState()) sum += LuaStateBytes(L);
        return sum;
    }
};

BENCH_COMPARISON({"resident memory per script channel", "10,000 script channels started in one group",
                  "10,000 bare states, standard libraries, the library's tables and metatables, the chunk run", Unit::Kilobytes, 1.20, 5,
                  [] { return MemorySides::Make(10000, MemorySides::Measure::Resident); }, 50});

BENCH_COMPARISON({"Lua heap per script channel", "1,000 script channels (Lua's own count)",
                  "1,000 bare states with the library's tables and metatables (Lua's own count)", Unit::Kilobytes, 0, 3,
                  [] { return MemorySides::Make(1000, MemorySides::Measure::LuaHeap); }, 52});

// The time guard's cost: the same script in channels started with the time
// limit on and in channels started with it off (the limits apply to states
// started afterwards). Four of each, made in turns and asked in turns, so
// that where each state happens to lie in memory weighs on both sides alike.
Sides GuardSides(const char* script) {
    constexpr int kEach = 4;
    struct Guarded {
        std::unique_ptr<Orv_Engine> engine = NewEngine();
        std::vector<Kel_Lua*> on, off;
    };
    auto g = std::make_shared<Guarded>();
    const ScriptGuardLimits saved = GetScriptGuardLimits();
    ScriptGuardLimits limitOn = saved, limitOff = saved;
    limitOn.timeLimitSeconds = saved.timeLimitSeconds > 0 ? saved.timeLimitSeconds : 10;
    limitOff.timeLimitSeconds = 0;
    try {
        EngineScope scope(*g->engine);
        Orv_ChannelGroup* group = g->engine->CreateChannelGroup("Guards", true, 1);
        for (int i = 0; i < kEach; ++i) {
            SetScriptGuardLimits(limitOn);
            g->on.push_back(AddScriptChannel(*g->engine, group, script));
            SetScriptGuardLimits(limitOff);
            g->off.push_back(AddScriptChannel(*g->engine, group, script));
        }
    } catch (...) {
        SetScriptGuardLimits(saved);
        throw;
    }
    SetScriptGuardLimits(saved);
    auto requests = [g](const std::vector<Kel_Lua*>& channels) {
        return OpTimer([g, channels](int64_t n) {
            EngineScope scope(*g->engine);
            float sum = 0;
            for (int64_t i = 0; i < n; ++i)
                for (Kel_Lua* lua : channels) sum += lua->GetFloat();
            KeepValue(sum);
        }, double(channels.size()));
    };
    return {requests(g->on), requests(g->off)};
}

BENCH_COMPARISON({"time guard: value request", "GetFloat (counter), time limit on", "the same, time limit off",
                  Unit::Nanoseconds, 1.03, 21, [] { return GuardSides(kCounterScript); }, 11});
BENCH_COMPARISON({"time guard: float loop", "GetFloat (10^5 float operations), time limit on",
                  "the same, time limit off", Unit::Microseconds, 1.03, 21,
                  [] { return GuardSides(kFloatWorkScript); }, 31});

// Lua's own share of the time guard's cost: under Lua 5.1 a state with any
// count hook checks the count at every instruction, whatever the hook does
// and however seldom it runs. Bare states running the float loop with a
// count hook that does nothing (every 4,096 instructions, as the guard's)
// against none, and the guarded channel against the hooked bare state.
void EmptyHook(lua_State*, lua_Debug*) {}

lua_State* HookedBareState(const char* script, BareHost* host) {
    lua_State* L = NewBareState(script, host);
    if (!L) throw std::runtime_error("the bare state did not start");
    lua_sethook(L, EmptyHook, LUA_MASKCOUNT, 4096);
    return L;
}

Sides BareHookSides(bool guardedChannel) {
    struct World {
        std::shared_ptr<ScriptWorld> channel;
        BareHost host, plainHost;  // one each: a state's host holds its allocator
        lua_State* hooked = nullptr;
        lua_State* plain = nullptr;
        ~World() {
            if (hooked) CloseBareState(hooked);
            if (plain) CloseBareState(plain);
        }
    };
    auto w = std::make_shared<World>();
    w->hooked = HookedBareState(kFloatWorkScript, &w->host);
    auto bare = [w](lua_State* L) {
        return OpTimer([w, L](int64_t n) {
            float sum = 0;
            for (int64_t i = 0; i < n; ++i) sum += BareGetValue(L);
            KeepValue(sum);
        });
    };
    if (!guardedChannel) {
        w->plain = NewBareState(kFloatWorkScript, &w->plainHost);
        if (!w->plain) throw std::runtime_error("the bare state did not start");
        CheckSame(BareGetValue(w->hooked), BareGetValue(w->plain), "the first request");
        return {bare(w->hooked), bare(w->plain)};
    }
    const ScriptGuardLimits saved = GetScriptGuardLimits();
    ScriptGuardLimits limitOn = saved;
    limitOn.timeLimitSeconds = saved.timeLimitSeconds > 0 ? saved.timeLimitSeconds : 10;
    SetScriptGuardLimits(limitOn);
    try {
        w->channel = std::make_shared<ScriptWorld>(kFloatWorkScript);
    } catch (...) {
        SetScriptGuardLimits(saved);
        throw;
    }
    SetScriptGuardLimits(saved);
    CheckSame(w->channel->Request(), BareGetValue(w->hooked), "the first request");
    return {OpTimer([w](int64_t n) {
                float sum = 0;
                for (int64_t i = 0; i < n; ++i) sum += w->channel->Request();
                KeepValue(sum);
            }),
            bare(w->hooked)};
}

BENCH_COMPARISON({"Lua's count hook: float loop", "a bare state with an empty count hook (10^5 float operations)",
                  "the same bare state without a hook", Unit::Microseconds, 0, 21,
                  [] { return BareHookSides(false); }, 32});
BENCH_COMPARISON({"time guard: float loop over Lua's count hook", "GetFloat (10^5 float operations), time limit on",
                  "a bare state with an empty count hook", Unit::Microseconds, 0, 21,
                  [] { return BareHookSides(true); }, 33});

const bool kGuardNoted = [] {
    const ScriptGuardLimits limits = GetScriptGuardLimits();
    char text[32];
    std::snprintf(text, sizeof text, "%g", limits.timeLimitSeconds);
    Context()["time limit (s), 0 for none"] = text;
    std::snprintf(text, sizeof text, "%g", limits.memoryLimitMiB);
    Context()["memory limit (MiB), 0 for none"] = text;
    return true;
}();

}  // namespace
}  // namespace bench
