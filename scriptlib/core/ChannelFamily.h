// What kind of channel a host channel is, told by the family GUID of its
// type record (asked anew at every call: a channel's type can change).
#pragma once

#include <cstdint>
#include <cstring>

#include "host/Guid.h"
#include "host/OrvChannel.h"

inline GUID GetChannelFamily(Orv_Channel* channel) { return channel->GetChannelType().familyGuid; }

inline bool HasChannelFamily(Orv_Channel* channel, const GUID& family) {
    const GUID own = GetChannelFamily(channel);
    static_assert(sizeof(GUID) == 2 * sizeof(uint64_t));
    // Two word compares instead of a call of memcmp.
    uint64_t a[2], b[2];
    std::memcpy(a, &own, sizeof a);
    std::memcpy(b, &family, sizeof b);
    return ((a[0] ^ b[0]) | (a[1] ^ b[1])) == 0;
}
