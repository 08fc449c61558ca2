// The time guard's watchdog (ScriptWatchdog.cpp), both backends: one thread
// for the process that looks at the threads' running entries every few
// milliseconds, so that a state's main thread runs with no hook while its
// entry is within its limit (any count hook costs interpreted code a check
// at every instruction: Lua 5.1's and LuaJIT's interpreters alike).
//
// - Each thread that runs scripts has a ThreadSlot for the process's life.
//   Its thread marks a timed chain's run with an epoch number (odd while it
//   runs) and names the innermost timed state it runs: plain atomic stores,
//   no lock and no read-modify-write on an entry's path.
// - The watchdog times each epoch from when it first sees it, and stands
//   the clock still while a debugger's pause holds the thread. Past the
//   chain's limit it writes the epoch as expired, and the innermost state
//   gets the guard's hook at every instruction. The hook, on the state's
//   thread, compares the expired epoch with the running one: a hook that
//   came late, into a later entry, finds nothing and rests.
// - Under Lua 5.1 the watchdog sets that hook itself (lua_sethook, the one
//   call that may come from another thread: it stores whole fields there).
// - Under LuaJIT no other thread writes a state's hook: LuaJIT's
//   lua_sethook rewrites a mask whose other bits the state's own thread
//   changes all the time (a running hook's bit, cleared at every caught
//   error), and a write from another thread can put a stale bit back, after
//   which no hook runs. The watchdog sends the slot's thread the stop's
//   signal (kStopSignal, SIGURG, whose handler the plug-in installs only
//   where the host has none); the handler, on the state's own thread, finds
//   the thread's slot, checks that the running epoch is the expired one and
//   sets the hook of the state the slot names (LuaJIT's lua_sethook may
//   be called from a signal handler, and aborts a recording there). A
//   write on the same thread can lose only its own update, when the signal
//   interrupts one of LuaJIT's own changes of the mask, or leave the
//   dispatch table half changed, when it interrupts a change of the table:
//   so the watchdog sends again, after longer and longer waits, until the
//   hook has raised the stop in the state it names (StateWatch::stopSeen),
//   and the handler rewrites the whole table (the hook off, then on).
//   A thread that blocks the signal when it first runs a script, or a
//   host that handles the signal itself, keeps the count at rest on its
//   timed states, and the watchdog sets the hook from its thread once for
//   each state of a run (RestingMask in ScriptGuards.cpp).
// - Under LuaJIT compiled code calls no hook. Every timed state's compiled
//   code carries the exits of LuaJIT's profiler in line mode (compiled in
//   while the state has that mode, which it gets without the profiler's
//   timer); the watchdog starts the profiler for the stopped chain's state
//   that was first entered last (one profiler for the process; it moves
//   only off a state that waits for an inner one), its timer makes the
//   compiled code exit, and there, on the state's own
//   thread, the profiler's callback turns the compiler off, so the hook
//   runs (the compiled code is dropped only where LuaJIT records nothing:
//   a recording stitched to a dropped trace writes through it). Once the
//   entry has returned, its thread ends a recording the error left
//   pending, stops the profiler, gives the state its line mode again and
//   turns the compiler back on. The profiler's timer signal (SIGPROF) goes
//   to the process, not to the state's thread: where another thread takes
//   it, LuaJIT's handler sets the profiler's bit of the state's mask from
//   there, the one write from another thread that is left, and only while
//   a stopped run's compiled code is made to leave.
//
// Memory orders: the slot's thread stores what the watchdog needs (limit,
// innermost state) before the epoch with release; the watchdog loads the
// epoch with acquire first. A state's watch is freed only under the
// watchdog's lock (CloseStateWatch), after every entry into it has ended and
// taken its name out of its slot, so a watch the watchdog finds in a slot
// under the lock is alive, and so is one the signal's handler finds in its
// own thread's slot. Everything the watchdog keeps of its own (when it
// first saw an epoch) is under its lock. A run the watchdog stopped (or
// was asked to) ends with one pass through that lock (SettleWithWatchdog)
// after its new epoch is stored, so no later look sets a hook for it (a
// signal that arrives after the run ended finds its epoch gone); an entry
// within its limit takes no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <pthread.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

struct StateWatch;

