// Factories of the channel types built into the stand-in engine, and the
// type GUIDs hosts make channels by. Each factory lives in the module of its
// channel; the public link's is declared in PublicLink.h.
#pragma once

#include "host/Guid.h"

class Orv_Channel;

namespace engine_types {
// Text and buffer channels carry their family GUID as their type GUID; so
// do value channels, whose type comes with the value library.
inline constexpr GUID TextType = guids::TextFamily;
inline constexpr GUID BufferType = guids::BufferFamily;
inline constexpr GUID TextureType = GuidFromText("{3C1E5A7B-9D24-4F60-8B13-A2D4C6E8F0B1}");
inline constexpr GUID ValueType = guids::ValueFamily;
}  // namespace engine_types

// Not a built-in type: the tick source comes with the value library. This
// makes one through the engine's registry; none before that library is loaded.
Orv_Channel* NewTickSource();      // TickSource.cpp
Orv_Channel* NewTextChannel();     // TextChannel.cpp
Orv_Channel* NewBufferChannel();   // BufferChannel.cpp
Orv_Channel* NewTextureChannel();  // TextureChannel.cpp
Orv_Channel* NewQueuedLoader();    // QueuedLoader.cpp
Orv_Channel* NewArrayUnique();     // ArrayUnique.cpp
