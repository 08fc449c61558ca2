// The guards of every script state: a time limit per host entry into a
// script (its start, each GetValue and CallChannel, and everything that
// entry causes in other states), a memory limit per state and one on all
// states together, and a C stack budget per thread. The plug-in reads
// TESSARK_LUA_TIME_LIMIT (seconds), TESSARK_LUA_MEMORY_LIMIT (MiB) and
// TESSARK_LUA_TOTAL_MEMORY_LIMIT (MiB) when it is loaded; hosts, tests and
// tools may set the limits here too. Any limit at 0 is none. How the guards
// work is told at the top of ScriptGuards.cpp.
#pragma once

extern "C" {
#include <lua.h>
}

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
};

// The limits that states started from now on get.
KEL_LUA_EXPORT ScriptGuardLimits GetScriptGuardLimits();
// Sets them for states started afterwards; a running state keeps its own
// time and memory limit. The total limit applies at once to every state
// that counts in it. A negative or non-finite value counts as 0 (none).
KEL_LUA_EXPORT void SetScriptGuardLimits(const ScriptGuardLimits& limits);

// A debugger's hook on one state, beside the guard's own: the state has one
// hook, which gives `callback` the events of `mask` (LUA_MASKLINE,
// LUA_MASKCALL, LUA_MASKRET; a count is the guard's) and keeps the time
// guard working. A null callback or a zero mask takes the debugger's hook
// away. Under Lua 5.1 a hook belongs to a Lua thread: the state's main
// thread gets it, and coroutines made afterwards take it from their
// creator. Call it on the thread that runs the state, while no other
// thread enters it. False for a state that is not guarded.
KEL_LUA_EXPORT bool SetScriptDebugHook(lua_State* L, lua_Hook callback, int mask);
// While a debugger holds the running script at a breakpoint: the running
// entry's deadline stands still between the two calls (on the calling
// thread), so the wait does not count against the time limit. Calls nest;
// each Pause wants its Resume. Outside an entry they do nothing.
KEL_LUA_EXPORT void PauseScriptDeadline();
KEL_LUA_EXPORT void ResumeScriptDeadline();
