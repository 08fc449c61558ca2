// The channel-group library: the finder of the global table `channelGroup`
// and the method of channel-group objects ("Tessark.channelGroup").

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/EngineInterface.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/core/ChannelFamily.h"
#include "scriptlib/core/Binding.h"

namespace {

constexpr const char* kGroupNotFound = "Could not get group GetGroup in Lua Script";
constexpr int32_t kAnyPoolNr = -1;

// The first group in index order whose pool name is the whole Lua string
// (length `nameLength`, ASCII letters without case), of any pool number or
// of `poolNr`; none if none. The engine keeps the index: a name with a zero
// byte in it is no pool name it can hold.
Orv_ChannelGroup* FindGroup(EngineInterface* engine, const char* name, size_t nameLength, int32_t poolNr) {
    if (nameLength == 0 || std::memchr(name, '\0', nameLength)) return nullptr;
    if (poolNr == kAnyPoolNr) return engine->GetFirstChannelGroupByName(name);
    return engine->GetChannelGroupByName(name, poolNr);
}

// channelGroup.GetGroup (name [, poolNr])
// Returns a channel-group object for the first group whose pool name is
// `name` (ASCII letters in either case), of pool number `poolNr` when that is
// a number; nil, and "Could not get group GetGroup in Lua Script" shown, when
// none is. Raises the standard error for a name that is not a string.
int channelGroup_GetGroup(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    size_t nameLength = 0;
    const char* name = luaL_checklstring(L, 1, &nameLength);
    // Anything other than a number (or a string that reads as one) is no filter.
    const int32_t poolNrFilter = OptInt32(L, 2, kAnyPoolNr);
    if (!owner) return 0;
    if (Orv_ChannelGroup* group = FindGroup(owner->GetEngineInterface(), name, nameLength, poolNrFilter)) {
        PushChannelGroup(L, group);
        return 1;
    }
    if (globalEngine) globalEngine->generalMessage(kGroupNotFound);
    return 0;
}

// channelGroup:GetChannelOfSameTypeInGroup (channel)
// Returns a channel object for the first channel of the group, in position
// order, of the same family as `channel`; nil when there is none or the
// group or the channel is gone. Raises the standard error for a wrong self
// or a second argument that is not a channel object.
int channelGroup_GetChannelOfSameTypeInGroup(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaChannelGroupRef* ref = CheckChannelGroup(L);
    Orv_ChannelGroup* group = owner ? owner->GetEngineInterface()->GetChannelGroupByIndex(ref->groupIndex) : nullptr;
    Orv_Channel* channel = ResolveChannel(L, 2);
    if (!channel || !group) return 0;
    for (int position = 0; position < group->GetChannelCount(); ++position) {
        Orv_Channel* candidate = group->GetChannel(position);
        if (!candidate) continue;
        if (HasChannelFamily(candidate, GetChannelFamily(channel))) return PushChannel(L, candidate);
    }
    return 0;
}

}  // namespace

static const luaL_Reg channelGroupMethods[] = {
    {"GetChannelOfSameTypeInGroup", LuaBoundary<channelGroup_GetChannelOfSameTypeInGroup>},
    {nullptr, nullptr},
};

static const luaL_Reg channelGroupFunctions[] = {
    {"GetGroup", LuaBoundary<channelGroup_GetGroup>},
    {nullptr, nullptr},
};

// Pushes 2: the metatable "Tessark.channelGroup", then the `channelGroup` table.
int Luaopen_ChannelGroupLIB(lua_State* L) {
    NewObjectMetatable(L, kChannelGroupMeta, channelGroupMethods);
    luaL_register(L, "channelGroup", channelGroupFunctions);
    return 1;
}
