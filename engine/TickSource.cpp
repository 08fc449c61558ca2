// NewTickSource: a tick source made through the engine's type registry.
//
// The tick source answers GetFloat, so it is a value channel and derives from
// Kel_FloatChannel, which lives in the value library; that library links to
// this one, so the class cannot live here. It lives in the value library
// (engine/value/TickSourceChannel.cpp), which offers it as an extra type
// ("GetExtraType"/"InitExtraType"); Orv_Engine::LoadPluginLibrary registers it
// when the value library is loaded.
#include "engine/BuiltInTypes.h"
#include "host/EngineInterface.h"

Orv_Channel* NewTickSource() {
    return globalEngine ? globalEngine->CreateChannelOfType(guids::TickSourceType, 0, 0) : nullptr;
}
