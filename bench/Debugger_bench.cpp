// What a script costs under the debugger (tessark dap) with no breakpoint
// in it: the state keeps the one hook of the time guard, whose count events
// now also reach the debugger's callback (which looks whether a pause was
// asked for), while another state of the process has a breakpoint (a line
// hook with the debugger's callback). The floor is
// the same request on the same channel with no debugger in the process.

#include <atomic>
#include <memory>
#include <stdexcept>

extern "C" {
#include <lua.h>
}

#include "bench/Fixtures.h"
#include "bench/Harness.h"
#include "plugin/ScriptGuards.h"

namespace bench {
namespace {

// Many instructions per request, so that the count events are many: a
// polynomial summed over 20,000 steps.
const char* kStepsScript =
    "local step = 1 / 20000\n"
    "function GetValue()\n"
    "  local total = 0\n"
    "  for k = 1, 20000 do\n"
    "    local u = k * step\n"
    "    total = total + (u - 1) * (u + 0.25) * u\n"
    "  end\n"
    "  return total\n"
    "end\n";

long lineEvents = 0;
std::atomic<bool> pauseAsked{false};

// As the debugger's callback does with no breakpoint: at a count event it
// looks whether a pause was asked for.
void DebuggerCallback(lua_State*, lua_Debug* ar) {
    if (ar->event == LUA_HOOKLINE) ++lineEvents;
    else if (ar->event == LUA_HOOKCOUNT && pauseAsked.load(std::memory_order_relaxed)) ++lineEvents;
}

struct DebuggedWorld {
    DebuggedWorld() : engine(NewEngine()) {
        EngineScope scope(*engine);
        Orv_ChannelGroup* group = engine->CreateChannelGroup("Bench", true, 1);
        debugged = AddScriptChannel(*engine, group, kStepsScript);
        other = AddScriptChannel(*engine, group, "function GetValue() return 1 end");
    }
    // The debugger attached as tessark dap attaches it, a breakpoint in the other script.
    void Attach() {
        SetNewStateDebugHook(DebuggerCallback, LUA_MASKCOUNT);
        SetScriptDebugHook(debugged->GetLuaState(), DebuggerCallback, LUA_MASKCOUNT);
        SetScriptDebugHook(other->GetLuaState(), DebuggerCallback, LUA_MASKLINE | LUA_MASKCOUNT);
    }
    void Detach() {
        SetScriptDebugHook(debugged->GetLuaState(), nullptr, 0);
        SetScriptDebugHook(other->GetLuaState(), nullptr, 0);
        SetNewStateDebugHook(nullptr, 0);
    }
    std::unique_ptr<Orv_Engine> engine;
    Kel_Lua* debugged = nullptr;
    Kel_Lua* other = nullptr;
};

BENCH_COMPARISON({"value request under the debugger, no breakpoint in it",
                  "GetFloat, 10^5 float operations, the debugger attached with a breakpoint in another script",
                  "the same GetFloat with no debugger", Unit::Microseconds, 1.20, 0, [] {
                      auto world = std::make_shared<DebuggedWorld>();
                      EngineScope scope(*world->engine);
                      // The debugger's hook is the one that runs: the other
                      // script reaches the callback.
                      world->Attach();
                      const long before = lineEvents;
                      world->other->GetFloat();
                      const float attached = world->debugged->GetFloat();
                      world->Detach();
                      if (lineEvents == before) throw std::runtime_error("the debugger's callback was not called");
                      CheckSame(attached, world->debugged->GetFloat(), "the first request");
                      return Sides{OpTimer([world](int64_t n) {
                                       EngineScope scope(*world->engine);
                                       world->Attach();
                                       float sum = 0;
                                       for (int64_t i = 0; i < n; ++i) sum += world->debugged->GetFloat();
                                       world->Detach();
                                       KeepValue(sum);
                                   }),
                                   OpTimer([world](int64_t n) {
                                       EngineScope scope(*world->engine);
                                       float sum = 0;
                                       for (int64_t i = 0; i < n; ++i) sum += world->debugged->GetFloat();
                                       KeepValue(sum);
                                   })};
                  }, 32});

}  // namespace
}  // namespace bench
