// Noting the files Lua loads, before Lua's own luaL_loadfile loads them.
#include "tools/tessark/LoadedFiles.h"

#include <dlfcn.h>

#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

namespace tessark {

namespace {

bool noting = false;
std::vector<LoadedFile>& Noted() {
    static std::vector<LoadedFile> files;
    return files;
}

// Called on Lua's side, where no C++ exception may leave: a file that
// cannot be noted for want of memory is not watched.
void Note(lua_State* L, const char* path) noexcept {
    if (!noting || !path) return;
    try {
        Noted().push_back(LoadedFile{LoadedFileState(L), path});
    } catch (const std::bad_alloc&) {
    }
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void NoteLoadedFiles() { noting = true; }

std::vector<LoadedFile> TakeLoadedFiles() {
    std::vector<LoadedFile> files;
    files.swap(Noted());
    return files;
}

const void* LoadedFileState(lua_State* L) {
    // The registry is one table for a state and all its threads. Pushing
    // a value that is there already asks Lua for no memory.
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    const void* registry = lua_topointer(L, -1);
    lua_pop(L, 1);
    return registry;
}

}  // namespace tessark

// Lua's own loaders, found after this executable in the search order.
extern "C" int luaL_loadfile(lua_State* L, const char* filename) {
    using Loader = int (*)(lua_State*, const char*);
    static const Loader next = tessark::Next<Loader>("luaL_loadfile");
    tessark::Note(L, filename);
    return next(L, filename);
}

// LuaJIT's loadfile and dofile take this one.
extern "C" int luaL_loadfilex(lua_State* L, const char* filename, const char* mode) {
    using Loader = int (*)(lua_State*, const char*, const char*);
    static const Loader next = tessark::Next<Loader>("luaL_loadfilex");
    tessark::Note(L, filename);
    return next(L, filename, mode);
}
