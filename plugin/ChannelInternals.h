// Helpers shared by the script channel's modules.
#pragma once

#include <new>
#include <utility>

extern "C" {
#include <lua.h>
}

#include "host/OrvString.h"
#include "plugin/GuardedState.h"

struct ChannelType;

// The plug-in's own type record, what GetType gives. The plug-in calls this,
// never GetType: a host may have another library's GetType in the global
// scope, which an exported name would bind to.
__attribute__((visibility("hidden"))) ChannelType* LuaScriptTypeRecord();


// The message handler of every protected call into a script (a Lua C
// function): records the traceback of the failing call on this thread and
// gives the error value back unchanged. It never raises.
int RecordTracebackHandler(lua_State* L);
// What the handler recorded last on this thread: one frame a line, "" when
// it found none. Valid right after the failed call, before Lua runs again.
const char* LastRecordedTraceback(size_t* length);

// What an operation records when the engine's texts or messages could not
// get memory.
inline void RecordNoMemory(Orv_String& errorText) noexcept {
    try {
        errorText.SetString("not enough memory");
    } catch (const std::bad_alloc&) {
        // Nothing more can be recorded.
    }
}
// The same for a channel's error text and the traceback beside it, which
// then has none.
inline void RecordNoMemory(Orv_String& errorText, Orv_String& traceback) noexcept {
    traceback.SetString(nullptr);
    RecordNoMemory(errorText);
}
