// The channel library: the finders of the global table `channel` and the
// methods of channel objects ("Tessark.channel").

#include <cstddef>
#include <cstdint>

#include "host/ChannelRecords.h"
#include "host/EngineHelpers.h"
#include "host/EngineInterface.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/core/Binding.h"

namespace {

constexpr const char* kSetValueNotValue = "Error in SetValue() channel was not a value channel";
constexpr const char* kGetValueNull = "Error in GetValue() channel was NULL";
constexpr const char* kGetValueNotValue = "Error in GetValue() channel was not a value channel";
// All four text methods share these two texts, the setters included.
constexpr const char* kTextNull = "Error in GetText() channel was NULL";
constexpr const char* kTextNotText = "Error in GetText() channel was not a text channel";
constexpr const char* kCallChannelNull = "Error in CallChannel() channel was NULL";

// The family as the engine gave it with the channel.
bool IsValueChannel(const LiveChannelAt& found) { return found.family == guids::ValueFamily; }
bool IsTextChannel(const LiveChannelAt& found) { return found.family == guids::TextFamily; }

// Asks a group for its public channel of that name. The request record is
// made and used here, so it is gone before the caller can raise anything.
[[gnu::noinline]] Orv_Channel* FindPublicChannel(Orv_ChannelGroup* group, const char* channelName) {
    PublicCallInfo info;
    info.poolNr = group->GetPoolNr();
    const char* poolName = group->GetPoolName();
    PublicCallInfo::CopyName(info.poolName, poolName ? poolName : "");
    PublicCallInfo::CopyName(info.channelName, channelName);
    return group->GetPublicChannel(info);
}

// Pushes 1: the wide text's code units as bytes, low byte first, up to its
// first zero unit.
void PushWideAsBytes(lua_State* L, const char16_t* wide) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (const char16_t* p = wide; *p != 0; ++p) {
        luaL_addchar(&b, static_cast<char>(*p & 0xFF));
        luaL_addchar(&b, static_cast<char>((*p >> 8) & 0xFF));
    }
    luaL_pushresult(&b);
}

// Pushes 1: a zero-terminated UTF-16 buffer (a userdata, so Lua owns the
// memory) made of the string's bytes taken in pairs, low byte first, up to
// the first zero unit. An odd last byte fills no unit and is dropped.
const char16_t* PushWideFromBytes(lua_State* L, const char* bytes, size_t length) {
    const size_t units = length / 2;
    auto* wide = static_cast<char16_t*>(lua_newuserdata(L, (units + 1) * sizeof(char16_t)));
    size_t n = 0;
    for (; n < units; ++n) {
        const auto lo = static_cast<unsigned char>(bytes[2 * n]);
        const auto hi = static_cast<unsigned char>(bytes[2 * n + 1]);
        const auto unit = static_cast<char16_t>(lo | (hi << 8));
        if (unit == 0) break;
        wide[n] = unit;
    }
    wide[n] = 0;
    return wide;
}

// --- finders of the `channel` table ---

// channel.GetChild (index)
// Returns a channel object for what the script channel's child link `index`
// holds (for a link that stands for a public channel, that channel); nil
// when nothing is linked or without an owner. Raises the standard error for
// an index that is not a number, once there is an owner.
int channel_GetChild(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;  // before the argument is looked at
    const int32_t index = CheckInt32(L, 1);
    Orv_Channel* child = owner->GetInternalChild(index);
    if (!child) return 0;
    // A link that stands for a public channel of another group: the owner's
    // GetChild gives the channel it stands for.
    if (child->GetChannelInterfaceType() == 3) child = owner->GetChild(index);
    return PushChannel(L, child);
}

// channel.GetPublic (index, publicNr)
// Asks the link at child `index` for its public channel number `publicNr`
// and returns a channel object for the channel it then gives; nil when none.
// Raises the standard error for either argument that is not a number.
int channel_GetPublic(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const int32_t childIndex = CheckInt32(L, 1);
    const int32_t publicNr = CheckInt32(L, 2);
    if (!owner) return 0;
    Orv_Channel* link = channelInternal.GetInternalChild(owner, childIndex);
    channelInternal.SetRequestedPublicChannelNr(link, publicNr);
    return PushChannel(L, owner->GetChild(childIndex));
}

