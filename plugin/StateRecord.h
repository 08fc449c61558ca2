// What the channel and its library keep for one state where no script can
// reach it: a part of the state's guard (GuardedState.h), found from the
// state alone through its allocator's data, so reading it asks Lua for
// nothing and no script can change it.
#pragma once

class Kel_Lua;

// What a started state's stack holds between calls into it, at its bottom
// for its whole life: the values a request needs (ScriptLifecycle.cpp). A
// host that finds the stack as it left it finds this many values there.
inline constexpr int kStartedStateSlots = 3;

// The object kinds whose metatables a state's record holds, in this order.
inline constexpr int kRecordedKindCount = 5;  // channel, channelGroup, table, column, row

struct StateRecord {
    // The owner as its entry in the registry was written (none before). The
    // entry stays the script-visible truth: the library takes this owner
    // only while the entry still holds it.
    Kel_Lua* owner = nullptr;
    // A script has been given the registry (debug.getregistry): from then on
    // the entry may have been changed, and each look-up of the owner reads it.
    bool registryGiven = false;
    // Each kind's metatable as the library installed it (its identity), so
    // an object is checked with one compare; none before installation.
    const void* metatables[kRecordedKindCount] = {};
    // The value request's fixed stack slots (ScriptLifecycle.cpp) are in
    // place at the bottom of the state's stack.
    bool slotsReady = false;
    // The handler's closure in the last slot (its identity: the registry
    // holds it, so no other object takes its address while the state lives).
    const void* slotHandler = nullptr;
    // Calls into the script through those slots running now: a nested one
    // (a script calling its own channel) runs above another's frame, where
    // the slots cannot be reached by index, and takes the registry instead.
    int slotUsers = 0;
};
