// The clock the tick sources read. By default it is the engine's own:
// milliseconds since the engine started. A host that drives frames on a
// simulated time (the command-line host, for output that is the same on
// every run) sets the time itself before each frame.
#pragma once

class Orv_Engine;

// From now on every tick source gives `milliseconds`, until the next call
// or UseEngineClock.
void SetSimulatedTick(double milliseconds);
// Back to the engine's milliseconds since start.
void UseEngineClock();
// What a tick source of `engine` gives now.
double TickMilliseconds(const Orv_Engine* engine);
