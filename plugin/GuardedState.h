// Lua states with the script guards (ScriptGuards.cpp, whose top tells how
// they work): each state's allocator is wrapped to count its bytes, the
// guard's hook stops an entry whose chain is past its deadline (the
// watchdog of ScriptWatchdog.h sets it) or out of C stack, and every host
// entry on a thread is one link of that thread's chain.
#pragma once

#include <cstddef>
#include <cstdint>

#include <memory>

extern "C" {
#include <lua.h>
}

#include "plugin/RequestPrefetch.h"
#include "plugin/ScriptGuards.h"
#include "plugin/ScriptWatchdog.h"
#include "plugin/StateRecord.h"

// Room for a position as luaL_where writes it: "source:line: ".
constexpr size_t kPositionSize = LUA_IDSIZE + 24;

struct EntryChain;

// What the guards keep for one state. It is the data of the state's
// allocator, so the allocator and the hook find it from the state alone.
struct StateGuard {
    lua_Alloc innerAlloc;  // the state's own allocator, which does the work
    void* innerData;
    lua_State* state;      // the main thread, which the stop's hook is set on
    size_t bytes;          // what the state holds now; kept only under a byte limit or the total
    size_t byteLimit;      // 0: none
    bool inTotal;          // counts in the total of all states
    size_t checkedFrom;    // an allocation this large takes every check; 0 (all) under either limit
    int64_t timeLimitNs;   // 0: none
    int depth;             // entries into this state running now
    // What a value request reads besides the two fields above, beside them
    // (at many states, each cache line of the guard a request touches is a
    // miss).
    std::atomic<uintptr_t>* note;  // the note of the state's arena (RequestPrefetch.h); none without one
    uint64_t askedAt;      // the asking thread's count of value requests at the last one
    std::unique_ptr<StateWatch> watch;  // with a time limit: the watchdog's
    StateRecord record;    // the channel's and the library's own data of the state
    char limitMessage[64]; // "time limit exceeded (10 s)"
    int handlerRef;        // registry reference of the entries' message handler
    int xpcallRef;         // registry references of the base library's xpcall and pcall,
    int pcallRef;
    int passOnRef;         // and of the handler that replaces xpcall's in a stop
    lua_Hook debugHook;    // a debugger's, and its events (SetScriptDebugHook)
    int debugMask;
    // Where the last growth that failed was asked for; "" where it could not
    // be told (Lua's memory error calls no handler that could).
    char refusedAt[kPositionSize];
    // Where the running chain's stop first struck this state, while an entry
    // into it runs (stopPlaced): a stop that a pcall caught keeps it.
    char stopAt[kPositionSize];
    bool stopPlaced;
    // LuaJIT: the chain of the thread that allocated in the state last,
    // kept so that an allocation reads no thread storage (ScriptGuards.cpp:
    // KeepChain).
    const void* chainThread;
    EntryChain* chain;
    uint64_t chainEnded;
    // What the state's value request reads first, left in the note of the
    // state asked before it (set once the script's chunk has run).
    RequestLines requestLines;
};

class ScriptEntry;

// Why a thread's chain of entries is being stopped.
enum class ChainStop : uint8_t { None, Time, CStack };

// The entries running on one thread: the host's outermost one and every one
// it caused, in any state. They share the outermost entry's deadline; once
// the chain is stopped, every state in it stops at its next count and no
// new entry joins it.
struct EntryChain {
    ScriptEntry* innermost;   // none: no entry runs on this thread
    int64_t limitNs;          // of the outermost entry with a time limit; 0: none yet
    int64_t deadlineNs;       // once timing began
    bool timing;
    ChainStop stop;
    const char* limitMessage; // the timed entry's text
    char nestedMessage[64];   // a copy, when a nested entry began the timing
    uintptr_t stackFloor;     // below it no entry begins; 0: not measured yet
    uintptr_t jitFloor;       // LuaJIT: below it the state gets no memory and its hook stops it
    int pauseDepth;           // PauseScriptDeadline calls without their Resume
    int64_t pausedAtNs;
    ThreadSlot* slot;         // the watchdog's view of the chain; set with stackFloor
    FrameOrder frameOrder;    // of the value requests on this thread (RequestPrefetch.h)
};

// This thread's chain. (Not initial-exec: a library that the host opens
// late may find no static thread storage left.)
inline constinit thread_local EntryChain threadChain{};

