// The debugger's callbacks per state and the pause of the running entries'
// deadlines (see ScriptDebugHook.h). The states are told apart by their
// guard, which every thread of a state shares as its allocator's data.

#include "plugin/ScriptDebugHook.h"

#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "plugin/GuardedState.h"

namespace {

struct DebugRecord {
    ScriptDebugCallback callback = nullptr;
    int mask = 0;
};

// Set and read on the thread that runs the scripts.
std::unordered_map<const StateGuard*, DebugRecord> records;
DebugRecord forNewStates;
ScriptErrorCallback errorCallback = nullptr;
std::unordered_set<StateGuard*> openGuards;
int pauses = 0;
int64_t pausedSinceNs = 0;

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const DebugRecord* DebugRecordOf(lua_State* L) {
    if (records.empty()) return nullptr;
    const auto found = records.find(GuardOf(L));
    return found == records.end() ? nullptr : &found->second;
}

}  // namespace

void SetScriptDebugHook(lua_State* L, ScriptDebugCallback callback, int mask) {
    const StateGuard* guard = GuardOf(L);
    if (!guard) return;
    mask &= LUA_MASKCALL | LUA_MASKRET | LUA_MASKLINE | LUA_MASKCOUNT;
    if (!callback || mask == 0) records.erase(guard);
    else records[guard] = DebugRecord{callback, mask};
    ReinstallStateHook(L);
}

void SetNewStateDebugHook(ScriptDebugCallback callback, int mask) {
    forNewStates = callback && mask != 0 ? DebugRecord{callback, mask} : DebugRecord{};
}

void SetScriptErrorHook(ScriptErrorCallback callback) { errorCallback = callback; }

void PauseScriptDeadline() {
    if (pauses++ > 0) return;
    pausedSinceNs = MonotonicNs();
    PauseJitWatches(true);
}

void ResumeScriptDeadline() {
    if (pauses == 0 || --pauses > 0) return;
    // The running entries' deadlines move on by the time they were paused.
    const int64_t paused = MonotonicNs() - pausedSinceNs;
    for (StateGuard* guard : openGuards)
        if (guard->depth > 0 && guard->timing) guard->deadlineNs += paused;
    PauseJitWatches(false);
}

int GetScriptEntryDepth(const void* stateKey) {
    for (const StateGuard* guard : openGuards)
        if (guard == stateKey) return guard->depth;
    return 0;
}

int ScriptDebugMask(lua_State* L) {
    const DebugRecord* record = DebugRecordOf(L);
    return record ? record->mask : 0;
}

void CallScriptDebugHook(lua_State* L, lua_Debug* ar) {
    const DebugRecord* record = DebugRecordOf(L);
    if (!record || (record->mask & (1 << ar->event)) == 0) {
        // Lua 5.1 gives a tail return as an event of its own, asked for with the return mask.
        if (!record || ar->event != LUA_HOOKTAILRET || (record->mask & LUA_MASKRET) == 0) return;
    }
    record->callback(L, ar);
}

bool ScriptDeadlinePaused() { return pauses > 0; }

void NoteGuardedStateOpened(lua_State* L, StateGuard* guard) {
    openGuards.insert(guard);
    if (forNewStates.callback) SetScriptDebugHook(L, forNewStates.callback, forNewStates.mask);
}

void NoteGuardedStateClosed(StateGuard* guard) {
    openGuards.erase(guard);
    records.erase(guard);
}

void CallScriptErrorHook(lua_State* L) {
    if (errorCallback) errorCallback(L);
}
