// The binding framework: the owner entry, channel and channel-group
// objects, and the helpers that every library function uses.
//
// What a method needs of its state beyond its arguments (the owner, each
// kind's metatable) is kept in the state's record (plugin/StateRecord.h),
// which no script can reach: an object is checked by comparing its
// metatable with the one recorded for its kind, and everything else takes
// luaL_checkudata, so a wrong value gets Lua's own error.

#include "scriptlib/core/Binding.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "host/EngineInterface.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"
#include "plugin/GuardedState.h"
#include "plugin/Kel_Lua.h"

namespace {

// The owner entry's registry key: a negative number. luaL_ref hands out
// only positive keys (its free list lives under key 0) and Lua keeps
// nothing under number keys of its own, so no Lua mechanism uses it; and
// lua_rawgeti reads it in one call with no key to push.
constexpr int kOwnerSlot = -0x2F4B3A61;

// The object kinds the record holds metatables of, in the order of
// StateRecord::metatables.
const char* const kRecordedKinds[] = {kChannelMeta, kChannelGroupMeta, kTableMeta, kColumnMeta, kRowMeta};
static_assert(sizeof kRecordedKinds / sizeof kRecordedKinds[0] == kRecordedKindCount);

// The place of a kind in kRecordedKinds, or -1. By address first (the
// library passes these constants); a name given through another address is
// compared as text.
int RecordedKind(const char* name) {
    for (int kind = 0; kind < kRecordedKindCount; ++kind)
        if (kRecordedKinds[kind] == name) return kind;
    for (int kind = 0; kind < kRecordedKindCount; ++kind)
        if (std::strcmp(kRecordedKinds[kind], name) == 0) return kind;
    return -1;
}

// Registry key of the table that keeps the installed metatables alive
// while the record names them, whatever a script does to their entries.
const char kInstalledKindsKey = 0;

// The owner the record names while its registry entry still holds it.
// Anything a script put under the entry's key instead (a copy of another
// light userdata, a userdata, any value) is no owner; the entry put back is
// the owner again. A channel made while no engine existed has nothing to
// work on, and the library treats it as having no owner. Pushes 0.
Kel_Lua* OwnerOf(lua_State* L, const StateRecord* record) {
    if (!record || !record->owner) return nullptr;
    Kel_Lua* owner = record->owner;
    // Scripts reach the registry only through debug.getregistry: until a
    // script has had it, the entry is as the library wrote it.
    if (record->registryGiven) {
        /* stack: entry -> (popped) */
        lua_rawgeti(L, LUA_REGISTRYINDEX, kOwnerSlot);
        if (lua_touserdata(L, -1) != owner) owner = nullptr;
        lua_pop(L, 1);
    }
    return owner && owner->GetEngineInterface() ? owner : nullptr;
}

// debug.getregistry (): the registry, as the debug library gives it; the
// state's record notes that a script has had it. Pushes 1.
int debug_getregistry(lua_State* L) {
    if (StateRecord* record = RecordOf(L)) record->registryGiven = true;
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    return 1;
}

}  // namespace

void SetOwnerEntry(lua_State* L, Kel_Lua* owner) {
    /* stack: entry -> (stored) */
    lua_pushlightuserdata(L, owner);
    lua_rawseti(L, LUA_REGISTRYINDEX, kOwnerSlot);
    if (StateRecord* record = RecordOf(L)) record->owner = owner;
}

Kel_Lua* GetOwnerChannel(lua_State* L) { return OwnerOf(L, RecordOf(L)); }

void WatchRegistryHandout(lua_State* L) {
    /* stack: debug -> (popped) */
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) {
        lua_pushcfunction(L, debug_getregistry);
        lua_setfield(L, -2, "getregistry");
    }
    lua_pop(L, 1);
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
    luaL_getmetatable(L, metatableName);
    // A script may have put anything under the name; Lua takes only a table
    // or nil as a metatable, so anything else makes an object without one.
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    lua_setmetatable(L, -2);
    return block;
}

