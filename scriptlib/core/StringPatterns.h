// The string library's pattern functions, string.find, match, gmatch and
// gsub (and gfind, gmatch itself, where the backend has it): the results and
// errors of the backend's own functions, from a matcher of our own that
// compiles each pattern once (PatternProgram.h) and runs it without C
// recursion (PatternMachine.h). A pattern that nests deeper than the bound
// raises "pattern too complex" instead of overflowing the C stack.
#pragma once

extern "C" {
#include <lua.h>
}

// How deep the matcher may nest for one match attempt.
inline constexpr int kMaxPatternDepth = 200;

// A pattern can also backtrack for a very long time without nesting deep
// (string.rep("a*", 30) .. "b"), all inside one C function where no hook
// runs. The matcher calls this check every kPatternStepsPerCheck steps of a
// call, so the host can end it as it would end a script running too long
// (the check may raise a Lua error; pushes 0).
using PatternCheck = void (*)(lua_State* L);
inline constexpr int kPatternStepsPerCheck = 1 << 16;
// Sets the check for every state (none: nothing is called). Set it before
// the states that use it run.
void SetPatternCheck(PatternCheck check);

// Replaces the pattern functions of the loaded `string` module (the table
// that strings index) with these, on both backends: LuaJIT's own matcher has
// the depth bound but no check for a long backtrack. Pushes 0.
int Luaopen_StringPatterns(lua_State* L);

// The bounded functions themselves, for tests that compare them with the
// standard ones.
int StringPatterns_find(lua_State* L);
int StringPatterns_match(lua_State* L);
int StringPatterns_gmatch(lua_State* L);
int StringPatterns_gsub(lua_State* L);
