// Engine-library internals shared between its modules; not part of the host
// interface.
#pragma once

#include "engine/AsciiCase.h"

class Orv_Channel;

namespace engine_internal {

// Whether a channel is made and not yet destroyed (OrvChannel.cpp).
bool IsChannelLive(const Orv_Channel* channel);

// Called by every channel's destructor: the engines stop delivering events
// to it (Engine.cpp).
void ChannelDestroyed(Orv_Channel* channel);

// The public channel a link channel (interface type 3) stands for, or none
// (PublicLink.cpp).
Orv_Channel* ResolvePublicLink(Orv_Channel* link);

// ASCII case-insensitive equality of two texts; none equals nothing.
using engine_ascii::NamesEqual;

}  // namespace engine_internal
