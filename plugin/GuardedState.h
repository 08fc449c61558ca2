// Lua states with the script guards (ScriptGuards.cpp): each state's
// allocator is wrapped to count its bytes against the memory limit, and a
// count hook ends an entry into the script that runs past its deadline.
#pragma once

#include <cstddef>
#include <cstdint>

#include <pthread.h>
#include <memory>

extern "C" {
#include <lua.h>
}

#include "plugin/ScriptGuards.h"
#include "plugin/ScriptGuardsJit.h"
#include "plugin/StateRecord.h"

// What the guards keep for one state. It is the data of the state's
// allocator, so the allocator and the hook find it from the state alone.
struct StateGuard {
    lua_Alloc innerAlloc;  // the state's own allocator, which does the work
    void* innerData;
    size_t bytes;          // what the state holds now
    size_t byteLimit;      // 0: none
    int64_t timeLimitNs;   // 0: none
    int64_t deadlineNs;    // of the running outermost entry, once timing began
    int depth;             // entries running now; nested ones share the deadline
    bool timing;           // deadlineNs is set for the running outermost entry
    bool expired;          // the running outermost entry is past its deadline
    char limitMessage[64]; // "time limit exceeded (10 s)"
    int handlerRef;        // registry reference of the entries' message handler
    uintptr_t stackBase;   // LuaJIT: the C stack's address where the outermost entry began
    pthread_t stackThread; // LuaJIT: the thread whose stack that is
    std::unique_ptr<JitWatch> jitWatch;  // LuaJIT with a time limit: stops compiled code
    StateRecord record;    // the channel's and the library's own data of the state
};



// The limits that two settings' texts give (none: not set): a decimal number
// of at least 0 each; anything else gives that limit's default.
ScriptGuardLimits LimitsFromSettings(const char* timeLimitText, const char* memoryLimitText);

void* GuardedAlloc(void* data, void* block, size_t oldSize, size_t newSize);

// The state's guard, or none for a state that was not made guarded.
inline StateGuard* GuardOf(lua_State* L) {
    void* data = nullptr;
    return lua_getallocf(L, &data) == GuardedAlloc ? static_cast<StateGuard*>(data) : nullptr;
}

// The state's record, or none for a state that was not made guarded (nor
// while it closes).
inline StateRecord* RecordOf(lua_State* L) {
    StateGuard* guard = GuardOf(L);
    return guard ? &guard->record : nullptr;
}

// A fresh state (luaL_newstate) under the limits set now, or none when no
// memory is left. May throw std::bad_alloc.
lua_State* NewGuardedState();

// Closes the state, if any, and frees its guard. The field is cleared first,
// so that whatever the closing state still runs (finalisers) sees the
// channel without a state.
void CloseLuaState(lua_State*& state);
// The same for a channel that keeps the state's guard beside it: both are
// cleared, so the guard is never read after it is freed.
inline void CloseLuaState(lua_State*& state, StateGuard*& guard) {
    guard = nullptr;
    CloseLuaState(state);
}

// After the standard libraries: what the time guard changes in them
// (xpcall). Runs protected; may raise a memory error.
void OpenGuardedLibraries(lua_State* L);

// An entry that ran past its deadline has returned to the channel: the next
// entry runs as usual.
void EndExpiredEntry(lua_State* L, StateGuard& guard);

// Marks one entry into the script for the time guard while it lives. The
// outermost entry's deadline begins at the hook's first count in it, so a
// short call reads no clock. Lives only in frames no Lua error can leave.
class ScriptEntry {
public:
    explicit ScriptEntry(lua_State* L) : ScriptEntry(L, GuardOf(L)) {}
    ScriptEntry(lua_State* L, StateGuard* guard) : L_(L), guard_(guard) {
        if (guard_ && guard_->depth++ == 0) {
            guard_->timing = false;
#ifdef TESSARK_LUAJIT
            guard_->stackBase = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
            guard_->stackThread = pthread_self();
#endif
            EnterJitWatch(guard_->jitWatch.get());
        }
    }
    ~ScriptEntry() {
        if (!guard_ || --guard_->depth != 0) return;
        LeaveJitWatch(guard_->jitWatch.get());
        if (guard_->expired) EndExpiredEntry(L_, *guard_);
    }
    ScriptEntry(const ScriptEntry&) = delete;
    ScriptEntry& operator=(const ScriptEntry&) = delete;

private:
    lua_State* L_;
    StateGuard* guard_;
};
