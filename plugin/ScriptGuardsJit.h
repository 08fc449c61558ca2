// The time guard's part under LuaJIT (ScriptGuardsJit.cpp). LuaJIT calls no
// hook from compiled machine code, so a compiled loop would run past any
// deadline. What stops one, with no cost on an entry that keeps its limit:
//
// - Every guarded state's compiled code carries the exits of LuaJIT's
//   profiler in line mode: LuaJIT compiles them in while the state has that
//   mode, which it gets without the profiler's timer.
// - A watchdog thread looks at the running entries every few milliseconds
//   (a thread's nested entries share the outermost one's deadline). The
//   running one, once any of them is past its limit (or one the hook has
//   stopped), is marked, its state gets the guard's hook at every
//   instruction, and the profiler is started for it: the timer makes the
//   compiled code exit to the interpreter.
// - There, on the state's own thread, the profiler's callback turns the JIT
//   compiler off, so the count hook runs, sees the mark and raises the
//   time-limit error. The compiled code is dropped only where LuaJIT records
//   nothing: a recording stitched to a dropped trace writes through it.
// - Once the entry has returned, its thread ends a recording the error left
//   pending, stops the profiler, gives the state its line mode again and
//   turns the compiler back on.
//
// Under Lua 5.1 all of this is nothing: every instruction reaches the hook.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#ifdef TESSARK_LUAJIT

#include <atomic>

// What the watchdog keeps for one state with a time limit.
struct JitWatch {
    lua_State* L = nullptr;
    int64_t limitNs = 0;
    lua_Hook stopHook = nullptr;
    // Idle, running or expired. The state's thread sets it running and idle
    // with plain stores; the watchdog marks a running entry expired. An entry
    // that returns just as it is marked leaves the profiler to its state's
    // next return (`profiling`).
    std::atomic<int> phase{0};
    std::atomic<bool> profiling{false};           // the profiler serves this state; the watchdog writes it
    std::atomic<bool> lostLineMode{false};        // the profiler was taken from it for an inner state
    std::atomic<uint64_t> entries{0};             // outermost entries begun; the state's thread writes it
    std::atomic<JitWatch*> interrupted{nullptr};  // the entry of another state this one runs within
    bool jitTurnedOff = false;                    // by the stop; the state's thread only
    int settleRef = LUA_NOREF;                    // registry reference of an empty function
    void* slot = nullptr;                         // the slot of the thread that last entered
    // The watchdog's own: the entry it times and since when.
    uint64_t timedEntry = 0;
    int64_t timedSinceNs = 0;
};

// A watch for a new state `L` with a time limit, before any script runs on
// it; starts the watchdog with the first. `stopHook` is the hook a stopped
// state gets when it has none. May throw std::bad_alloc.
std::unique_ptr<JitWatch> OpenJitWatch(lua_State* L, int64_t limitNs, lua_Hook stopHook);
// After the standard libraries: LuaJIT's profiler goes out of the scripts'
// reach, so that no script can stop it, and the watch gets the empty
// function that ends a pending recording. Runs protected; may raise a
// memory error (pushes 0).
void HideJitProfiler(lua_State* L, JitWatch* watch);
// Before lua_close; the watch may be freed after it.
void CloseJitWatch(JitWatch* watch);
// Around each outermost entry into the state, on the thread that runs it.
void EnterJitWatch(JitWatch* watch);
void LeaveJitWatch(JitWatch* watch);
// The count hook found the entry past its deadline: the watchdog stops any
// compiled code it goes on to run.
void ExpireJitWatch(JitWatch* watch);
// A debugger holds the thread's running entries (or lets them go on): the
// watchdog does not count the time.
void PauseJitWatch(JitWatch* watch, bool paused);
// For the count hook: the watchdog found the running entry past its limit.
inline bool IsJitWatchExpired(const JitWatch* watch) {
    return watch && watch->phase.load(std::memory_order_relaxed) == 2;
}

#else

struct JitWatch {};
inline std::unique_ptr<JitWatch> OpenJitWatch(lua_State*, int64_t, lua_Hook) { return nullptr; }
inline void HideJitProfiler(lua_State*, JitWatch*) {}
inline void CloseJitWatch(JitWatch*) {}
inline void EnterJitWatch(JitWatch*) {}
inline void LeaveJitWatch(JitWatch*) {}
inline void ExpireJitWatch(JitWatch*) {}
inline void PauseJitWatch(JitWatch*, bool) {}
inline bool IsJitWatchExpired(const JitWatch*) { return false; }

#endif
