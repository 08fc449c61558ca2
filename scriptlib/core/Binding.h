// The binding framework: the owner entry, channel and channel-group objects,
// and the helpers every library function uses.
//
// Lua here is built as C: a Lua error longjmps and skips C++ destructors.
// Library functions check all arguments first, make C++ objects with
// destructors only after that, and raise their own errors only once those
// objects are gone.
//
// What every script function of the library does (each function's own
// contract stands above it, "name (arguments)" then what it gives):
// - Finders give nil. A look-up that finds nothing (a child, a public
//   channel, a group, a table, a column) returns no results and is no
//   error; only channelGroup.GetGroup also shows a message to the host.
// - No owner (the main chunk's first run, a state whose owner entry a
//   script replaced, a channel made while no engine existed): finders and
//   k functions (but k.GetIsTransGamingOnMac) return nothing and do
//   nothing; methods see their object as one whose channel is gone.
// - A channel object whose channel is gone (its group removed, its place
//   empty): GetValue, GetText, GetWText and CallChannel raise their "...
//   channel was NULL" error; SetValue, SetText, SetWText, SetName and
//   SetPublic return quietly, as do the k loaders and
//   GetChannelOfSameTypeInGroup. A channel of the wrong kind raises "...
//   was not a value channel" / "... not a text channel" (the four text
//   methods share GetText's texts). These errors are exactly their text,
//   with no position.
// - Argument errors are Lua's standard ones (luaL_check*): an object
//   argument names its metatable ("Tessark.channel expected, got number"),
//   a method on a wrong self gives "calling 'f' on bad self". The library
//   adds none of its own. The k loaders read texts and numbers leniently
//   (LenientArguments.h): a missing or odd one makes them do nothing.
// - The order of checks decides which error a script sees: the owner is
//   looked up first (it never raises); then the arguments are read in
//   order, a method's object (argument 1) first, so a wrong second argument
//   is reported even for an object whose channel is gone; then objects are
//   resolved; library errors come last. channel.GetChild and the k
//   functions that need an owner return before reading any argument when
//   there is none.
//
// A new script function, step by step:
// 1. Read and check every argument first (luaL_check*, CheckInt32,
//    OptInt32, ResolveChannel, the lenient readers).
// 2. Hand host work that needs an object with a destructor (FilePathFind,
//    OrvFileLoader, SmartChannel, std::string) to a plain noexcept helper
//    that owns it and returns before the function goes on.
// 3. Raise (RaiseLibraryError) only when no such object is alive.
// 4. Register it through LuaBoundary<f> in its module's luaL_Reg list at
//    the module's end (a k function: the module's list named in
//    services/KTable.h), with its contract above it.
// 5. Add a row to the module's case table in its test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "host/EngineInterface.h"
#include "scriptlib/core/LuaBackend.h"

class Kel_Lua;
class Orv_Channel;
class Orv_ChannelGroup;

// Metatable names.
inline constexpr const char* kChannelMeta = "Tessark.channel";
inline constexpr const char* kChannelGroupMeta = "Tessark.channelGroup";
inline constexpr const char* kTableMeta = "Tessark.table";
inline constexpr const char* kColumnMeta = "Tessark.column";
inline constexpr const char* kRowMeta = "Tessark.row";

struct LuaChannelRef {
    int32_t groupIndex;
    int32_t channelIndex;
};
struct LuaChannelGroupRef {
    int32_t groupIndex;
};

// Writes the owner entry (pushes 0): the channel as a light userdata under a
// private registry key that no Lua mechanism uses, and the same owner in the
// state's record. Written after the main chunk's first run. May raise a
// memory error. A state that was not made guarded has no record, and its
// library finds no owner.
void SetOwnerEntry(lua_State* L, Kel_Lua* owner);
// The owning script channel, or none before the entry is written, when a
// script has put anything else under its key, or when the channel has no
// engine interface (pushes 0).
Kel_Lua* GetOwnerChannel(lua_State* L);

// After the standard libraries: debug.getregistry gives the registry as
// ever and also notes in the state's record that a script has had it, so
// that until then the owner is taken from the record without reading its
// entry. Runs protected; may raise a memory error (pushes 0).
void WatchRegistryHandout(lua_State* L);

// Converts a Lua number to a signed 32-bit integer by truncation toward
// zero; NaN gives 0, values beyond the range clamp to its ends.
int32_t LuaNumberToInt32(lua_Number n);
// luaL_checknumber, then LuaNumberToInt32 (pushes 0).
int32_t CheckInt32(lua_State* L, int arg);
// An optional integer: a number, or a string that reads as one, through
// LuaNumberToInt32; `fallback` for any other value or a missing argument
// (pushes 0).
int32_t OptInt32(lua_State* L, int arg, int32_t fallback);

