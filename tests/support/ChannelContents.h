// What a channel holds, read for a test's comparisons.
#pragma once

#include <cstdint>
#include <vector>

#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"

namespace test_support {

inline std::vector<uint8_t> BufferContent(Kel_BufferChannel* buffer) {
    const uint8_t* data = buffer->GetBufferData();
    const int32_t size = buffer->GetBufferSize();
    if (!data || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

inline std::vector<uint8_t> TextureContent(Kel_TextureChannel* texture) {
    const uint8_t* data = texture->GetTextureData();
    const int32_t size = texture->GetTextureSize();
    if (!data || size <= 0) return {};
    return std::vector<uint8_t>(data, data + size);
}

// The value of the group's value channel of that name; -12345 when there
// is no such channel.
inline float ValueOf(Orv_ChannelGroup* group, const char* name) {
    auto* channel = group ? dynamic_cast<Kel_FloatChannel*>(group->FindChannelByName(name)) : nullptr;
    return channel ? channel->GetFloat() : -12345.0f;
}

}  // namespace test_support
