// How the loading functions of the `k` table read their arguments: they do
// nothing on a missing argument instead of raising an error.
#pragma once

#include <cstdint>

#include "scriptlib/core/Binding.h"

// A string, or a number in its text form (converted in place); none for any
// other value or a missing argument (pushes 0).
inline const char* LenientText(lua_State* L, int arg) { return lua_tolstring(L, arg, nullptr); }

// A number, or a string that reads as one, truncated toward zero; the
// default for any other value or a missing argument (pushes 0).
inline int32_t LenientInt32(lua_State* L, int arg, int32_t fallback) {
    return lua_isnumber(L, arg) ? LuaNumberToInt32(lua_tonumber(L, arg)) : fallback;
}
