// What the fuzz targets take from their script channels' states: every way
// out to the machine (files, processes, modules loaded from disk, the debug
// library), so that no input can touch anything outside the run.
#pragma once

extern "C" {
#include <lua.h>
}

namespace fuzzing {

// Clears the globals that reach the machine. Pushes 0.
inline void HideMachineAccess(lua_State* L) {
    for (const char* name : {"io", "os", "package", "debug", "require", "dofile", "loadfile", "module"}) {
        lua_pushnil(L);
        lua_setglobal(L, name);
    }
}

}  // namespace fuzzing
