// Which Lua the build links: Lua 5.1 or LuaJIT (chosen with `make LUA=...`;
// the build defines TESSARK_LUAJIT for LuaJIT).
//
// Under Lua 5.1, built as C, a Lua error is a longjmp that skips C++ frames.
// Under LuaJIT on x86-64 a Lua error is an exception of LuaJIT's own (foreign)
// class that unwinds C++ frames like a C++ exception: `catch (...)` catches
// it. Code that a Lua error can pass through catches only the standard
// exceptions there and lets every other one go on to LuaJIT.
#pragma once

extern "C" {
#include <lua.h>
#ifdef TESSARK_LUAJIT
#include <luajit.h>
#endif
}

// The headers found must be those of the Lua the build was set up for.
#if defined(LUA_LJDIR) != defined(TESSARK_LUAJIT)
#error "LuaJIT headers without TESSARK_LUAJIT, or the other way round: link PkgConfig::LUA"
#endif

#ifdef TESSARK_LUAJIT
inline constexpr bool kLuaJit = true;
// "LuaJIT 2.1.0-beta3"
inline constexpr const char* kLuaBackendName = LUAJIT_VERSION;
#else
inline constexpr bool kLuaJit = false;
// "Lua 5.1.5"
inline constexpr const char* kLuaBackendName = LUA_RELEASE;
#endif
