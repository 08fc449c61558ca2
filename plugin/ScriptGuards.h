// The guards of every script state: a time limit per host entry into a
// script (its start, each GetValue and CallChannel, and everything that
// entry causes in other states), a memory limit per state and one on all
// states together, and a C stack budget per thread. The plug-in reads
// TESSARK_LUA_TIME_LIMIT (seconds), TESSARK_LUA_MEMORY_LIMIT (MiB),
// TESSARK_LUA_TOTAL_MEMORY_LIMIT (MiB) and TESSARK_LUA_LOAD_LIMIT (MiB, of
// group files that scripts load) when it is loaded; hosts, tests and
// tools may set the limits here too. Any limit at 0 is none. How the guards
// work is told at the top of ScriptGuards.cpp.
#pragma once

// Lua's own types, declared as lua.h declares them, so that a host that
// only sets the limits needs no Lua headers.
struct lua_State;
struct lua_Debug;

#ifndef KEL_LUA_EXPORT
#define KEL_LUA_EXPORT __attribute__((visibility("default")))
#endif

struct ScriptGuardLimits {
    double timeLimitSeconds;  // per host entry into a script; default 10
    double memoryLimitMiB;    // per Lua state; default 0 (none)
    // All guarded states together (states started while it is set count
    // in it); default 0 (none). Last, so that code which sets the first two
    // by aggregate still compiles and gets none.
    double totalMemoryLimitMiB = 0;
    // The bytes of the group files that scripts' loads (k.LoadChannelGroup,
    // k.LoadChannelGroupDQ) hold in the engine; default 0 (none). Past it
    // the load fails with a load error naming the limit.
    double loadLimitMiB = 0;
};

// The limits that states started from now on get.
KEL_LUA_EXPORT ScriptGuardLimits GetScriptGuardLimits();
// Sets them for states started afterwards; a running state keeps its own
// time and memory limit. The total limit applies at once to every state
// that counts in it. A negative or non-finite value counts as 0 (none).
KEL_LUA_EXPORT void SetScriptGuardLimits(const ScriptGuardLimits& limits);

// --- for a debugger ---
// A debugger shares each state's one hook with the time guard and holds the
// time limit while it keeps a script stopped. Plain C names, so that a
// debugger can look them up in the loaded plug-in. All of them on the
// thread that runs the scripts, while no other thread enters them.

// A debugger's hook: a lua_Hook.
using ScriptDebugCallback = void (*)(lua_State* L, lua_Debug* ar);
// Called at a script error that ends an entry into the script, before the
// stack is unwound (the failing function at level 1 of `L`, the error value
// at the top). It must leave the stack as it found it and not raise.
using ScriptErrorCallback = void (*)(lua_State* L);

extern "C" {
// A debugger's hook on the state of `L`, beside the guard's own: the
// state's one hook gives `callback` the events of `mask` (LUA_MASKLINE,
// LUA_MASKCALL, LUA_MASKRET, LUA_MASKCOUNT: a count event every 4096
// instructions, and at every instruction while the guard stops the
// script) and keeps the guard working; its events stay while the guard
// stops the script. `callback` may raise a Lua
// error, as a hook may, when nothing with a destructor is alive in its
// frame. A null callback or a zero mask takes the debugger's hook away.
// Under Lua 5.1 a hook belongs to a Lua thread: the state's main thread
// and `L` get it at once, its other threads at their next count, and
// coroutines made afterwards take it from their creator. False for a state
// that is not guarded.
KEL_LUA_EXPORT bool SetScriptDebugHook(lua_State* L, ScriptDebugCallback callback, int mask);
// The hook and mask that every state started from now on gets before its
// script runs (none: no hook).
KEL_LUA_EXPORT void SetNewStateDebugHook(ScriptDebugCallback callback, int mask);
// The callback of script errors, for every state (none: no callback).
KEL_LUA_EXPORT void SetScriptErrorHook(ScriptErrorCallback callback);
// While a debugger holds the running script at a breakpoint: the running
// entries' deadline stands still between the two calls (on the calling
// thread), compiled code's watch too, so the wait does not count against
// the time limit. Calls nest; each Pause wants its Resume. Outside an
// entry they do nothing.
KEL_LUA_EXPORT void PauseScriptDeadline();
KEL_LUA_EXPORT void ResumeScriptDeadline();
// How many entries into a state run now on the calling thread (nested ones
// counted). The state is named by its key, the data of its allocator
// (lua_getallocf), which every thread of a state shares; a key of a state
// that has closed gives 0 (the key is never read).
KEL_LUA_EXPORT int GetScriptEntryDepth(const void* stateKey);
// Work that no hook reaches (a __gc finaliser, which Lua runs with hooks
// off) can keep a timed run going past its stop. When a run has gone on for
// twice its limit and one second more, the watchdog's thread calls
// `callback` once with the run's limit in seconds, its lock held: a host
// that can end the process (a command-line tool) does so there; the
// callback must not enter a script. None by default: the thread runs on.
typedef void (*ScriptOverrunCallback)(double limitSeconds);
KEL_LUA_EXPORT void SetScriptOverrunHook(ScriptOverrunCallback callback);
}
