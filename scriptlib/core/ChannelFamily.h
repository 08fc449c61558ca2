// What kind of channel a host channel is, told by the family GUID of its
// type record (asked anew at every call: a channel's type can change).
#pragma once

#include <cstring>

#include "host/Guid.h"
#include "host/OrvChannel.h"

inline GUID GetChannelFamily(Orv_Channel* channel) { return channel->GetChannelType().familyGuid; }

inline bool HasChannelFamily(Orv_Channel* channel, const GUID& family) {
    const GUID own = GetChannelFamily(channel);
    return std::memcmp(&own, &family, sizeof(GUID)) == 0;
}
