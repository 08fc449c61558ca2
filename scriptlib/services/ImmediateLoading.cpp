// Loading and removing at once, inside the script call: k.LoadChannelGroup,
// k.RemoveChannelGroup, k.LoadTexture and k.LoadBuffer.
//
// A path longer than its buffer, or one that names a device, a folder or a
// file too large to load, is refused before anything is read, and the load
// fails as it does for a file that cannot be found (ScriptPath.h). A group
// past the load limit (LoadBudget.h) is not read either.
//
// Each Lua function reads and checks all its arguments first (a channel
// argument may raise the argument error), then hands the host work to a
// plain C++ helper that owns the engine objects (FilePathFind,
// OrvFileLoader) and returns before the Lua function does. No Lua error can
// leave a helper, and no exception leaves one either.

#include <algorithm>
#include <vector>

#include "host/EngineHelpers.h"
#include "host/EngineInterface.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/core/Binding.h"
#include "scriptlib/core/ChannelFamily.h"
#include "scriptlib/services/KTable.h"
#include "scriptlib/services/LenientArguments.h"
#include "scriptlib/services/LoadBudget.h"
#include "scriptlib/services/ScriptPath.h"

namespace {


bool IsBufferChannel(Orv_Channel* channel) { return HasChannelFamily(channel, guids::BufferFamily); }

void LoadChannelGroupNow(Kel_Lua* owner, const char* path, const char* poolName, int32_t poolNr) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        const ScriptPathResult found = ResolveScriptPath(finder, owner, path, paths);
        if (found == ScriptPathResult::NothingToResolve) return;
        EngineInterface* engine = owner->GetEngineInterface();
        if (engine->GetChannelGroupByName(poolName, poolNr)) return;
        // A refused path fails as a file that cannot be read does, without
        // a group made for it.
        if (found == ScriptPathResult::Refused) {
            engine->loadErrorMessage(kGroupLoadFailed, path);
            return;
        }
        // Past the load limit nothing is read.
        const uint64_t bytes = LoadFileSize(paths.resolved);
        if (!GroupLoadFitsOrReport(engine, bytes, path)) return;
        // Pool number 0 lets the engine pick the number.
        Orv_ChannelGroup* group = poolNr != 0 ? engine->CreateChannelGroup(poolName, true, poolNr)
                                              : engine->CreateChannelGroup(poolName, false, 0);
        if (!group) return;
        // Counted before its scripts start, so that the loads they make see it.
        CountGroupLoad(group->GetPoolName(), group->GetPoolNr(), bytes, true);
        if (group->LoadChannelGroupFromFile(paths.resolved, false)) {
            group->CheckPublicChannels();
            return;
        }
        engine->loadErrorMessage(kGroupLoadFailed, path);
        engine->RemoveChannelGroupByIndex(group->GetGroupIndex());
    } catch (...) {
        // Nothing may reach Lua; whatever was loaded stays the engine's.
    }
}

// The pool numbers from 0 to `highest` (at least 0), in ascending order, at
// which a group may stand. Every one of them while that range is no longer
// than the engine's list of groups; otherwise (a pool number may be as large
// as 2^31-1) only the numbers that the engine's groups have, which reaches
// the same groups without billions of look-ups.
std::vector<int> PoolNumbersToVisit(EngineInterface* engine, int highest) {
    std::vector<int> numbers;
    const int count = engine->GetChannelGroupCount();
    if (highest < count) {
        for (int nr = 0; nr <= highest; ++nr) numbers.push_back(nr);
        return numbers;
    }
    for (int index = 0; index < count; ++index) {
        Orv_ChannelGroup* group = engine->GetChannelGroupByIndex(index);
        if (group && group->GetPoolNr() >= 0 && group->GetPoolNr() <= highest) numbers.push_back(group->GetPoolNr());
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return numbers;
}

void RemoveChannelGroupsNow(Kel_Lua* owner, const char* poolName, int32_t poolNr) noexcept {
    try {
        EngineInterface* engine = owner->GetEngineInterface();
        if (poolNr != -1) {
            if (Orv_ChannelGroup* group = engine->GetChannelGroupByName(poolName, poolNr))
                engine->RemoveChannelGroupByIndex(group->GetGroupIndex());
            return;
        }
        // -1 stands for every pool number from 0 to the highest; the bound is asked once.
        const int highest = engine->GetHighestPoolNr(poolName);
        if (highest < 0) return;
        for (int nr : PoolNumbersToVisit(engine, highest)) {
            if (Orv_ChannelGroup* group = engine->GetChannelGroupByName(poolName, nr))
                engine->RemoveChannelGroupByIndex(group->GetGroupIndex());
        }
    } catch (...) {
    }
}

void LoadTextureNow(Kel_Lua* owner, const char* path, Kel_TextureChannel* texture) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        switch (ResolveScriptPath(finder, owner, path, paths)) {
            case ScriptPathResult::NothingToResolve:
                return;
            case ScriptPathResult::Refused:
                owner->GetEngineInterface()->loadErrorMessage(kTextureLoadFailed, paths.named);
                return;
            case ScriptPathResult::Usable:
                texture->LoadTextureFile(paths.resolved);
                return;
        }
    } catch (...) {
    }
}

