#include "bench/BareLua.h"

#include <cstdio>
#include <cstring>

#include "engine/BuiltInTypes.h"
#include "host/EngineInterface.h"
#include "host/KelFloatChannel.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace bench {
namespace {

constexpr const char* kChannelMeta = "Bench.channel";
constexpr const char* kTableMeta = "Bench.table";
constexpr const char* kColumnMeta = "Bench.column";

// A channel object: its value in the block, and what it stands for.
struct BareChannel {
    float value;
    BareHost* host;
};
struct BareColumn {
    BareHost* host;
};

// The host object is kept under a registry key of its own.
int hostKey;

BareHost* Host(lua_State* L) {
    lua_pushlightuserdata(L, &hostKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    auto* host = static_cast<BareHost*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return host;
}

// Pushes 1: a new userdata block of `size` bytes with the metatable `meta`.
void* NewObject(lua_State* L, const char* meta, size_t size) {
    void* block = lua_newuserdata(L, size);
    luaL_getmetatable(L, meta);
    lua_setmetatable(L, -2);
    return block;
}

int channel_GetChild(lua_State* L) {
    const lua_Integer index = luaL_checkinteger(L, 1);
    if (index < 0 || index > 1) return 0;
    BareHost* host = Host(L);
    auto* channel = static_cast<BareChannel*>(NewObject(L, kChannelMeta, sizeof(BareChannel)));
    channel->value = host->value;
    channel->host = host;
    return 1;
}

int channel_GetValue(lua_State* L) {
    auto* channel = static_cast<BareChannel*>(luaL_checkudata(L, 1, kChannelMeta));
    lua_pushnumber(L, channel->value);
    return 1;
}

// The host, from the allocator's data (as the plug-in finds its record).
BareHost* HostOfAllocator(lua_State* L) {
    void* data = nullptr;
    lua_getallocf(L, &data);
    return static_cast<BareHost*>(data);
}

void* BareAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto* host = static_cast<BareHost*>(data);
    return host->innerAlloc(host->innerData, block, oldSize, newSize);
}

// The least sound check: the object's metatable is the kind's.
BareChannel* CheckByIdentity(lua_State* L, const BareHost* host) {
    bool ours = false;
    if (lua_getmetatable(L, 1)) {
        ours = lua_topointer(L, -1) == host->channelMeta;
        lua_pop(L, 1);
    }
    if (!ours) luaL_typerror(L, 1, kChannelMeta);
    return static_cast<BareChannel*>(lua_touserdata(L, 1));
}

int channel_GetValueByIdentity(lua_State* L) {
    const BareChannel* channel = CheckByIdentity(L, HostOfAllocator(L));
    lua_pushnumber(L, channel->value);
    return 1;
}

int channel_GetValueThroughEngine(lua_State* L) {
    const BareHost* host = HostOfAllocator(L);
    CheckByIdentity(L, host);
    const LiveChannelAt found = host->engine->GetLiveChannelAt(host->groupIndex, host->channelIndex);
    if (!found.channel || !(found.family == guids::ValueFamily)) return 0;
    lua_pushnumber(L, static_cast<Kel_FloatChannel*>(found.channel)->GetFloat());
    return 1;
}

int channel_SetValue(lua_State* L) {
    auto* channel = static_cast<BareChannel*>(luaL_checkudata(L, 1, kChannelMeta));
    channel->value = static_cast<float>(luaL_checknumber(L, 2));
    return 0;
}

int channel_GetText(lua_State* L) {
    auto* channel = static_cast<BareChannel*>(luaL_checkudata(L, 1, kChannelMeta));
    lua_pushlstring(L, channel->host->text, channel->host->textLength);
    return 1;
}

int channel_SetText(lua_State* L) {
    auto* channel = static_cast<BareChannel*>(luaL_checkudata(L, 1, kChannelMeta));
    size_t length = 0;
    const char* text = luaL_checklstring(L, 2, &length);
    BareHost* host = channel->host;
    host->textLength = length < sizeof host->text ? length : sizeof host->text - 1;
    std::memcpy(host->text, text, host->textLength);
    return 0;
}

int k_GetTable(lua_State* L) {
    luaL_checkstring(L, 1);
    static_cast<BareColumn*>(NewObject(L, kTableMeta, sizeof(BareColumn)))->host = Host(L);
    return 1;
}

int table_GetColumn(lua_State* L) {
    auto* table = static_cast<BareColumn*>(luaL_checkudata(L, 1, kTableMeta));
    luaL_checkstring(L, 2);
    static_cast<BareColumn*>(NewObject(L, kColumnMeta, sizeof(BareColumn)))->host = table->host;
    return 1;
}

int column_GetContent(lua_State* L) {
    auto* column = static_cast<BareColumn*>(luaL_checkudata(L, 1, kColumnMeta));
    const lua_Integer row = luaL_checkinteger(L, 2);
    if (row < 0 || size_t(row) >= column->host->cells.size()) return 0;
    lua_pushnumber(L, column->host->cells[size_t(row)]);
    return 1;
}

int column_SetContent(lua_State* L) {
    auto* column = static_cast<BareColumn*>(luaL_checkudata(L, 1, kColumnMeta));
    const lua_Integer row = luaL_checkinteger(L, 2);
    const lua_Number value = luaL_checknumber(L, 3);
    if (row < 0 || size_t(row) >= column->host->cells.size()) return 0;
    column->host->cells[size_t(row)] = static_cast<float>(value);
    return 0;
}

const luaL_Reg channelMethods[] = {
    {"GetValue", channel_GetValue}, {"SetValue", channel_SetValue}, {"GetText", channel_GetText},
    {"SetText", channel_SetText},   {nullptr, nullptr},
};
const luaL_Reg tableMethods[] = {{"GetColumn", table_GetColumn}, {nullptr, nullptr}};
const luaL_Reg columnMethods[] = {
    {"GetContent", column_GetContent}, {"SetContent", column_SetContent}, {nullptr, nullptr}};
const luaL_Reg channelFunctions[] = {{"GetChild", channel_GetChild}, {nullptr, nullptr}};
const luaL_Reg kFunctions[] = {{"GetTable", k_GetTable}, {nullptr, nullptr}};

// Pushes 0: a metatable that is its own __index, holding `methods`.
void NewMetatable(lua_State* L, const char* name, const luaL_Reg* methods) {
    /* stack: mt */
    luaL_newmetatable(L, name);
    lua_pushvalue(L, -1);
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, methods);
    lua_pop(L, 1);
}

