// The Lua files that the scripts' states load (require, dofile, loadfile),
// for `tessark run --watch`, which reloads the channels that loaded a file
// when it changes. Lua loads every such file through luaL_loadfile (and
// LuaJIT's luaL_loadfilex); the tool defines both, notes the file and the
// state, and hands over to Lua's own. What a script sees is unchanged.
#pragma once

#include <string>
#include <vector>

struct lua_State;

namespace tessark {

struct LoadedFile {
    const void* state;   // the loading state's registry, shared by its coroutines
    std::string path;    // as given to Lua
};

// From now on, files loaded are noted (until then nothing is kept).
void NoteLoadedFiles();
// The files loaded since the last call, in order.
std::vector<LoadedFile> TakeLoadedFiles();
// What LoadedFile::state is for the state and its coroutines.
const void* LoadedFileState(lua_State* L);

}  // namespace tessark