namespace {

// The block at `arg` when it is an object of the kind: its metatable is the
// one the record holds for the kind, and it is a userdata with room for the
// record. A table, a number or a light userdata can carry that metatable
// too (through the debug library); none has a block. None for anything
// else, which the caller hands to Lua's own check. Pushes 0.
void* RecordedObject(lua_State* L, const StateRecord* record, int arg, const char* metatableName,
                     size_t recordSize) {
    const int kind = record ? RecordedKind(metatableName) : -1;
    if (kind < 0 || !lua_getmetatable(L, arg)) return nullptr;
    /* stack: metatable -> (popped) */
    const bool recorded = lua_topointer(L, -1) == record->metatables[kind];
    lua_pop(L, 1);
    if (!recorded) return nullptr;
    // A block first: only userdata have one, so lua_objlen never turns a
    // number into a string (which asks for memory).
    void* block = lua_touserdata(L, arg);
    return block && lua_objlen(L, arg) >= recordSize ? block : nullptr;
}

// luaL_checkudata, and the same standard error for a userdata too small for
// the record. Pushes 0.
void* CheckedByLua(lua_State* L, int arg, const char* metatableName, size_t recordSize) {
    void* block = luaL_checkudata(L, arg, metatableName);
    if (lua_objlen(L, arg) < recordSize) luaL_typerror(L, arg, metatableName);
    return block;
}

}  // namespace

OwnedRecord CheckOwnedRecord(lua_State* L, int arg, const char* metatableName, size_t recordSize) {
    const StateRecord* record = RecordOf(L);
    void* block = RecordedObject(L, record, arg, metatableName, recordSize);
    if (!block) block = CheckedByLua(L, arg, metatableName, recordSize);
    return {OwnerOf(L, record), block};
}

void* CheckObjectRecord(lua_State* L, int arg, const char* metatableName, size_t recordSize) {
    void* block = RecordedObject(L, RecordOf(L), arg, metatableName, recordSize);
    return block ? block : CheckedByLua(L, arg, metatableName, recordSize);
}

LuaChannelRef* CheckChannel(lua_State* L, int arg) {
    return static_cast<LuaChannelRef*>(CheckObjectRecord(L, arg, kChannelMeta, sizeof(LuaChannelRef)));
}

LiveChannelAt ResolveChannelAndFamily(lua_State* L, int arg) {
    // Raises for a wrong argument even without an owner.
    const OwnedRecord object = CheckOwnedRecord(L, arg, kChannelMeta, sizeof(LuaChannelRef));
    if (!object.owner) return {};
    const auto* ref = static_cast<const LuaChannelRef*>(object.block);
    return object.owner->GetEngineInterface()->GetLiveChannelAt(ref->groupIndex, ref->channelIndex);
}

Orv_Channel* ResolveChannel(lua_State* L, int arg) { return ResolveChannelAndFamily(L, arg).channel; }

void PushChannelGroup(lua_State* L, Orv_ChannelGroup* group) {
    auto* ref = static_cast<LuaChannelGroupRef*>(NewObjectRecord(L, kChannelGroupMeta, sizeof(LuaChannelGroupRef)));
    ref->groupIndex = group->GetGroupIndex();
}

LuaChannelGroupRef* CheckChannelGroup(lua_State* L) {
    return static_cast<LuaChannelGroupRef*>(CheckObjectRecord(L, 1, kChannelGroupMeta, sizeof(LuaChannelGroupRef)));
}

void NewObjectMetatable(lua_State* L, const char* name, const luaL_Reg* methods) {
    // Made at its full size: luaL_newmetatable makes it for one field, and
    // it would grow several times on the way.
    /* stack: found -> mt, mt -> mt (registry[name] = mt, mt.__index = mt, then the methods) */
    lua_getfield(L, LUA_REGISTRYINDEX, name);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        int fields = 1;
        for (const luaL_Reg* method = methods; method->name; ++method) ++fields;
        lua_createtable(L, 0, fields);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, name);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, methods);
    StateRecord* record = RecordOf(L);
    const int kind = RecordedKind(name);
    if (!record || kind < 0) return;
    /* stack: mt, key, kept[, kept] -> mt, kept -> mt (kept[kind] = mt) */
    lua_pushlightuserdata(L, const_cast<char*>(&kInstalledKindsKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_createtable(L, kRecordedKindCount, 0);
        lua_pushlightuserdata(L, const_cast<char*>(&kInstalledKindsKey));
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    lua_pushvalue(L, -2);
    lua_rawseti(L, -2, kind + 1);
    lua_pop(L, 1);
    record->metatables[kind] = lua_topointer(L, -1);
}

void RaiseLibraryError(lua_State* L, const char* message) {
    lua_pushstring(L, message);
    lua_error(L);
    __builtin_unreachable();  // lua_error does not return
}
