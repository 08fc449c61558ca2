// The string library's pattern functions with a bound on the matcher's
// recursion: string.find, match, gmatch and gsub (and gfind where it
// exists) give Lua 5.1's results, and a pattern that would nest deeper
// than the bound raises "pattern too complex" instead of overflowing the
// C stack.
#pragma once

extern "C" {
#include <lua.h>
}

// How deep the matcher may nest for one match attempt.
inline constexpr int kMaxPatternDepth = 200;

// Replaces the pattern functions of the loaded `string` module (the table
// that strings index) with the bounded ones. Under LuaJIT, whose own
// matcher already has such a bound, it leaves the module as it is.
// Pushes 0.
int Luaopen_StringPatterns(lua_State* L);

// The bounded functions themselves, for tests that compare them with the
// standard ones.
int StringPatterns_find(lua_State* L);
int StringPatterns_match(lua_State* L);
int StringPatterns_gmatch(lua_State* L);
int StringPatterns_gsub(lua_State* L);