int Stub(lua_State*) { return 0; }

// The library's names, each list ending in none.
const char* const kShapeChannelMethods[] = {"SetValue", "GetValue", "SetText", "GetText", "SetWText", "GetWText",
                                            "SetName", "SetPublic", "CallChannel", nullptr};
const char* const kShapeGroupMethods[] = {"GetChannelOfSameTypeInGroup", nullptr};
const char* const kShapeTableMethods[] = {"GetColumn", "GetRow", "Clear", "SortAscending", "SortDescending",
                                          "GetRowCount", nullptr};
const char* const kShapeColumnMethods[] = {"Erase", "GetContent", "SetContent", "Copy", "SwapContent", nullptr};
const char* const kShapeRowMethods[] = {"Erase", "Delete", "GetContent", "SetContent", "Copy", "SwapContent", nullptr};
const char* const kShapeChannelFunctions[] = {"GetChild", "GetPublic", "GetPublicFromGroup", nullptr};
const char* const kShapeGroupFunctions[] = {"GetGroup", nullptr};
const char* const kShapeKFunctions[] = {"GetIsTransGamingOnMac", "GetTick", "LoadChannelGroup", "RemoveChannelGroup",
                                        "LoadTexture", "LoadBuffer", "LoadChannelGroupDQ", "LoadTextureDQ",
                                        "GetDQProgress", "RemoveDQ", "RemoveEntireDQ", "LoadBufferDQ", "GetTable",
                                        nullptr};

// A luaL_Reg list of the names, each the stub.
std::vector<luaL_Reg> StubList(const char* const* names) {
    std::vector<luaL_Reg> list;
    for (; *names; ++names) list.push_back({*names, Stub});
    list.push_back({nullptr, nullptr});
    return list;
}

}  // namespace

void OpenBareLibraryShape(lua_State* L) {
    const struct {
        const char* name;
        const char* const* methods;
    } kinds[] = {{"Bench.shape.channel", kShapeChannelMethods},
                 {"Bench.shape.channelGroup", kShapeGroupMethods},
                 {"Bench.shape.table", kShapeTableMethods},
                 {"Bench.shape.column", kShapeColumnMethods},
                 {"Bench.shape.row", kShapeRowMethods}};
    for (const auto& kind : kinds) NewMetatable(L, kind.name, StubList(kind.methods).data());
    const struct {
        const char* name;
        const char* const* functions;
    } tables[] = {{"channel", kShapeChannelFunctions}, {"channelGroup", kShapeGroupFunctions}, {"k", kShapeKFunctions}};
    /* stack: table -> (popped) */
    for (const auto& table : tables) {
        luaL_register(L, table.name, StubList(table.functions).data());
        lua_pop(L, 1);
    }
}

lua_State* NewBareState(const char* script, BareHost* host, BareFlavour flavour) {
    lua_State* L = luaL_newstate();
    host->innerAlloc = lua_getallocf(L, &host->innerData);
    lua_setallocf(L, BareAlloc, host);
    luaL_openlibs(L);
    /* stack: key, host */
    lua_pushlightuserdata(L, &hostKey);
    lua_pushlightuserdata(L, host);
    lua_rawset(L, LUA_REGISTRYINDEX);
    NewMetatable(L, kChannelMeta, channelMethods);
    if (flavour != BareFlavour::CheckUdata) {
        /* stack: mt -> (popped) */
        luaL_getmetatable(L, kChannelMeta);
        host->channelMeta = lua_topointer(L, -1);
        lua_pushcfunction(L, flavour == BareFlavour::Identity ? channel_GetValueByIdentity
                                                              : channel_GetValueThroughEngine);
        lua_setfield(L, -2, "GetValue");
        lua_pop(L, 1);
    }
    NewMetatable(L, kTableMeta, tableMethods);
    NewMetatable(L, kColumnMeta, columnMethods);
    luaL_register(L, "channel", channelFunctions);
    luaL_register(L, "k", kFunctions);
    lua_settop(L, 0);
    if (luaL_loadbuffer(L, script, std::strlen(script), "bench") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        std::fprintf(stderr, "tessark_bench: bare script failed: %s\n", lua_tostring(L, -1));
        CloseBareState(L);
        return nullptr;
    }
    return L;
}

void CloseBareState(lua_State* L) {
    const BareHost* host = HostOfAllocator(L);
    lua_setallocf(L, host->innerAlloc, host->innerData);
    lua_close(L);
}

float BareGetValue(lua_State* L) {
    /* stack: GetValue -> result */
    lua_getfield(L, LUA_GLOBALSINDEX, "GetValue");
    if (lua_pcall(L, 0, 1, 0) != 0) {
        lua_pop(L, 1);
        return 0.0f;
    }
    const float value = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return value;
}

void BareCallChannel(lua_State* L) {
    lua_getfield(L, LUA_GLOBALSINDEX, "CallChannel");
    if (lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
}

}  // namespace bench
