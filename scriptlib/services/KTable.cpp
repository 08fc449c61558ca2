// The `k` table: every module's list registered into one table.

#include "scriptlib/services/KTable.h"

#include <iterator>

#include "scriptlib/core/Binding.h"

namespace {

const luaL_Reg* const kModuleLists[] = {
    kEngineQueryFunctions,
    kImmediateLoadingFunctions,
    kQueuedLoadingFunctions,
    kTableFunctions,
};

int CountFunctions(const luaL_Reg* list) {
    int count = 0;
    while (list[count].name) ++count;
    return count;
}

}  // namespace

// Pushes 1: the `k` table (also the module "k").
int Luaopen_KLIB(lua_State* L) {
    int total = 0;
    for (const luaL_Reg* list : kModuleLists) total += CountFunctions(list);
    // The global made at its full size first; luaL_register then finds it
    // (and enters it as the module "k"), and each later list is added to it.
    /* stack: k -> (popped) */
    luaL_findtable(L, LUA_GLOBALSINDEX, "k", total);
    lua_pop(L, 1);
    luaL_register(L, "k", kModuleLists[0]);
    for (size_t i = 1; i < std::size(kModuleLists); ++i) luaL_register(L, nullptr, kModuleLists[i]);
    return 1;
}
