// Helpers shared by the script channel's modules.
#pragma once

#include <new>
#include <utility>

extern "C" {
#include <lua.h>
}

#include "host/OrvString.h"

// Closes the state, if any. The field is cleared first, so that whatever the
// closing state still runs (finalisers) sees the channel without a state.
inline void CloseLuaState(lua_State*& state) {
    if (lua_State* old = std::exchange(state, nullptr)) lua_close(old);
}

// What an operation records when the engine's texts or messages could not
// get memory.
inline void RecordNoMemory(Orv_String& errorText) noexcept {
    try {
        errorText.SetString("not enough memory");
    } catch (const std::bad_alloc&) {
        // Nothing more can be recorded.
    }
}
