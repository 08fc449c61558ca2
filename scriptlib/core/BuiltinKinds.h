// Under LuaJIT, the kind of library function that its own functions carry
// and ours take over when they replace them.
//
// LuaJIT keeps in every function object a small number, the kind: one for a
// Lua function, one for any C function made with lua_pushcclosure, and one
// of its own for each of its library functions. Scripts see it: tostring
// gives "function: builtin#<kind>" for a library function (the address for
// any other), and so do tracebacks. Its compiler goes by it too: a call from
// compiled code is checked against the very closure it was compiled for,
// except for gmatch's iterators, which are checked by kind (each gmatch
// gives a new one); and a plain string.find is compiled inline.
//
// So that our pattern functions look and compile as the interpreter's own,
// each (but find) may take the kind of the function it replaces, and every gmatch
// iterator the kind of the interpreter's iterator. The C API has no call for
// it: the kinds and the byte that holds them are learned from the
// interpreter's own functions before they are replaced, and only where they
// prove themselves (each kind found at one offset in all five objects, the
// very number their tostring gives, distinct from the kind of a C closure
// of ours). Where that fails, and always under Lua 5.1, nothing is marked.
//
// Compiled code still runs ours for every call, through the interpreter.
// string.find is left unmarked (Luaopen_StringPatterns): marked, compiled
// code would run LuaJIT's own plain search in its place, which no time limit
// reaches. Nothing here raises a Lua error.
#pragma once

extern "C" {
#include <lua.h>
}

enum class BuiltinKind { Find, Match, Gmatch, Gsub, GmatchIterator };
inline constexpr int kBuiltinKinds = 5;

// Learns the kinds from the interpreter's own find, match, gmatch and gsub,
// still in the string table at `stringIndex` (an absolute index), and from
// an iterator that its gmatch makes. Gives whether they proved themselves
// (now or in an earlier state: what one state learns holds for every state
// of the process, which has one LuaJIT). Pushes 0.
bool LearnBuiltinKinds(lua_State* L, int stringIndex);

// Gives the C closure at the top of the stack, made by the caller with
// lua_pushcclosure, the kind `kind` where the kinds were learned. Pushes 0.
void MarkAsBuiltin(lua_State* L, BuiltinKind kind);
