// How the loading functions of the `k` table read their arguments: they do
// nothing on a missing argument instead of raising an error.
#pragma once

#include <cstdint>

#include "scriptlib/core/Binding.h"

// A string, or a number in its text form (converted in place); none for any
// other value or a missing argument (pushes 0).
inline const char* LenientText(lua_State* L, int arg) { return lua_tolstring(L, arg, nullptr); }

// Optional numbers are read with OptInt32 (Binding.h).
