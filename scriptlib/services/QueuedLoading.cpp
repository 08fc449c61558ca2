// Queued loading: k.LoadChannelGroupDQ, k.LoadTextureDQ, k.LoadBufferDQ,
// k.GetDQProgress, k.RemoveDQ and k.RemoveEntireDQ hand their work to the
// engine's queued loader, which the script channels drive with engine events.
//
// As in the immediate loaders, arguments are read and checked first; the
// host work runs in plain C++ helpers that own the FilePathFind and return
// before the Lua function does. Entry names go to the loader untested, none
// included; the loader copies every text it keeps.

#include "host/EngineHelpers.h"
#include "host/EngineInterface.h"
#include "host/KelSiblingChannels.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/core/Binding.h"
#include "scriptlib/services/KTable.h"
#include "scriptlib/services/LenientArguments.h"
#include "scriptlib/services/ScriptPath.h"

namespace {

// Kinds of file load the loader knows.
constexpr int kTextureLoad = 1;
constexpr int kBufferLoad = 2;

void QueueChannelGroupLoad(Kel_Lua* owner, const char* path, const char* poolName, int32_t poolNr,
                           const char* entryName) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        if (!ResolveScriptPath(finder, owner, path, paths)) return;
        if (owner->GetEngineInterface()->GetChannelGroupByName(poolName, poolNr)) return;
        Kel_DynamicLuaLoading* loader = owner->GetDynamicQueueedLoader();
        if (!loader) return;
        // The pool number goes as the script gave it, 0 included.
        loader->QueueChannelGroup(paths.resolved, poolName, poolNr, entryName);
    } catch (...) {
    }
}

void QueueFileLoad(Kel_Lua* owner, const char* path, Orv_Channel* channel, const char* entryName,
                   int kind) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        if (!ResolveScriptPath(finder, owner, path, paths)) return;
        Kel_DynamicLuaLoading* loader = owner->GetDynamicQueueedLoader();
        if (!loader) return;
        loader->QueueFile(paths.resolved, channel, entryName, kind);
    } catch (...) {
    }
}

// Shared by k.LoadTextureDQ and k.LoadBufferDQ (path, channel, entry name);
// pushes 0.
int QueueFileFromScript(lua_State* L, int kind) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* path = LenientText(L, 1);
    Orv_Channel* channel = ResolveChannel(L, 2);  // may raise the argument error
    const char* entryName = LenientText(L, 3);
    if (!path || !channel) return 0;
    QueueFileLoad(owner, path, channel, entryName, kind);
    return 0;
}

// The owner's loader, or none; the engine is asked again while it has none.
Kel_DynamicLuaLoading* FindLoader(Kel_Lua* owner) noexcept {
    try {
        return owner->GetDynamicQueueedLoader();
    } catch (...) {
        return nullptr;
    }
}

int k_LoadChannelGroupDQ(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* path = LenientText(L, 1);
    const char* poolName = LenientText(L, 2);
    const int32_t poolNr = OptInt32(L, 3, 0);
    const char* entryName = LenientText(L, 4);
    if (!path || !poolName) return 0;
    QueueChannelGroupLoad(owner, path, poolName, poolNr, entryName);
    return 0;
}

int k_LoadTextureDQ(lua_State* L) { return QueueFileFromScript(L, kTextureLoad); }

int k_LoadBufferDQ(lua_State* L) { return QueueFileFromScript(L, kBufferLoad); }

int k_GetDQProgress(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* entryName = LenientText(L, 1);
    Kel_DynamicLuaLoading* loader = FindLoader(owner);
    if (!loader) return 0;
    float progress = 0.0f;
    try {
        progress = loader->GetQueueProgress(entryName);
    } catch (...) {
        return 0;
    }
    lua_pushnumber(L, static_cast<lua_Number>(progress));
    return 1;
}

int k_RemoveDQ(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* entryName = LenientText(L, 1);
    if (Kel_DynamicLuaLoading* loader = FindLoader(owner)) {
        try {
            loader->RemoveQueueEntry(entryName);
        } catch (...) {
        }
    }
    return 0;
}

int k_RemoveEntireDQ(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    if (Kel_DynamicLuaLoading* loader = FindLoader(owner)) {
        try {
            loader->RemoveEntireQueue();
        } catch (...) {
        }
    }
    return 0;
}

}  // namespace

extern const luaL_Reg kQueuedLoadingFunctions[] = {
    {"LoadChannelGroupDQ", LuaBoundary<k_LoadChannelGroupDQ>},
    {"LoadTextureDQ", LuaBoundary<k_LoadTextureDQ>},
    {"GetDQProgress", LuaBoundary<k_GetDQProgress>},
    {"RemoveDQ", LuaBoundary<k_RemoveDQ>},
    {"RemoveEntireDQ", LuaBoundary<k_RemoveEntireDQ>},
    {"LoadBufferDQ", LuaBoundary<k_LoadBufferDQ>},
    {nullptr, nullptr},
};
