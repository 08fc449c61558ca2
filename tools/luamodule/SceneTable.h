// A scene given to the Lua module as a Lua table, with the keys and values
// of a scene file: read into the scene file's own text, for the tool's
// scene reader.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

namespace tessark {

// How deep the tables of a scene may nest (a scene file needs 5 levels).
inline constexpr int kSceneTableDepth = 16;
// Stack slots that SceneTableToToml needs; the caller reserves them first.
inline constexpr int kSceneTableStack = 2 * kSceneTableDepth + 4;

// Reads the table at `index` (absolute) into TOML text. A table with keys
// 1..n is an array, one with string keys a table; strings, numbers (whole
// ones as integers) and booleans are values. False with the reason (where
// in the table, and what) in `failure`, left empty when memory ran out.
// Calls only Lua functions that neither raise nor allocate, on a stack
// with kSceneTableStack slots reserved; pushes 0; never throws.
bool SceneTableToToml(lua_State* L, int index, std::string* text, std::string* failure) noexcept;

}  // namespace tessark
