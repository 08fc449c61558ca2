/* A Lua C module as third parties build them: it calls Lua's API but is
   not linked to Lua, so it needs Lua's symbols in the global scope. */
#include <lua.h>

static int probe_answer(lua_State* L) {
    lua_pushnumber(L, 42);
    return 1;
}

__attribute__((visibility("default"))) int luaopen_tessark_probe(lua_State* L) {
    lua_createtable(L, 0, 1);
    lua_pushcfunction(L, probe_answer);
    lua_setfield(L, -2, "answer");
    return 1;
}
