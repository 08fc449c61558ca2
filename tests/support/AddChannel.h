// Making a channel of a type in the stand-in engine and adding it to a group,
// as the tests, benchmarks and fuzz targets build their scenes.
#pragma once

#include <memory>

#include "engine/Engine.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"

namespace test_support {

// A channel of `type`, named `name` (unless none) and added to `group`.
// Gives it as a T, or none when the engine makes no channel of the type or
// the channel is no T (it is added all the same).
template <class T = Orv_Channel>
T* AddChannel(Orv_Engine& engine, Orv_ChannelGroup* group, const GUID& type, const char* name) {
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(type);
    if (!made) return nullptr;
    if (name) made->SetChannelName(name);
    T* typed = dynamic_cast<T*>(made.get());
    group->AddChannel(std::move(made));
    return typed;
}

}  // namespace test_support
