/* A Lua 5.1 C module for the require test of the command-line host. */
#include <lauxlib.h>
#include <lua.h>

/* twice(x) gives 2 * x. */
static int twice(lua_State* L) {
    lua_pushnumber(L, 2 * luaL_checknumber(L, 1));
    return 1;
}

static const luaL_Reg functions[] = {
    {"twice", twice},
    {NULL, NULL},
};

int luaopen_testcmod(lua_State* L) {
    luaL_register(L, "testcmod", functions);
    return 1;
}
