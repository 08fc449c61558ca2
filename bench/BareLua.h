// The floors' own binding: the least a C binding does for the same calls as
// the script library, on a bare Lua state. `channel.GetChild(i)` makes a full
// userdata with a metatable; its methods check it (with luaL_checkudata, or
// in the other flavours by the identity of its metatable) and read or write
// a field. `k.GetTable(name):GetColumn(name)` gives a column
// whose GetContent/SetContent check the row and read or write a float of a
// plain array. Scripts run unchanged on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" {
#include <lua.h>
}

class EngineInterface;

namespace bench {

// What the bare objects stand for.
struct BareHost {
    float value = 1.5f;       // channel 0's value
    char text[256] = "";      // channel 1's text, `textLength` bytes
    size_t textLength = 0;
    std::vector<float> cells; // the column's numbers, by row
    // The state's own allocator, which the floor's allocator calls: the
    // host is the allocator's data, found from the state with lua_getallocf.
    lua_Alloc innerAlloc = nullptr;
    void* innerData = nullptr;
    const void* channelMeta = nullptr;  // the identity flavours' metatable
    // The engine flavour: the engine and the position of the value channel.
    EngineInterface* engine = nullptr;
    int32_t groupIndex = -1;
    int32_t channelIndex = -1;
};

// How the channel methods check their object and find their value.
enum class BareFlavour {
    CheckUdata,         // luaL_checkudata, then the value in the block
    Identity,           // lua_getmetatable and a compare, then the value in the block
    IdentityAndEngine,  // the same check, then the engine's look-up of the channel and its family
};

// A state with the standard libraries and the bare library, `script` run.
// None when the script does not start (the message goes to stderr).
lua_State* NewBareState(const char* script, BareHost* host, BareFlavour flavour = BareFlavour::CheckUdata);

// The script library's shape with the bare C API: the same five metatables
// (luaL_newmetatable, each its own __index, the same method names) and the
// `channel`, `channelGroup` and `k` tables with the same function names,
// every function one C stub. What a state pays for what the library must
// install, before any work (pushes 0).
void OpenBareLibraryShape(lua_State* L);

// Closes a state NewBareState made, its own allocator put back first (LuaJIT
// frees its memory only for a state closed with its own allocator).
void CloseBareState(lua_State* L);

// A value request on a bare state: lua_getfield of the global GetValue by
// name, lua_pcall for one result, lua_tonumber, the stack as before.
float BareGetValue(lua_State* L);
// The same for CallChannel.
void BareCallChannel(lua_State* L);

}  // namespace bench
