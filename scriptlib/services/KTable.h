// The `k` table: the script library's general services. Each module that
// adds functions to it ends with its own list; Luaopen_KLIB registers the
// lists into the one table, in this order. Adding a function to `k` is a row
// in its module's list.
#pragma once

extern "C" {
#include <lauxlib.h>
}

extern const luaL_Reg kEngineQueryFunctions[];       // services/EngineQueries.cpp
extern const luaL_Reg kImmediateLoadingFunctions[];  // services/ImmediateLoading.cpp
extern const luaL_Reg kQueuedLoadingFunctions[];     // services/QueuedLoading.cpp
extern const luaL_Reg kTableFunctions[];             // tables/TableObjects.cpp
