// What kind of channel a host channel is, told by the family GUID of its
// type record (asked anew at every call: a channel's type can change).
#pragma once

#include "host/Guid.h"
#include "host/OrvChannel.h"

inline GUID GetChannelFamily(Orv_Channel* channel) { return channel->GetChannelType().familyGuid; }

// The compilers make GUID's 16-byte comparison two word compares.
inline bool HasChannelFamily(Orv_Channel* channel, const GUID& family) { return GetChannelFamily(channel) == family; }