// Pushes 1 channel object for a channel that belongs to a group; pushes 0
// for none or a channel without a group. Gives the count pushed.
int PushChannel(lua_State* L, Orv_Channel* channel);
// luaL_checkudata, and the same standard argument error for a userdata that
// carries the metatable but is smaller than the record (a script can put any
// metatable on a userdata through the debug library), so no record is ever
// read past its block's end. Gives the block; pushes 0.
void* CheckObjectRecord(lua_State* L, int arg, const char* metatableName, size_t recordSize);
// A method's first two steps with one look-up of the owner entry: the
// owner as GetOwnerChannel gives it, then the record at `arg` (a positive
// index) as CheckObjectRecord checks it, which raises its argument error with
// or without an owner. Pushes 0.
struct OwnedRecord {
    Kel_Lua* owner;
    void* block;
};
OwnedRecord CheckOwnedRecord(lua_State* L, int arg, const char* metatableName, size_t recordSize);
// Its counterpart: pushes 1, a new userdata of `recordSize` bytes that
// carries the metatable, and gives its block for the caller to fill.
void* NewObjectRecord(lua_State* L, const char* metatableName, size_t recordSize);
// The channel object at `arg`, or raises the standard argument error (pushes 0).
LuaChannelRef* CheckChannel(lua_State* L, int arg);
// The live channel for the channel object at `arg`, or none (no owner, no
// group, empty position). Raises the argument error for a wrong value
// (pushes 0).
Orv_Channel* ResolveChannel(lua_State* L, int arg);
// The same with the channel's family, in one call to the engine (pushes 0).
LiveChannelAt ResolveChannelAndFamily(lua_State* L, int arg);
// Pushes 1 channel-group object.
void PushChannelGroup(lua_State* L, Orv_ChannelGroup* group);
// The channel-group object at argument 1, or raises the argument error
// (pushes 0).
LuaChannelGroupRef* CheckChannelGroup(lua_State* L);

// Installs an object kind: its metatable (the registry holds it under its
// name, as luaL_newmetatable writes it; a kind installed before keeps its
// own), made its own __index and holding `methods` from the start, at its
// full size, before any object of the kind exists; for one of the library's
// kinds the state's record notes it, for the quick check of objects. Leaves
// it on the stack (pushes 1).
void NewObjectMetatable(lua_State* L, const char* name, const luaL_Reg* methods);
// Raises a library error whose value is exactly `message`, no position
// (pushes 1, the message, then never returns).
// Call only when no C++ object with a destructor is alive in the frame.
[[noreturn]] void RaiseLibraryError(lua_State* L, const char* message);

// Wraps a library function so that no C++ exception thrown by the host
// leaves it into Lua's C frames: a std::bad_alloc becomes Lua's own
// "not enough memory", anything else "unexpected failure in a library
// function", raised once the exception is gone. Lua errors pass through
// untouched (the try block holds no object with a destructor). Register
// functions as LuaBoundary<f>.
//
// Under LuaJIT a Lua error is itself an exception, of a class foreign to
// C++, that unwinds through here: `catch (...)` would swallow it, so only
// the standard exceptions are caught. Any other goes on to LuaJIT, which
// unwinds it safely and turns it into the Lua error "C++ exception" at the
// nearest protected call.
template <lua_CFunction F>
int LuaBoundary(lua_State* L) {
    const char* failure = nullptr;
    int results = 0;
    try {
        results = F(L);
    } catch (const std::bad_alloc&) {
        failure = "not enough memory";
#ifdef TESSARK_LUAJIT
    } catch (const std::exception&) {
#else
    } catch (...) {
#endif
        failure = "unexpected failure in a library function";
    }
    if (failure) RaiseLibraryError(L, failure);
    return results;
}

// The installation steps, each at the end of its module. Each leaves what
// it made on the stack: a metatable, and for a library table that table.
int Luaopen_ChannelLIB(lua_State* L);       // scriptlib/channels/ChannelLib.cpp
int Luaopen_KLIB(lua_State* L);             // scriptlib/services/KTable.cpp
int Luaopen_ChannelGroupLIB(lua_State* L);  // scriptlib/channels/ChannelGroupLib.cpp
int Luaopen_TableLIB(lua_State* L);         // scriptlib/tables/TableObjects.cpp
int Luaopen_ColumnLIB(lua_State* L);        // scriptlib/tables/ColumnObjects.cpp
int Luaopen_RowLIB(lua_State* L);           // scriptlib/tables/RowObjects.cpp

// The order in which Kel_Lua::Luaopen_TessarkLIB runs them: the one place
// where it is written. What they leave on the stack, bottom to top: channel
// metatable, `channel`, `k`, channel-group metatable, `channelGroup`, table,
// column and row metatables.
inline constexpr lua_CFunction kLibraryInstallation[] = {
    Luaopen_ChannelLIB, Luaopen_KLIB, Luaopen_ChannelGroupLIB, Luaopen_TableLIB, Luaopen_ColumnLIB, Luaopen_RowLIB,
};