void LoadBufferNow(Kel_Lua* owner, const char* path, Orv_Channel* channel) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        const ScriptPathResult found = ResolveScriptPath(finder, owner, path, paths);
        if (found == ScriptPathResult::NothingToResolve) return;
        // The file is read first (a refused path reads nothing and fails as
        // a file that cannot be read); only a buffer channel takes (or
        // loses) content.
        OrvFileLoader file;
        const bool read = found == ScriptPathResult::Usable && file.LoadFile(paths.resolved);
        const int32_t size = read ? file.GetBufferSize() : 0;
        if (!IsBufferChannel(channel)) return;
        auto* buffer = dynamic_cast<Kel_BufferChannel*>(channel);
        if (!buffer) return;
        if (read && size >= 0) {
            buffer->SetBufferData(file.GetBuffer(), size);
        } else {
            buffer->SetBufferData(nullptr, 0);
        }
    } catch (...) {
    }
}

// k.LoadChannelGroup (path, poolName [, poolNr])
// Loads the group file `path` (relative to the script channel's group file)
// as a new group, unless a group of that pool name and number stands; 0 or
// no poolNr lets the engine choose. Returns nothing; a missing path or name
// does nothing; a file that does not load (or a refused path) shows "Channel
// group failed to load" with the path as given, and leaves no group.
int k_LoadChannelGroup(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const GroupLoadArguments args = ReadGroupLoadArguments(L, false);
    if (!args.Complete()) return 0;
    LoadChannelGroupNow(owner, args.path, args.poolName, args.poolNr);
    return 0;
}

// k.RemoveChannelGroup (poolName [, poolNr])
// Removes the group of that pool name and number; -1 or no poolNr removes
// every group of the name, pool numbers 0 and up. Returns nothing; a missing
// name or group does nothing. Raises nothing.
int k_RemoveChannelGroup(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* poolName = LenientText(L, 1);
    const int32_t poolNr = OptInt32(L, 2, -1);
    if (!poolName) return 0;
    RemoveChannelGroupsNow(owner, poolName, poolNr);
    return 0;
}

// k.LoadTexture (path, channel [, name])
// Has a texture channel load the file `path`; a file it cannot read, or a
// path refused as below, shows "Texture failed to load". Returns nothing; does
// nothing for a missing path or a channel that is gone or of another kind.
// Raises the standard error only when `channel` is not a channel object.
int k_LoadTexture(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const FileLoadArguments args = ReadFileLoadArguments(L, true);  // the third is accepted, not used
    if (!args.Complete()) return 0;
    // A channel of another kind never reaches LoadTextureFile.
    auto* texture = dynamic_cast<Kel_TextureChannel*>(args.channel);
    if (!texture) return 0;
    LoadTextureNow(owner, args.path, texture);
    return 0;
}

// k.LoadBuffer (path, channel)
// Reads the file `path` into a buffer channel; a file that cannot be read (or
// a path refused as below) empties it, with no message. Returns nothing; does
// nothing for a missing path or a channel that is gone. Raises the standard
// error only when `channel` is not a channel object.
int k_LoadBuffer(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const FileLoadArguments args = ReadFileLoadArguments(L, false);
    if (!args.Complete()) return 0;
    LoadBufferNow(owner, args.path, args.channel);
    return 0;
}

}  // namespace

extern const luaL_Reg kImmediateLoadingFunctions[] = {
    {"LoadChannelGroup", LuaBoundary<k_LoadChannelGroup>},
    {"RemoveChannelGroup", LuaBoundary<k_RemoveChannelGroup>},
    {"LoadTexture", LuaBoundary<k_LoadTexture>},
    {"LoadBuffer", LuaBoundary<k_LoadBuffer>},
    {nullptr, nullptr},
};
