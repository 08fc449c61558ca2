// Reading and writing a Lua state's globals from a test. Each leaves the
// stack as it found it.
#pragma once

#include <cstdio>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace test_support {

// A global as text: a string or a number as lua_tolstring gives it, any
// other value as "<type name>".
inline std::string GlobalText(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    std::string out = text ? std::string(text, length) : std::string("<") + luaL_typename(L, -1) + ">";
    lua_pop(L, 1);
    return out;
}

// A global as lua_tonumber gives it (0 for a value that is no number).
inline double GlobalNumber(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
}

// A global as lua_toboolean gives it.
inline bool GlobalBoolean(lua_State* L, const char* name) {
    lua_getglobal(L, name);
    const bool value = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return value;
}

inline void SetGlobalString(lua_State* L, const char* name, const std::string& value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

// Runs a chunk and gives its results joined by commas ("" for none; numbers
// as "%.9g", strings as they are, anything else by its type name), or
// "error: " and the message. `failedStack` is set when the stack is not
// as it was afterwards.
inline std::string RunChunkIn(lua_State* L, const std::string& chunk, bool& failedStack) {
    const int top = lua_gettop(L);
    std::string out;
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "=test") != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        out = std::string("error: ") + (message ? message : "(no text)");
    } else {
        for (int i = top + 1; i <= lua_gettop(L); ++i) {
            if (i > top + 1) out += ",";
            if (lua_type(L, i) == LUA_TNUMBER) {
                char text[40];
                std::snprintf(text, sizeof text, "%.9g", lua_tonumber(L, i));
                out += text;
            } else if (lua_type(L, i) == LUA_TSTRING) {
                out += lua_tostring(L, i);
            } else {
                out += lua_typename(L, lua_type(L, i));
            }
        }
    }
    lua_settop(L, top);
    failedStack = lua_gettop(L) != top;
    return out;
}

}  // namespace test_support