// One thread's running entries, as the watchdog sees them.
struct ThreadSlot {
    // The slot's thread writes these.
    std::atomic<uint64_t> epoch{0};          // odd: a timed chain runs
    std::atomic<int64_t> limitNs{0};         // the running chain's
    std::atomic<StateWatch*> current{nullptr};  // the innermost timed state's watch
    std::atomic<bool> paused{false};         // a debugger holds the thread's entries
    std::atomic<uint64_t> stopAsked{0};      // the epoch the thread's own checks stopped
#ifdef TESSARK_LUAJIT
    // The timed state whose first running entry began last: the profiler's
    // target. It changes only when a state is first entered or last left,
    // so that the watchdog never moves the profiler off a state that runs.
    std::atomic<StateWatch*> firstEntered{nullptr};
    // The thread that has the slot (none: no thread), for the stop signal's
    // handler, which finds its thread's slot by it.
    std::atomic<pthread_t> owner{};
    bool blocksStopSignal = false;  // the thread blocked it when it took the slot
#endif
    // The watchdog writes this: the epoch it found past its limit.
    std::atomic<uint64_t> expired{0};
    // The watchdog's own, under its lock.
    bool taken = false;  // a thread has the slot
    uint64_t seenEpoch = 0;
    int64_t sinceNs = 0;
    int64_t lookedNs = 0;
    bool wasPaused = false;
    uint64_t overrunEpoch = 0;  // the run the overrun callback was called for
    uint64_t hookedEpoch = 0;  // LuaJIT: the stop's hook was set for this run
    StateWatch* hookedWatch = nullptr;
    uint64_t signalledEpoch = 0;  // LuaJIT: the stop's signal was sent for this run and state
    StateWatch* signalledWatch = nullptr;
    int signals = 0;              // how many times
    int64_t nextSignalNs = 0;     // when it is sent again
    ThreadSlot* next = nullptr;
};

// The calling thread's slot for its life, or one that no watchdog reads
// (nothing is timed there) when there is no memory for one. Never throws.
ThreadSlot* TakeThreadSlot();

// Under LuaJIT: whether the stop's signal reaches the calling thread (the
// plug-in handles it and the thread does not block it), so that a timed
// state resting on it needs no count hook. Under Lua 5.1: false.
bool StopSignalReachesThisThread();

// Whether the watchdog found the running chain of `slot` past its limit.
inline bool IsChainExpired(const ThreadSlot* slot) {
    const uint64_t epoch = slot->epoch.load(std::memory_order_relaxed);
    return (epoch & 1) && slot->expired.load(std::memory_order_acquire) == epoch;
}

// The thread's own checks stopped the running chain: under LuaJIT the
// watchdog makes its compiled code exit too.
inline void AskWatchdogToStop(ThreadSlot* slot) {
    const uint64_t epoch = slot->epoch.load(std::memory_order_relaxed);
    if (epoch & 1) slot->stopAsked.store(epoch, std::memory_order_relaxed);
}

// A timed chain begins on the slot's thread (the outermost timed entry, or
// the first timed one nested in an untimed chain) and ends.
inline void BeginTimedRun(ThreadSlot* slot, int64_t limitNs) {
    const uint64_t epoch = slot->epoch.load(std::memory_order_relaxed);
    if (epoch & 1) return;
    slot->limitNs.store(limitNs, std::memory_order_relaxed);
    slot->epoch.store(epoch + 1, std::memory_order_release);
}
// Whether the watchdog may have stopped the run that ended: then the
// thread settles with it (SettleWithWatchdog) before the states rest.
inline bool EndTimedRun(ThreadSlot* slot) {
    const uint64_t epoch = slot->epoch.load(std::memory_order_relaxed);
    if (!(epoch & 1)) return false;
    slot->epoch.store(epoch + 1, std::memory_order_release);
    return slot->expired.load(std::memory_order_relaxed) == epoch ||
           slot->stopAsked.load(std::memory_order_relaxed) == epoch;
}
// Waits for a look of the watchdog that may still set the stop's hook of
// the run that ended: after it no look sets one for that run.
void SettleWithWatchdog();

// A debugger holds the thread's running entries (or lets them go on).
inline void PauseTimedRun(ThreadSlot* slot, bool paused) { slot->paused.store(paused, std::memory_order_relaxed); }

