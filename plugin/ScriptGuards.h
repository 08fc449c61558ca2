// The guards of every script state: a time limit per entry into the script
// (its start, each GetValue and CallChannel) and a memory limit per state.
// The plug-in reads TESSARK_LUA_TIME_LIMIT (seconds) and
// TESSARK_LUA_MEMORY_LIMIT (MiB) when it is loaded; hosts, tests and tools
// may set the limits here too. Either limit at 0 is none.
#pragma once

#ifndef KEL_LUA_EXPORT
#define KEL_LUA_EXPORT __attribute__((visibility("default")))
#endif

struct ScriptGuardLimits {
    double timeLimitSeconds;  // per entry into a script; default 10
    double memoryLimitMiB;    // per Lua state; default 0 (none)
};

// The limits that states started from now on get.
KEL_LUA_EXPORT ScriptGuardLimits GetScriptGuardLimits();
// Sets them for states started afterwards; a running state keeps its own.
// A negative or non-finite value counts as 0 (none).
KEL_LUA_EXPORT void SetScriptGuardLimits(const ScriptGuardLimits& limits);
