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
#include "scriptlib/services/LoadBudget.h"
#include "scriptlib/services/ScriptPath.h"

namespace {

// Kinds of file load the loader knows.
constexpr int kTextureLoad = 1;
constexpr int kBufferLoad = 2;

// Resolves a path for the loader; false when nothing is to be queued. A path
// the library refuses that still fits the loader's buffer (a device, a
// folder, a file too large) is queued all the same: the loader refuses it
// and reports it as any file that does not load. One too long to hand over
// is reported here with the loader's message.
bool PathToQueue(FilePathFind& finder, Kel_Lua* owner, const char* path, ScriptPathBuffers& paths,
                 const char* failedMessage) {
    const ScriptPathResult found = ResolveScriptPath(finder, owner, path, paths);
    if (found == ScriptPathResult::NothingToResolve) return false;
    if (found == ScriptPathResult::Refused && paths.resolved[0] == '\0') {
        owner->GetEngineInterface()->loadErrorMessage(failedMessage, paths.named);
        return false;
    }
    return true;
}

void QueueChannelGroupLoad(Kel_Lua* owner, const char* path, const char* poolName, int32_t poolNr,
                           const char* entryName) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        if (!PathToQueue(finder, owner, path, paths, kGroupLoadFailed)) return;
        EngineInterface* engine = owner->GetEngineInterface();
        if (engine->GetChannelGroupByName(poolName, poolNr)) return;
        Kel_DynamicLuaLoading* loader = owner->GetDynamicQueueedLoader();
        if (!loader) return;
        // Past the load limit nothing is queued.
        const uint64_t bytes = LoadFileSize(paths.resolved);
        if (!GroupLoadFitsOrReport(engine, bytes, paths.named)) return;
        CountGroupLoad(poolName, poolNr, bytes, false);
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
        if (!PathToQueue(finder, owner, path, paths, kind == kTextureLoad ? kTextureLoadFailed : kBufferLoadFailed))
            return;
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
    const FileLoadArguments args = ReadFileLoadArguments(L, true);
    if (!args.Complete()) return 0;
    QueueFileLoad(owner, args.path, args.channel, args.text, kind);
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

// k.LoadChannelGroupDQ (path, poolName [, poolNr [, entryName]])
// Queues the group file `path` to be loaded over the coming frames, under
// the queue entry `entryName`, unless such a group stands. Returns nothing;
// a missing path or name does nothing. Raises nothing.
int k_LoadChannelGroupDQ(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const GroupLoadArguments args = ReadGroupLoadArguments(L, true);
    if (!args.Complete()) return 0;
    QueueChannelGroupLoad(owner, args.path, args.poolName, args.poolNr, args.entryName);
    return 0;
}

// k.LoadTextureDQ (path, channel [, entryName]) and
// k.LoadBufferDQ (path, channel [, entryName])
// Queue the file `path` for the texture or buffer channel. Return nothing;
// a missing path or a channel that is gone does nothing. Raise the standard
// error only when `channel` is not a channel object.
int k_LoadTextureDQ(lua_State* L) { return QueueFileFromScript(L, kTextureLoad); }

int k_LoadBufferDQ(lua_State* L) { return QueueFileFromScript(L, kBufferLoad); }

// k.GetDQProgress ([entryName])
// Returns the queue's progress for the entry (the loader's number, 0 to 1);
// nothing without an owner or a queued loader. Raises nothing.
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

// k.RemoveDQ ([entryName])
// Removes that entry from the queue. Returns nothing; raises nothing.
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

// k.RemoveEntireDQ ()
// Empties the queue. Returns nothing; raises nothing.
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
