// The floors' own binding: the least a C binding does for the same calls as
// the script library, on a bare Lua state. `channel.GetChild(i)` makes a full
// userdata with a metatable; its methods check it with luaL_checkudata and
// read or write a field. `k.GetTable(name):GetColumn(name)` gives a column
// whose GetContent/SetContent check the row and read or write a float of a
// plain array. Scripts run unchanged on both sides.
#pragma once

#include <cstddef>
#include <vector>

struct lua_State;

namespace bench {

// What the bare objects stand for.
struct BareHost {
    float value = 1.5f;       // channel 0's value
    char text[256] = "";      // channel 1's text, `textLength` bytes
    size_t textLength = 0;
    std::vector<float> cells; // the column's numbers, by row
};

// A state with the standard libraries and the bare library, `script` run.
// None when the script does not start (the message goes to stderr).
lua_State* NewBareState(const char* script, BareHost* host);

// The script library's shape with the bare C API: the same five metatables
// (luaL_newmetatable, each its own __index, the same method names) and the
// `channel`, `channelGroup` and `k` tables with the same function names,
// every function one C stub. What a state pays for what the library must
// install, before any work (pushes 0).
void OpenBareLibraryShape(lua_State* L);

// A value request on a bare state: the global GetValue looked up by name and
// called for one result, the number converted to float, the stack as before.
float BareGetValue(lua_State* L);
// The same for CallChannel.
void BareCallChannel(lua_State* L);

}  // namespace bench