// The limits that settings' texts give (none: not set): a decimal number
// of at least 0 each; anything else gives that limit's default.
ScriptGuardLimits LimitsFromSettings(const char* timeLimitText, const char* memoryLimitText,
                                     const char* totalMemoryLimitText = nullptr,
                                     const char* loadLimitText = nullptr);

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

// After the standard libraries: what the guards change in them (the
// loaders refuse precompiled chunks, coroutines take the guard's hook,
// jit.attach is refused under a time limit). Runs protected; may raise a
// memory error.
void OpenGuardedLibraries(lua_State* L);

// The slow parts of an entry's beginning (none: it joined the chain; else
// why it is refused) and end.
const char* JoinChain(EntryChain& chain, StateGuard& guard, ScriptEntry* entry);
void LeaveChain(EntryChain& chain, StateGuard& guard, bool outermost);

// After a nested entry's call failed with `text`: a C stack overflow stops
// the chain.
void NoteEntryFailure(const ScriptEntry& entry, const char* text);

// From the entries' message handler, at a script error: the debugger's
// callback of script errors (SetScriptErrorHook), if any.
void CallScriptErrorHook(lua_State* L);

// One host entry into a script while it lives: a link of this thread's
// chain. An entry that may not begin (the C stack is spent, or the chain is
// being stopped) is refused: the caller runs nothing and reports
// Refusal(). Lives only in frames no Lua error can leave.
class ScriptEntry {
public:
    explicit ScriptEntry(lua_State* L) : ScriptEntry(GuardOf(L)) {}
    explicit ScriptEntry(StateGuard* guard) : guard_(guard), chain_(&threadChain) {
        if (!guard_) return;
        EntryChain& chain = *chain_;
        outer_ = chain.innermost;
        if (outer_ || chain.stackFloor == 0 ||
            reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < chain.stackFloor) {
            refusal_ = JoinChain(chain, *guard_, this);
            return;
        }
        // The outermost entry with stack to spare: plain stores only.
        chain.limitNs = guard_->timeLimitNs;
        chain.limitMessage = guard_->limitMessage;
        chain.timing = false;
        chain.pauseDepth = 0;
        chain.innermost = this;
        if (guard_->depth++ == 0) EnterFirstEntry(chain.slot, guard_->watch.get());
        if (StateWatch* watch = guard_->watch.get()) {
            outerWatch_ = EnterStateWatch(chain.slot, watch);
            BeginTimedRun(chain.slot, guard_->timeLimitNs);
        }
    }
    ~ScriptEntry() {
        if (!guard_ || refusal_) return;
        EntryChain& chain = *chain_;  // one look-up of the thread's storage an entry
        chain.innermost = outer_;
        // A run the watchdog stopped: its hook rests again (LeaveChain) once
        // no look of the watchdog can set it any more.
        const bool settle = !outer_ && EndTimedRun(chain.slot);
        if (settle) SettleWithWatchdog();
        if (guard_->watch) LeaveStateWatch(chain.slot, outerWatch_);
        if (--guard_->depth == 0) LeaveLastEntry(chain.slot, guard_->watch.get());
        if (outer_ || settle || chain.stop != ChainStop::None) LeaveChain(chain, *guard_, !outer_);
    }
    // The watch the thread's slot named before this entry (JoinChain).
    void SetOuterWatch(StateWatch* watch) { outerWatch_ = watch; }
    ScriptEntry(const ScriptEntry&) = delete;
    ScriptEntry& operator=(const ScriptEntry&) = delete;

    // Why the entry may not begin ("C stack overflow", the chain's
    // time-limit text), or none.
    const char* Refusal() const { return refusal_; }
    StateGuard* Guard() const { return guard_; }
    EntryChain& Chain() const { return *chain_; }
    ScriptEntry* Outer() const { return outer_; }
    // The frame of the state's main thread that ran when this entry began
    // (an outer entry's, as the debug record numbers it); -1 unless the
    // state was entered already.
    int BaseFrame() const { return baseFrame_; }
    void SetBaseFrame(int frame) { baseFrame_ = frame; }

private:
    StateGuard* guard_;
    EntryChain* chain_;
    ScriptEntry* outer_ = nullptr;
    const char* refusal_ = nullptr;
    StateWatch* outerWatch_ = nullptr;
    int baseFrame_ = -1;
};
