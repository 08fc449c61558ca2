// The debugger's share of a script state's hook, and the pause of the time
// limit while a debugger holds a script stopped.
//
// Lua 5.1 allows one hook per Lua thread. The time guard's hook
// (ScriptGuards.cpp) is that one hook: it runs the guard's check on count
// events and hands the events a debugger asked for to the debugger's
// callback of the state. Setting a debugger callback keeps the guard's
// count; removing it leaves the guard's hook as it was.
#pragma once

extern "C" {
#include <lua.h>
}

#ifndef KEL_LUA_EXPORT
#define KEL_LUA_EXPORT __attribute__((visibility("default")))
#endif

// Called from the state's hook with the event (ar->event) and the thread it
// happened on. It may raise a Lua error (as a hook may) only when no C++
// object with a destructor is alive in its frame.
using ScriptDebugCallback = void (*)(lua_State* L, lua_Debug* ar);
// Called at a script error that ends an entry into the script, before the
// stack is unwound (the failing function is at level 1 of `L`, the error
// value at the top). It must leave the stack as it found it and not raise.
using ScriptErrorCallback = void (*)(lua_State* L);

extern "C" {
// The debugger callback of the state that `L` belongs to, for the events in
// `mask` (LUA_MASKCALL, LUA_MASKRET, LUA_MASKLINE, LUA_MASKCOUNT: the count
// events are the guard's, every 4096 instructions, or every instruction
// once an entry is past its deadline). Applied to thread `L` at once; the
// state's other threads take it at their next count event. No callback or
// mask 0: the debugger lets the state go.
KEL_LUA_EXPORT void SetScriptDebugHook(lua_State* L, ScriptDebugCallback callback, int mask);
// The debugger callback and mask that every state started from now on gets
// before its script runs (none: no callback).
KEL_LUA_EXPORT void SetNewStateDebugHook(ScriptDebugCallback callback, int mask);
// The callback of script errors, for every state (none: no callback).
KEL_LUA_EXPORT void SetScriptErrorHook(ScriptErrorCallback callback);
// Suspends the deadline of every running entry into a script (nested pauses
// count): the time until ResumeScriptDeadline is not counted against the
// time limit. On the thread that runs the scripts.
KEL_LUA_EXPORT void PauseScriptDeadline();
KEL_LUA_EXPORT void ResumeScriptDeadline();
// How many entries into the state run now (nested ones counted), 0 for a
// state that is not open. The state is named by its key, the data of its
// allocator (lua_getallocf), which every thread of a state shares and
// which stays safe to ask about after the state has closed.
KEL_LUA_EXPORT int GetScriptEntryDepth(const void* stateKey);
}

// --- the plug-in's side, for the guard ---
struct StateGuard;

// The debugger's mask of the state (0 without a debugger). Cheap without one.
int ScriptDebugMask(lua_State* L);
// Hands the event to the state's debugger callback when its mask asks for it.
void CallScriptDebugHook(lua_State* L, lua_Debug* ar);
// Whether the running entries' deadlines are suspended now.
bool ScriptDeadlinePaused();
// A guarded state was made / is being closed.
void NoteGuardedStateOpened(lua_State* L, StateGuard* guard);
void NoteGuardedStateClosed(StateGuard* guard);
// At a script error, from the entries' message handler.
void CallScriptErrorHook(lua_State* L);

// ScriptGuards.cpp: sets the state's one hook on thread `L` again, with the
// guard's count and the debugger's mask.
void ReinstallStateHook(lua_State* L);