// channel.GetPublicFromGroup (groupName, channelName)
// Returns a channel object for the public channel `channelName` of the group
// `groupName` (pool number 0); nil when either is not found or empty. Raises
// the standard error for an argument that is not a string.
int channel_GetPublicFromGroup(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const char* groupName = luaL_checklstring(L, 1, nullptr);
    const char* channelName = luaL_checklstring(L, 2, nullptr);
    // The engine takes zero-terminated texts: a name whose first byte is
    // zero is empty there.
    if (groupName[0] == '\0' || channelName[0] == '\0' || !owner) return 0;
    Orv_ChannelGroup* group = owner->GetEngineInterface()->GetChannelGroupByName(groupName, 0);
    if (!group) return 0;
    return PushChannel(L, FindPublicChannel(group, channelName));
}

// --- methods of channel objects: argument 1 resolved first, then the
// second argument read, so a wrong one is reported even for none ---

// channel:SetValue (value)
// Sets a value channel's number. Returns nothing; does nothing for an object
// whose channel is gone. Raises "Error in SetValue() channel was not a value
// channel" for another kind, and the standard error for a value not a number.
int channel_SetValue(lua_State* L) {
    const LiveChannelAt found = ResolveChannelAndFamily(L, 1);
    Orv_Channel* channel = found.channel;
    const lua_Number value = luaL_checknumber(L, 2);
    if (!channel) return 0;
    if (!IsValueChannel(found)) RaiseLibraryError(L, kSetValueNotValue);
    static_cast<Kel_FloatChannel*>(channel)->SetFloat(static_cast<float>(value));
    return 0;
}

// channel:GetValue ()
// Returns a value channel's number. Raises "Error in GetValue() channel was
// NULL" for an object whose channel is gone and "Error in GetValue() channel
// was not a value channel" for another kind.
int channel_GetValue(lua_State* L) {
    const LiveChannelAt found = ResolveChannelAndFamily(L, 1);
    Orv_Channel* channel = found.channel;
    if (!channel) RaiseLibraryError(L, kGetValueNull);
    if (!IsValueChannel(found)) RaiseLibraryError(L, kGetValueNotValue);
    lua_pushnumber(L, static_cast<lua_Number>(static_cast<Kel_FloatChannel*>(channel)->GetFloat()));
    return 1;
}

// channel:SetText (text)
// Sets a text channel's text to the bytes of `text` up to its first zero
// byte. Returns nothing; does nothing for a channel that is gone. Raises
// "Error in GetText() channel was not a text channel" for another kind.
int channel_SetText(lua_State* L) {
    const LiveChannelAt found = ResolveChannelAndFamily(L, 1);
    Orv_Channel* channel = found.channel;
    const char* text = luaL_checklstring(L, 2, nullptr);
    if (!channel) return 0;
    if (!IsTextChannel(found)) RaiseLibraryError(L, kTextNotText);
    // Lua strings end in a zero byte, so the channel takes the bytes up to
    // the first zero.
    static_cast<Kel_TextChannel*>(channel)->SetTextNarrow(text);
    return 0;
}

// channel:GetText ()
// Returns a text channel's text ("" when it has none). Raises "Error in
// GetText() channel was NULL" for a channel that is gone and "Error in
// GetText() channel was not a text channel" for another kind.
int channel_GetText(lua_State* L) {
    const LiveChannelAt found = ResolveChannelAndFamily(L, 1);
    Orv_Channel* channel = found.channel;
    if (!channel) RaiseLibraryError(L, kTextNull);
    if (!IsTextChannel(found)) RaiseLibraryError(L, kTextNotText);
    const char* text = static_cast<Kel_TextChannel*>(channel)->GetTextNarrow();
    lua_pushstring(L, text ? text : "");
    return 1;
}

// channel:SetWText (bytes)
// Sets a text channel's wide text from `bytes` taken in pairs, low byte
// first, up to the first zero unit (an odd last byte is dropped). As
// SetText: nothing for a channel that is gone, GetText's error for another kind.
int channel_SetWText(lua_State* L) {
    const LiveChannelAt found = ResolveChannelAndFamily(L, 1);
    Orv_Channel* channel = found.channel;
    size_t length = 0;
    const char* bytes = luaL_checklstring(L, 2, &length);
    if (!channel) return 0;
    if (!IsTextChannel(found)) RaiseLibraryError(L, kTextNotText);
    /* stack: ..., wide buffer -> ... */
    const char16_t* wide = PushWideFromBytes(L, bytes, length);
    static_cast<Kel_TextChannel*>(channel)->SetTextWide(wide);  // the channel copies it
    lua_pop(L, 1);
    return 0;
}

