// Loading and removing at once, inside the script call: k.LoadChannelGroup,
// k.RemoveChannelGroup, k.LoadTexture and k.LoadBuffer.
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
#include "scriptlib/services/ScriptPath.h"

namespace {

bool IsBufferChannel(Orv_Channel* channel) { return HasChannelFamily(channel, guids::BufferFamily); }

void LoadChannelGroupNow(Kel_Lua* owner, const char* path, const char* poolName, int32_t poolNr) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        if (!ResolveScriptPath(finder, owner, path, paths)) return;
        EngineInterface* engine = owner->GetEngineInterface();
        if (engine->GetChannelGroupByName(poolName, poolNr)) return;
        // Pool number 0 lets the engine pick the number.
        Orv_ChannelGroup* group = poolNr != 0 ? engine->CreateChannelGroup(poolName, true, poolNr)
                                              : engine->CreateChannelGroup(poolName, false, 0);
        if (!group) return;
        if (group->LoadChannelGroupFromFile(paths.resolved, false)) {
            group->CheckPublicChannels();
            return;
        }
        engine->loadErrorMessage("Channel group failed to load", path);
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
        if (!ResolveScriptPath(finder, owner, path, paths)) return;
        texture->LoadTextureFile(paths.resolved);
    } catch (...) {
    }
}

void LoadBufferNow(Kel_Lua* owner, const char* path, Orv_Channel* channel) noexcept {
    try {
        FilePathFind finder;
        ScriptPathBuffers paths;
        if (!ResolveScriptPath(finder, owner, path, paths)) return;
        OrvFileLoader file;
        const bool read = file.LoadFile(paths.resolved);
        // The file is read first; only a buffer channel takes (or loses) content.
        if (!IsBufferChannel(channel)) return;
        auto* buffer = dynamic_cast<Kel_BufferChannel*>(channel);
        if (!buffer) return;
        if (read) {
            const int32_t size = file.GetBufferSize();
            buffer->SetBufferData(file.GetBuffer(), size);
        } else {
            buffer->SetBufferData(nullptr, 0);
        }
    } catch (...) {
    }
}

int k_LoadChannelGroup(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* path = LenientText(L, 1);
    const char* poolName = LenientText(L, 2);
    const int32_t poolNr = OptInt32(L, 3, 0);
    if (!path || !poolName) return 0;
    LoadChannelGroupNow(owner, path, poolName, poolNr);
    return 0;
}

int k_RemoveChannelGroup(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* poolName = LenientText(L, 1);
    const int32_t poolNr = OptInt32(L, 2, -1);
    if (!poolName) return 0;
    RemoveChannelGroupsNow(owner, poolName, poolNr);
    return 0;
}

int k_LoadTexture(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* path = LenientText(L, 1);
    Orv_Channel* channel = ResolveChannel(L, 2);  // may raise the argument error
    LenientText(L, 3);                             // accepted, not used
    if (!path || !channel) return 0;
    // A channel of another kind never reaches LoadTextureFile.
    auto* texture = dynamic_cast<Kel_TextureChannel*>(channel);
    if (!texture) return 0;
    LoadTextureNow(owner, path, texture);
    return 0;
}

int k_LoadBuffer(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const char* path = LenientText(L, 1);
    Orv_Channel* channel = ResolveChannel(L, 2);  // may raise the argument error
    if (!path || !channel) return 0;
    LoadBufferNow(owner, path, channel);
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
