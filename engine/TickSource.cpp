// NewTickSource: a tick source made through the engine's type registry; and
// the clock every tick source reads.
//
// The tick source answers GetFloat, so it is a value channel and derives from
// Kel_FloatChannel, which lives in the value library; that library links to
// this one, so the class cannot live here. It lives in the value library
// (engine/value/TickSourceChannel.cpp), which offers it as an extra type
// ("GetExtraType"/"InitExtraType"); Orv_Engine::LoadPluginLibrary registers it
// when the value library is loaded. The clock lives here, in the engine
// library, so that a host sets it without reaching into the value library.
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "engine/TickClock.h"
#include "host/EngineInterface.h"

namespace {

// Frames run on the host's thread, which alone sets and reads the clock.
bool simulated = false;
double simulatedMilliseconds = 0;

}  // namespace

void SetSimulatedTick(double milliseconds) {
    simulated = true;
    simulatedMilliseconds = milliseconds;
}

void UseEngineClock() { simulated = false; }

double TickMilliseconds(const Orv_Engine* engine) {
    if (simulated) return simulatedMilliseconds;
    return engine ? engine->GetMillisecondsSinceStart() : 0.0;
}

Orv_Channel* NewTickSource() {
    return globalEngine ? globalEngine->CreateChannelOfType(guids::TickSourceType, 0, 0) : nullptr;
}