// channel:GetWText ()
// Returns a text channel's wide text as bytes, two per unit, low byte
// first ("" when it has no text). Raises as GetText does.
int channel_GetWText(lua_State* L) {
    const LiveChannelAt found = ResolveChannelAndFamily(L, 1);
    Orv_Channel* channel = found.channel;
    if (!channel) RaiseLibraryError(L, kTextNull);
    if (!IsTextChannel(found)) RaiseLibraryError(L, kTextNotText);
    auto* textChannel = static_cast<Kel_TextChannel*>(channel);
    // No narrow text means no text at all: the wide form is not asked for.
    if (!textChannel->GetTextNarrow()) {
        lua_pushstring(L, "");
        return 1;
    }
    const char16_t* wide = textChannel->GetTextWide();
    if (!wide) {
        lua_pushstring(L, "");
        return 1;
    }
    PushWideAsBytes(L, wide);
    return 1;
}

// channel:SetName (name)
// Renames the channel; an empty name (or one whose first byte is zero) is
// ignored. Returns nothing; does nothing for a channel that is gone. Raises
// only the standard error for a name that is not a string.
int channel_SetName(lua_State* L) {
    Orv_Channel* channel = ResolveChannel(L, 1);
    const char* name = luaL_checklstring(L, 2, nullptr);
    if (!channel) return 0;
    if (name[0] != '\0') channel->SetChannelName(name);
    return 0;
}

// channel:SetPublic (flag)
// 1 makes the channel public (and its group brings its public list up to
// date), 0 private; any other number does nothing, as does a channel that
// is gone. Raises only the standard error for a flag that is not a number.
int channel_SetPublic(lua_State* L) {
    Orv_Channel* channel = ResolveChannel(L, 1);
    const int32_t flag = CheckInt32(L, 2);
    if (!channel) return 0;
    if (flag == 0) {
        channel->SetChannelInterfaceType(0);
    } else if (flag == 1) {
        channel->SetChannelInterfaceType(1);
        if (Orv_ChannelGroup* group = channel->GetChannelGroup()) group->CheckPublicChannels();
    }
    return 0;
}

// channel:CallChannel ()
// Calls the channel (a script channel runs its CallChannel). Returns
// nothing. Raises "Error in CallChannel() channel was NULL" for a channel
// that is gone.
int channel_CallChannel(lua_State* L) {
    Orv_Channel* channel = ResolveChannel(L, 1);
    if (!channel) RaiseLibraryError(L, kCallChannelNull);
    channel->CallChannel();
    return 0;
}

}  // namespace

static const luaL_Reg channelMethods[] = {
    {"SetValue", LuaBoundary<channel_SetValue>},
    {"GetValue", LuaBoundary<channel_GetValue>},
    {"SetText", LuaBoundary<channel_SetText>},
    {"GetText", LuaBoundary<channel_GetText>},
    {"SetWText", LuaBoundary<channel_SetWText>},
    {"GetWText", LuaBoundary<channel_GetWText>},
    {"SetName", LuaBoundary<channel_SetName>},
    {"SetPublic", LuaBoundary<channel_SetPublic>},
    {"CallChannel", LuaBoundary<channel_CallChannel>},
    {nullptr, nullptr},
};

static const luaL_Reg channelFunctions[] = {
    {"GetChild", LuaBoundary<channel_GetChild>},
    {"GetPublic", LuaBoundary<channel_GetPublic>},
    {"GetPublicFromGroup", LuaBoundary<channel_GetPublicFromGroup>},
    {nullptr, nullptr},
};

// Pushes 2: the metatable "Tessark.channel", then the `channel` table.
int Luaopen_ChannelLIB(lua_State* L) {
    NewObjectMetatable(L, kChannelMeta, channelMethods);
    luaL_register(L, "channel", channelFunctions);
    return 1;
}