// What the watchdog keeps for one state with a time limit.
struct StateWatch {
    lua_State* L = nullptr;
    lua_Hook stopHook = nullptr;
    // The events besides the count that the stop's hook keeps (a debugger's);
    // the state's thread writes it.
    std::atomic<int> keptMask{0};
#ifdef TESSARK_LUAJIT
    // The run whose stop the guard's hook raised in this state (its thread
    // writes it): the watchdog sends the stop's signal no more for it.
    std::atomic<uint64_t> stopSeen{0};
    // The profiler serves this state; the watchdog sets it, the state's
    // thread clears it (both under the watchdog's lock).
    std::atomic<bool> profiling{false};
    std::atomic<bool> lostLineMode{false};  // the profiler was taken from it for an inner state
    bool jitTurnedOff = false;              // by the stop; the state's thread only
    std::atomic<StateWatch*> interrupted{nullptr};  // the slot's firstEntered before this state's
    int settleRef = LUA_NOREF;                      // registry reference of an empty function
#endif
};

// A watch for a new state `L` with a time limit, before any script runs on
// it; starts the watchdog with the first. `stopHook` is the hook a stopped
// state gets. May throw std::bad_alloc.
std::unique_ptr<StateWatch> OpenStateWatch(lua_State* L, int64_t limitNs, lua_Hook stopHook);
// Before lua_close; the watch may be freed after it.
void CloseStateWatch(StateWatch* watch);

// Around each entry into a timed state, on the thread that runs it: the
// slot names the innermost one. Gives the watch that was named before.
inline StateWatch* EnterStateWatch(ThreadSlot* slot, StateWatch* watch) {
    StateWatch* outer = slot->current.load(std::memory_order_relaxed);
    slot->current.store(watch, std::memory_order_release);
    return outer;
}
inline void LeaveStateWatch(ThreadSlot* slot, StateWatch* outer) {
    slot->current.store(outer, std::memory_order_release);
}

#ifdef TESSARK_LUAJIT
// The guard's hook raised the stop of the slot's running chain in the
// watch's state (the watchdog sends no more signals for it), and the
// state's last entry of the chain has ended. On the state's thread.
inline void NoteStopRaised(StateWatch* watch, const ThreadSlot* slot) {
    if (watch && slot) watch->stopSeen.store(slot->epoch.load(std::memory_order_relaxed), std::memory_order_relaxed);
}
inline void ForgetStopRaised(StateWatch* watch) {
    if (watch) watch->stopSeen.store(0, std::memory_order_relaxed);
}

// After the standard libraries: LuaJIT's profiler goes out of the scripts'
// reach, so that no script can stop it, and a timed state's watch gets the
// empty function that ends a pending recording. Runs protected; may raise
// a memory error (pushes 0).
void HideJitProfiler(lua_State* L, StateWatch* watch);
// Around the first entry into a timed state and the return of its last:
// the profiler's target; and after the last, a stopped state gets its
// compiled code's exits and its compiler back.
void RecoverFromStop(StateWatch* watch);
inline void EnterFirstEntry(ThreadSlot* slot, StateWatch* watch) {
    if (!watch) return;
    watch->interrupted.store(slot->firstEntered.load(std::memory_order_relaxed), std::memory_order_relaxed);
    slot->firstEntered.store(watch, std::memory_order_release);
}
inline void LeaveLastEntry(ThreadSlot* slot, StateWatch* watch) {
    if (!watch) return;
    slot->firstEntered.store(watch->interrupted.load(std::memory_order_relaxed), std::memory_order_release);
    if (watch->profiling.load(std::memory_order_relaxed) || watch->lostLineMode.load(std::memory_order_relaxed) ||
        watch->jitTurnedOff)
        RecoverFromStop(watch);
}
#else
inline void NoteStopRaised(StateWatch*, const ThreadSlot*) {}
inline void ForgetStopRaised(StateWatch*) {}
inline void HideJitProfiler(lua_State*, StateWatch*) {}
inline void EnterFirstEntry(ThreadSlot*, StateWatch*) {}
inline void LeaveLastEntry(ThreadSlot*, StateWatch*) {}
#endif
