// The binding framework: the owner entry, channel and channel-group
// objects, and the helpers that every library function uses.

#include "scriptlib/core/Binding.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "host/EngineHelpers.h"
#include "host/EngineInterface.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"

namespace {

// The owner entry's registry key: a negative number. luaL_ref hands out
// only positive keys (its free list lives under key 0) and Lua keeps
// nothing under number keys of its own, so no Lua mechanism uses it; and
// lua_rawgeti reads it in one call with no key to push, which every method
// pays once per call.
constexpr int kOwnerSlot = -0x2F4B3A61;

// The object kinds whose metatables the owner entry remembers, in the order
// of OwnerCell::metatables.
const char* const kRememberedKinds[] = {kChannelMeta, kChannelGroupMeta, kTableMeta, kColumnMeta, kRowMeta};
constexpr int kRememberedKindCount = sizeof kRememberedKinds / sizeof kRememberedKinds[0];

// The place of a kind in kRememberedKinds, or -1. By address first (the
// library passes these constants); a name given through another address is
// compared as text.
int RememberedKind(const char* name) {
    for (int kind = 0; kind < kRememberedKindCount; ++kind)
        if (kRememberedKinds[kind] == name) return kind;
    for (int kind = 0; kind < kRememberedKindCount; ++kind)
        if (std::strcmp(kRememberedKinds[kind], name) == 0) return kind;
    return -1;
}

// The owner entry's value: a full userdata that only SetOwnerEntry makes.
// A script reaches the registry through the debug library and can put any
// value of its state under the key, light userdata and userdata made by
// other code included, but it can neither write the bytes of a userdata
// nor read them; so a block of this size that carries the process's seal
// was made here, and its owner pointer can be trusted. Anything else under
// the key is no owner.
struct OwnerCell {
    uint64_t seal;
    Kel_Lua* owner;
    // Each kind's metatable as the entry was written (its identity, for the
    // quick check of objects; the cell's environment holds the tables, so
    // that they stay while the cell does). None for a kind not yet made.
    const void* metatables[kRememberedKindCount];
};

// The seal of the owner entry. Chosen once per process, so no script can
// know it in advance.
uint64_t MakeSeal() noexcept {
    uint64_t seal = 0;
    try {
        std::random_device source;
        seal = (uint64_t{source()} << 32) ^ source();
    } catch (...) {
    }
    // Mixed with an address and the clock in case the device gives nothing.
    seal ^= reinterpret_cast<uintptr_t>(&kRememberedKinds) * 0x9E3779B97F4A7C15ull;
    seal ^= static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return seal;
}
const uint64_t cellSeal = MakeSeal();

// Passes a channel through the engine's SmartChannel, which gives none for a
// channel that is no longer alive. The channel has just been taken from its
// group by position, so its handle can be read and the engine asked by
// handle: once, with no lock. Kept out of line so that the SmartChannel
// (which has a destructor) never lives in a frame that a Lua error can leave.
[[gnu::noinline]] Orv_Channel* CheckAliveThroughEngine(Orv_Channel* channel) noexcept {
    try {
        SmartChannel smart;
        if (!channel) return nullptr;
        return smart.SetChannel(channel->GetChannelHandle()) ? channel : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// Each object kind's metatable is also kept in the registry under its name's
// address (a light userdata key), so that making and checking objects needs
// no look-up by a text, which Lua would hash anew at every call. Pushes 1:
// the metatable, or nil before it is made.
void PushCachedMetatable(lua_State* L, const char* metatableName) {
    /* stack: key -> metatable or nil */
    lua_pushlightuserdata(L, const_cast<char*>(metatableName));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Stores the metatable at the stack top as the cached one for its name (pushes 0).
void CacheMetatable(lua_State* L, const char* metatableName) {
    /* stack: metatable, key, metatable -> metatable */
    lua_pushlightuserdata(L, const_cast<char*>(metatableName));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

}  // namespace

void SetOwnerEntry(lua_State* L, Kel_Lua* owner) {
    auto* cell = static_cast<OwnerCell*>(lua_newuserdata(L, sizeof(OwnerCell)));
    cell->seal = cellSeal;
    cell->owner = owner;
    for (const void*& metatable : cell->metatables) metatable = nullptr;
    /* stack: cell, metatables[, metatable] -> cell -> (stored) */
    lua_createtable(L, kRememberedKindCount, 0);
    for (int kind = 0; kind < kRememberedKindCount; ++kind) {
        luaL_getmetatable(L, kRememberedKinds[kind]);
        if (lua_istable(L, -1)) {
            cell->metatables[kind] = lua_topointer(L, -1);
            lua_rawseti(L, -2, kind + 1);
        } else {
            lua_pop(L, 1);
        }
    }
    lua_setfenv(L, -2);
    lua_rawseti(L, LUA_REGISTRYINDEX, kOwnerSlot);
}

namespace {

// Pushes 1, the value under the owner entry's key; gives the entry if the
// library wrote it, else none. The registry keeps the cell alive after the
// value is popped.
const OwnerCell* PushOwnerEntry(lua_State* L) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, kOwnerSlot);
    // A block first: only userdata have one, so lua_objlen never turns a
    // number on the stack into a string (which asks for memory). A light
    // userdata has a length of 0.
    auto* cell = static_cast<const OwnerCell*>(lua_touserdata(L, -1));
    if (cell && (lua_objlen(L, -1) != sizeof(OwnerCell) || cell->seal != cellSeal)) cell = nullptr;
    return cell;
}

// The owner the cell names; a channel made while no engine existed has
// nothing to work on, and the library treats it as having no owner.
Kel_Lua* OwnerOf(const OwnerCell* cell) {
    Kel_Lua* owner = cell ? cell->owner : nullptr;
    return owner && owner->GetEngineInterface() ? owner : nullptr;
}

}  // namespace

Kel_Lua* GetOwnerChannel(lua_State* L) {
    const OwnerCell* cell = PushOwnerEntry(L);
    lua_pop(L, 1);
    return OwnerOf(cell);
}

int32_t LuaNumberToInt32(lua_Number n) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    if (std::isnan(n)) return 0;
    // Compared before the cast: casting a value outside the range is undefined.
    if (n >= static_cast<lua_Number>(kMax)) return kMax;
    if (n <= static_cast<lua_Number>(kMin)) return kMin;
    return static_cast<int32_t>(n);  // truncates toward zero
}

int32_t CheckInt32(lua_State* L, int arg) { return LuaNumberToInt32(luaL_checknumber(L, arg)); }

int32_t OptInt32(lua_State* L, int arg, int32_t fallback) {
    // One call for a number; 0 may also stand for "no number".
    const lua_Number n = lua_tonumber(L, arg);
    if (n == 0 && !lua_isnumber(L, arg)) return fallback;
    return LuaNumberToInt32(n);
}

int PushChannel(lua_State* L, Orv_Channel* channel) {
    if (!channel) return 0;
    Orv_ChannelGroup* group = channel->GetChannelGroup();
    if (!group) return 0;
    auto* ref = static_cast<LuaChannelRef*>(NewObjectRecord(L, kChannelMeta, sizeof(LuaChannelRef)));
    ref->groupIndex = group->GetGroupIndex();
    ref->channelIndex = channel->GetChannelIDIndexNr();
    return 1;
}

void* NewObjectRecord(lua_State* L, const char* metatableName, size_t recordSize) {
    /* stack: ud, metatable -> ud */
    void* block = lua_newuserdata(L, recordSize);
    PushCachedMetatable(L, metatableName);
    if (lua_isnil(L, -1)) {
        // Not cached (a name given through another address): the registry's
        // entry by name, as luaL_getmetatable gives it.
        lua_pop(L, 1);
        luaL_getmetatable(L, metatableName);
    }
    lua_setmetatable(L, -2);
    return block;
}

OwnedRecord CheckOwnedRecord(lua_State* L, int arg, const char* metatableName, size_t recordSize) {
    // The common case first: an object whose metatable is the one the
    // owner entry remembers for its kind. A table, a number or a light
    // userdata can carry that metatable too; none has a block of the
    // record's size.
    /* stack: entry[, object's metatable] -> (popped) */
    const OwnerCell* cell = PushOwnerEntry(L);
    int pushed = 1;
    void* block = nullptr;
    const int kind = cell ? RememberedKind(metatableName) : -1;
    if (kind >= 0 && lua_getmetatable(L, arg)) {
        ++pushed;
        if (lua_topointer(L, -1) == cell->metatables[kind]) {
            block = lua_touserdata(L, arg);
            if (block && lua_objlen(L, arg) < recordSize) block = nullptr;
        }
    }
    lua_pop(L, pushed);
    if (!block) {
        // Everything else takes Lua's own check, so the error is its
        // standard one.
        block = luaL_checkudata(L, arg, metatableName);
        if (lua_objlen(L, arg) < recordSize) luaL_typerror(L, arg, metatableName);
    }
    return {OwnerOf(cell), block};
}

void* CheckObjectRecord(lua_State* L, int arg, const char* metatableName, size_t recordSize) {
    return CheckOwnedRecord(L, arg, metatableName, recordSize).block;
}

LuaChannelRef* CheckChannel(lua_State* L, int arg) {
    return static_cast<LuaChannelRef*>(CheckObjectRecord(L, arg, kChannelMeta, sizeof(LuaChannelRef)));
}

Orv_Channel* ResolveChannel(lua_State* L, int arg) {
    // Raises for a wrong argument even without an owner.
    const OwnedRecord object = CheckOwnedRecord(L, arg, kChannelMeta, sizeof(LuaChannelRef));
    if (!object.owner) return nullptr;
    const auto* ref = static_cast<const LuaChannelRef*>(object.block);
    Orv_ChannelGroup* group = object.owner->GetEngineInterface()->GetChannelGroupByIndex(ref->groupIndex);
    if (!group) return nullptr;
    return CheckAliveThroughEngine(group->GetChannel(ref->channelIndex));
}

void PushChannelGroup(lua_State* L, Orv_ChannelGroup* group) {
    auto* ref = static_cast<LuaChannelGroupRef*>(NewObjectRecord(L, kChannelGroupMeta, sizeof(LuaChannelGroupRef)));
    ref->groupIndex = group->GetGroupIndex();
}

LuaChannelGroupRef* CheckChannelGroup(lua_State* L) {
    return static_cast<LuaChannelGroupRef*>(CheckObjectRecord(L, 1, kChannelGroupMeta, sizeof(LuaChannelGroupRef)));
}

void NewObjectMetatable(lua_State* L, const char* name, const luaL_Reg* methods) {
    /* stack: mt, mt -> mt (mt.__index = mt, then the methods) */
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, methods);
    CacheMetatable(L, name);
}

void RaiseLibraryError(lua_State* L, const char* message) {
    lua_pushstring(L, message);
    lua_error(L);
    __builtin_unreachable();  // lua_error does not return
}
