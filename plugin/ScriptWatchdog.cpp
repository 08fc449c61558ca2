// The time guard's watchdog thread and, under LuaJIT, the stop of compiled
// code (see ScriptWatchdog.h).

#include "plugin/ScriptWatchdog.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>

extern "C" {
#include <lauxlib.h>
#ifdef TESSARK_LUAJIT
#include <luajit.h>
#endif
}

#include "plugin/GuardedState.h"
#include "plugin/ScriptGuards.h"
#include "scriptlib/core/LuaBackend.h"

namespace {

// How often the watchdog looks at most (more often once a state has a
// shorter limit, down to kShortestLookNs).
constexpr int64_t kLongestLookNs = 5'000'000;
constexpr int64_t kShortestLookNs = 200'000;

// A run that goes on this long past twice its limit meets the overrun
// callback.
constexpr int64_t kOverrunGraceNs = 1'000'000'000;

std::atomic<ScriptOverrunCallback> overrunCallback{nullptr};

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Every slot ever made, newest first. New ones are put here under the
// watchdog's lock; the stop signal's handler (LuaJIT) reads it without: a
// slot is complete before it is put here and is never freed.
std::atomic<ThreadSlot*> slotList{nullptr};

#ifdef TESSARK_LUAJIT
// How soon the profiler's timer makes the compiled code of a stopped entry
// exit.
constexpr const char* kStopTimer = "i1";
// The timer of the idle state that holds the profiler while timed states
// take their line mode: the longest LuaJIT takes, about 23 days of the
// process's CPU time (ITIMER_PROF), so that it does not fire in practice,
// however long the hold (a tick would only set the idle state's own hook).
constexpr const char* kIdleTimer = "i2000000000";
// How long the idle state keeps holding the profiler once no timed state is
// open, so that a channel whose script is started again and again pays no
// profiler start and stop for each state.
constexpr int64_t kIdleHoldNs = 1'000'000'000;

void NoSamples(void*, lua_State*, int, int) {}

// The signal that asks a thread to set the stop's hook of the state it
// runs. SIGURG: it is sent by the kernel only to a process that asks for
// it (out-of-band data on a socket it owns), its default is to ignore it,
// as the handler does with one that is not ours, and gdb passes it on
// without stopping.
constexpr int kStopSignal = SIGURG;

// The stop's signal is the plug-in's: it installed the handler.
std::atomic<bool> stopSignalOurs{false};

// Waits between two signals for the same stop: the look's interval,
// doubled each time, up to this.
constexpr int64_t kLongestResignalNs = 100'000'000;

// On the thread the signal reached: the stop's hook for the state its slot
// names, if that thread's running chain is the one the watchdog stopped and
// the hook has not raised the stop there yet. The hook off first makes
// LuaJIT rewrite its dispatch table whole, which mends one that an earlier
// signal left half written (it interrupted LuaJIT's own rewrite). Touches
// only the state's hook fields and dispatch table and the slots' atomics;
// errno is kept.
void OnStopSignal(int) {
    const int savedErrno = errno;
    const pthread_t self = pthread_self();
    for (ThreadSlot* slot = slotList.load(std::memory_order_acquire); slot; slot = slot->next) {
        if (!pthread_equal(slot->owner.load(std::memory_order_relaxed), self)) continue;
        const uint64_t epoch = slot->epoch.load(std::memory_order_relaxed);
        StateWatch* watch = slot->current.load(std::memory_order_relaxed);
        const bool stopped = slot->expired.load(std::memory_order_acquire) == epoch ||
                             slot->stopAsked.load(std::memory_order_relaxed) == epoch;
        if ((epoch & 1) && stopped && watch && watch->stopSeen.load(std::memory_order_relaxed) != epoch) {
            lua_sethook(watch->L, nullptr, 0, 0);
            lua_sethook(watch->L, watch->stopHook, LUA_MASKCOUNT | watch->keptMask.load(std::memory_order_relaxed), 1);
        }
        break;
    }
    errno = savedErrno;
}

// Whether the host has a handler of its own for `signal` (anything but the
// default or "ignore"); also when it cannot be told.
bool HostHandles(int signal) {
    struct sigaction found {};
    return sigaction(signal, nullptr, &found) != 0 || (found.sa_flags & SA_SIGINFO) ||
           (found.sa_handler != SIG_DFL && found.sa_handler != SIG_IGN);
}

// Installs the stop signal's handler where the host has none for it (a
// handler of the host's stays, and the states keep the count at rest).
// SA_RESTART: a system call of the host's that the signal interrupts is
// restarted where the system restarts it. LuaJIT's profiler signal waits
// while the handler runs: it changes the same dispatch table.
void InstallStopSignal() {
    if (HostHandles(kStopSignal)) return;
    struct sigaction mine {};
    mine.sa_handler = OnStopSignal;
    mine.sa_flags = SA_RESTART;
    sigemptyset(&mine.sa_mask);
    sigaddset(&mine.sa_mask, SIGPROF);
    if (sigaction(kStopSignal, &mine, nullptr) == 0) stopSignalOurs.store(true, std::memory_order_relaxed);
}

// LuaJIT's profiler puts back the signal's handler that it found when it
// stops; a timer signal already under way then meets that one. Where it is
// the default, which ends the process, it becomes "ignore" first (a host
// with a handler of its own keeps it).
void IgnoreLateProfilerSignals() {
    struct sigaction found {};
    if (sigaction(SIGPROF, nullptr, &found) != 0 || (found.sa_flags & SA_SIGINFO) || found.sa_handler != SIG_DFL)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPROF, &ignore, nullptr);
}
#endif

// One lock for the thread slots, the watches' lifetimes, the watchdog's
// timing and (LuaJIT) the profiler. A state's thread takes it only to take
// a slot, open or close a watch and (LuaJIT) to end a stopped entry; the
// watchdog at each look.
class Watchdog {
public:
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
#ifdef TESSARK_LUAJIT
        if (idleHeld_) ReleaseIdleHoldLocked();
        if (idleVm_) lua_close(idleVm_);
#endif
    }

    std::mutex& Lock() { return lock_; }

    // A slot no thread has, or a new one; none without memory. On the
    // thread that takes it.
    ThreadSlot* TakeSlotLocked() {
        ThreadSlot* slot = slotList.load(std::memory_order_relaxed);
        while (slot && slot->taken) slot = slot->next;
        if (!slot) {
            // Kept for the process: the watchdog and the signal's handler
            // may read a slot at any time.
            slot = new (std::nothrow) ThreadSlot;
            if (!slot) return nullptr;
            slot->next = slotList.load(std::memory_order_relaxed);
            slotList.store(slot, std::memory_order_release);
        }
        slot->taken = true;
#ifdef TESSARK_LUAJIT
        sigset_t blocked;
        sigemptyset(&blocked);
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        slot->blocksStopSignal = sigismember(&blocked, kStopSignal) == 1;
        slot->owner.store(pthread_self(), std::memory_order_relaxed);
#endif
        return slot;
    }

    void ReleaseSlotLocked(ThreadSlot* slot) {
#ifdef TESSARK_LUAJIT
        slot->owner.store(pthread_t{}, std::memory_order_relaxed);
#endif
        slot->current.store(nullptr, std::memory_order_relaxed);
        slot->paused.store(false, std::memory_order_relaxed);
        EndTimedRun(slot);
        slot->taken = false;
    }

    void OpenLocked(lua_State* L, int64_t limitNs) {
        lookNs_ = std::max(kShortestLookNs, std::min(lookNs_, limitNs / 4));
        if (!started_) {
            started_ = true;
#ifdef TESSARK_LUAJIT
            IgnoreLateProfilerSignals();
            idleVm_ = luaL_newstate();
#endif
            // Without a thread (none can be made) the entries' own checks
            // remain: the count hook of coroutines and of untimed states in a
            // timed chain (and, under LuaJIT, of every timed state: no signal
            // comes), large allocations, the pattern functions, nested
            // entries.
            try {
                thread_ = std::thread([this] { Run(); });
#ifdef TESSARK_LUAJIT
                InstallStopSignal();
#endif
            } catch (const std::system_error&) {
            }
        }
#ifdef TESSARK_LUAJIT
        ++openWatches_;
        GiveLineModeLocked(L);
#else
        (void)L;
#endif
    }

#ifdef TESSARK_LUAJIT
    // A timed state is closed: the profiler serves it no more.
    void ClosedLocked(StateWatch& watch) {
        --openWatches_;
        TakeProfilerBackLocked(watch, false);
    }

    // The profiler serves this watch's state no more.
    void TakeProfilerBackLocked(StateWatch& watch, bool lineModeAgain) {
        if (profiled_ == &watch) {
            luaJIT_profile_stop(watch.L);  // drops the state's compiled code and its line mode
            profiled_ = nullptr;
            watch.profiling.store(false, std::memory_order_relaxed);
            watch.lostLineMode.store(true, std::memory_order_relaxed);
        }
        if (lineModeAgain && watch.lostLineMode.load(std::memory_order_relaxed)) {
            GiveLineModeLocked(watch.L);
            watch.lostLineMode.store(false, std::memory_order_relaxed);
        }
    }
#endif

private:
#ifdef TESSARK_LUAJIT
    // Gives `L` the profiler's line mode without its timer: while another
    // state holds the profiler, luaJIT_profile_start sets the mode (and
    // drops the state's compiled code), then finds the profiler taken and
    // returns. Runs on the state's own thread.
    //
    // Where the host has no SIGPROF handler of its own and the watchdog's
    // thread runs, the idle state keeps the profiler after that: the next
    // state takes its mode with no system call, and the watchdog lets the
    // profiler go once no timed state has been open for kIdleHoldNs (or
    // takes it for a stop). Where the host has a handler, LuaJIT's stands
    // in for it only for the moment of each start.
    void GiveLineModeLocked(lua_State* L) {
        // Without the idle state (no memory for it) the profiler, free, would
        // start for `L` itself: the state goes without the exits.
        if (!idleVm_ && !profiled_) return;
        const bool hold = !profiled_ && !idleHeld_;
        bool keep = false;
        if (hold) {
            keep = thread_.joinable() && !HostHandles(SIGPROF);
            luaJIT_profile_start(idleVm_, kIdleTimer, NoSamples, nullptr);
            // LuaJIT's handler, to tell later whether the host put its own
            // in meanwhile.
            idleHeld_ = keep && sigaction(SIGPROF, nullptr, &heldAction_) == 0;
        }
        luaJIT_profile_start(L, "l", NoSamples, nullptr);
        if (hold && !idleHeld_) luaJIT_profile_stop(idleVm_);
    }

    // The idle state lets the profiler go. LuaJIT puts back the SIGPROF
    // handler it found; one the host installed during the hold stays.
    void ReleaseIdleHoldLocked() {
        struct sigaction now {};
        const bool read = sigaction(SIGPROF, nullptr, &now) == 0;
        luaJIT_profile_stop(idleVm_);
        idleHeld_ = false;
        if (read && now.sa_handler != heldAction_.sa_handler) sigaction(SIGPROF, &now, nullptr);
    }

    // At each look: the hold ends once no timed state has been open at any
    // look for kIdleHoldNs.
    void EndIdleHoldLocked(int64_t now) {
        if (!idleHeld_ || openWatches_ > 0) {
            noneOpenSinceNs_ = 0;
            return;
        }
        if (noneOpenSinceNs_ == 0) noneOpenSinceNs_ = now;
        else if (now - noneOpenSinceNs_ >= kIdleHoldNs) ReleaseIdleHoldLocked();
    }
#endif

    void Run() {
        // The profiler's signal and the stop's are for the threads that run
        // scripts.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPROF);
#ifdef TESSARK_LUAJIT
        sigaddset(&set, kStopSignal);
#endif
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::unique_lock<std::mutex> hold(lock_);
        while (!stopping_) {
            wake_.wait_for(hold, std::chrono::nanoseconds(lookNs_));
            const int64_t now = MonotonicNs();
            for (ThreadSlot* slot = slotList.load(std::memory_order_relaxed); slot; slot = slot->next)
                LookLocked(*slot, now);
#ifdef TESSARK_LUAJIT
            EndIdleHoldLocked(now);
#endif
        }
    }

    // Times the slot's running chain from its first sight; stops it once it
    // is past its limit (or the thread's own checks stopped it).
    void LookLocked(ThreadSlot& slot, int64_t now) {
        const uint64_t epoch = slot.epoch.load(std::memory_order_acquire);
        const bool paused = slot.paused.load(std::memory_order_relaxed);
        if (epoch != slot.seenEpoch) {
            slot.seenEpoch = epoch;
            slot.sinceNs = now;
            slot.lookedNs = now;
            slot.wasPaused = paused;
            return;
        }
        if (!(epoch & 1)) return;
        // A debugger's pause stands the clock still: a time between two
        // looks that either saw paused is not counted.
        if (paused || slot.wasPaused) slot.sinceNs += now - slot.lookedNs;
        slot.lookedNs = now;
        slot.wasPaused = paused;
        if (paused) return;
        const int64_t limitNs = slot.limitNs.load(std::memory_order_relaxed);
        const bool past = now - slot.sinceNs >= limitNs;
        if (past && slot.overrunEpoch != epoch && now - slot.sinceNs >= 2 * limitNs + kOverrunGraceNs) {
            slot.overrunEpoch = epoch;
            if (const ScriptOverrunCallback callback = overrunCallback.load(std::memory_order_acquire))
                callback(double(limitNs) / 1e9);
        }
        if (past && slot.expired.load(std::memory_order_relaxed) != epoch)
            slot.expired.store(epoch, std::memory_order_release);
        if (!past && slot.stopAsked.load(std::memory_order_relaxed) != epoch) return;
        StateWatch* watch = slot.current.load(std::memory_order_acquire);
        if (watch) StopLocked(slot, *watch, now);
    }

    // Interpreted code meets the stop's hook at its next instruction. A
    // script's own hook gives way: this thread cannot look at it, and a
    // script must not turn its limit off. Under Lua 5.1 it is set at every
    // look while the stop lasts, so that a hook the state's own thread set at
    // the same moment cannot undo it for long (lua_sethook stores whole
    // fields there). Under LuaJIT the state's own thread sets it, at the
    // stop's signal; where the signal does not reach it, the watchdog sets
    // it once for each state of a run (the state keeps the count at rest
    // there): its lua_sethook writes back the mask it read, whose bit of a
    // running hook the state's thread sets and clears at every hook it calls.
    void StopLocked(ThreadSlot& slot, StateWatch& watch, int64_t now) {
        const uint64_t epoch = slot.seenEpoch;
#ifdef TESSARK_LUAJIT
        if (stopSignalOurs.load(std::memory_order_relaxed) && !slot.blocksStopSignal) {
            SignalLocked(slot, watch, now);
        } else if (slot.hookedEpoch != epoch || slot.hookedWatch != &watch) {
            slot.hookedEpoch = epoch;
            slot.hookedWatch = &watch;
            lua_sethook(watch.L, watch.stopHook, LUA_MASKCOUNT | watch.keptMask.load(std::memory_order_relaxed), 1);
        }
#else
        (void)epoch;
        (void)now;
        lua_sethook(watch.L, watch.stopHook, LUA_MASKCOUNT | watch.keptMask.load(std::memory_order_relaxed), 1);
#endif
#ifdef TESSARK_LUAJIT
        // The profiler serves the state whose first entry began last: it
        // changes only when one is first entered or last left, and the
        // profiler moves off a state only while an inner one runs.
        StateWatch* target = slot.firstEntered.load(std::memory_order_acquire);
        if (!target || profiled_ == target) return;
        if (profiled_) {
            // An outer state of the same chain holds the profiler: it waits
            // in a library call while this one runs, so the profiler moves
            // here (its state is touched by no thread meanwhile). Another
            // thread's state keeps it until its entry returns.
            bool outer = false;
            for (StateWatch* entry = target->interrupted.load(std::memory_order_relaxed); entry;
                 entry = entry->interrupted.load(std::memory_order_relaxed))
                outer = outer || entry == profiled_;
            if (!outer) return;
            TakeProfilerBackLocked(*profiled_, false);
        }
        // The stop needs the profiler's timer: the idle state gives it up
        // (and takes it again when a state next takes its line mode).
        if (idleHeld_) ReleaseIdleHoldLocked();
        profiled_ = target;
        target->profiling.store(true, std::memory_order_relaxed);
        // No 'l' in the mode: from this thread nothing of the running state
        // may be dropped.
        luaJIT_profile_start(target->L, kStopTimer, ExitedCompiledCode, target);
#endif
    }

#ifdef TESSARK_LUAJIT
    // Sends the slot's thread the stop's signal for the state it names, until
    // the hook has raised the stop there: the first at once, then after
    // longer and longer waits (a signal's update may be lost, and the thread
    // may be in a long library call, where each one interrupts it).
    void SignalLocked(ThreadSlot& slot, StateWatch& watch, int64_t now) {
        const uint64_t epoch = slot.seenEpoch;
        if (watch.stopSeen.load(std::memory_order_relaxed) == epoch) return;
        if (slot.signalledEpoch != epoch || slot.signalledWatch != &watch) {
            slot.signalledEpoch = epoch;
            slot.signalledWatch = &watch;
            slot.signals = 0;
            slot.nextSignalNs = now;
        }
        if (now < slot.nextSignalNs) return;
        // The slot is taken, so its thread is alive: it gives the slot back
        // under this lock before it ends.
        pthread_kill(slot.owner.load(std::memory_order_relaxed), kStopSignal);
        slot.nextSignalNs = now + std::min(kLongestResignalNs, lookNs_ << std::min(slot.signals, 10));
        ++slot.signals;
    }

    // On the state's thread, in the interpreter (after its compiled code
    // exited, or at the next instruction): no more compiling, and the hook
    // at the next instruction. The compiled code is not dropped here: LuaJIT
    // may be recording a trace stitched to an older one, and dropping that
    // older one makes its recorder write through a null trace when it ends
    // or aborts; with the compiler off and the hook at every instruction,
    // what is left exits at the timer's next tick at the latest. LuaJIT shows no hook mask
    // during this callback and puts the mask back after it, not the count:
    // the hook is set with the count's mask. A profiler started for an entry
    // that has returned finds nothing to stop.
    static void ExitedCompiledCode(void* data, lua_State* L, int, int) {
        auto* watch = static_cast<StateWatch*>(data);
        const EntryChain& chain = threadChain;
        if (watch->jitTurnedOff || !chain.slot) return;
        if (chain.stop == ChainStop::None && !IsChainExpired(chain.slot)) return;
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
        watch->jitTurnedOff = true;
        lua_sethook(L, watch->stopHook, LUA_MASKCOUNT | watch->keptMask.load(std::memory_order_relaxed), 1);
    }

    StateWatch* profiled_ = nullptr;    // the watch whose state the profiler serves
    lua_State* idleVm_ = nullptr;       // holds the profiler while a state takes its mode
    bool idleHeld_ = false;             // and keeps it, while timed states come and go
    struct sigaction heldAction_ {};    // the SIGPROF handler LuaJIT installed for the hold
    int64_t noneOpenSinceNs_ = 0;       // the first look of a run of looks with no timed state open
    int openWatches_ = 0;               // timed states open
#endif

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool started_ = false;
    std::thread thread_;
    int64_t lookNs_ = kLongestLookNs;  // a quarter of the shortest limit a state has had
};

Watchdog watchdog;

// A slot that no watchdog reads, for a thread without one of its own.
ThreadSlot unwatchedSlot;

// Gives the thread's slot back when the thread ends.
struct SlotHolder {
    ThreadSlot* slot = nullptr;
    ~SlotHolder() {
        if (!slot) return;
        std::lock_guard<std::mutex> hold(watchdog.Lock());
        watchdog.ReleaseSlotLocked(slot);
    }
};

}  // namespace

ThreadSlot* TakeThreadSlot() {
    thread_local SlotHolder holder;
    if (!holder.slot) {
        std::lock_guard<std::mutex> hold(watchdog.Lock());
        holder.slot = watchdog.TakeSlotLocked();
    }
    return holder.slot ? holder.slot : &unwatchedSlot;
}

bool StopSignalReachesThisThread() {
#ifdef TESSARK_LUAJIT
    if (!stopSignalOurs.load(std::memory_order_relaxed)) return false;
    const ThreadSlot* slot = TakeThreadSlot();
    return slot != &unwatchedSlot && !slot->blocksStopSignal;
#else
    return false;
#endif
}

void SetScriptOverrunHook(ScriptOverrunCallback callback) {
    overrunCallback.store(callback, std::memory_order_release);
}

void SettleWithWatchdog() { std::lock_guard<std::mutex> hold(watchdog.Lock()); }

std::unique_ptr<StateWatch> OpenStateWatch(lua_State* L, int64_t limitNs, lua_Hook stopHook) {
    auto watch = std::make_unique<StateWatch>();
    watch->L = L;
    watch->stopHook = stopHook;
    std::lock_guard<std::mutex> hold(watchdog.Lock());
    watchdog.OpenLocked(L, limitNs);
    return watch;
}

#ifdef TESSARK_LUAJIT
namespace {

// An error raised while LuaJIT records a trace (the stop's, in the hook)
// leaves the recording's end to the state's next instruction, which reads
// the trace it was stitched to. Dropping the compiled code before that
// instruction (the profiler's stop does) makes it write through a null
// trace: a call of an empty function runs that instruction first, with no
// hook, so a debugger does not see it. On the state's thread. Pushes 0.
void SettleRecording(StateWatch& watch) {
    if (watch.settleRef == LUA_NOREF) return;
    lua_State* L = watch.L;
    const lua_Hook hook = lua_gethook(L);
    const int mask = lua_gethookmask(L);
    const int count = lua_gethookcount(L);
    lua_sethook(L, nullptr, 0, 0);
    /* stack: empty function -> (called); its error, if any -> (dropped) */
    lua_rawgeti(L, LUA_REGISTRYINDEX, watch.settleRef);
    if (lua_pcall(L, 0, 0, 0) != 0) lua_pop(L, 1);
    lua_sethook(L, hook, mask, count);
}

}  // namespace
#endif

void CloseStateWatch(StateWatch* watch) {
    if (!watch) return;
#ifdef TESSARK_LUAJIT
    if (watch->profiling.load(std::memory_order_relaxed)) SettleRecording(*watch);
#endif
    std::lock_guard<std::mutex> hold(watchdog.Lock());
#ifdef TESSARK_LUAJIT
    watchdog.ClosedLocked(*watch);
#endif
}

#ifdef TESSARK_LUAJIT

void HideJitProfiler(lua_State* L, StateWatch* watch) {
    if (watch && watch->settleRef == LUA_NOREF) {
        /* stack: empty function -> (ref) */
        if (luaL_loadbuffer(L, "", 0, "=(settle)") != 0) lua_error(L);
        watch->settleRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    /* stack: package -> preload or loaded -> nil -> (field cleared) */
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (lua_istable(L, -1)) {
        for (const char* field : {"preload", "loaded"}) {
            lua_getfield(L, -1, field);
            if (lua_istable(L, -1)) {
                lua_pushnil(L);
                lua_setfield(L, -2, "jit.profile");
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
}

void RecoverFromStop(StateWatch* watch) {
    // The next entry compiles again, with the same exits. The profiler's
    // stop and start drop the state's compiled code: first the recording
    // that the stop's error left pending ends.
    SettleRecording(*watch);
    {
        std::lock_guard<std::mutex> hold(watchdog.Lock());
        watchdog.TakeProfilerBackLocked(*watch, true);
    }
    if (watch->jitTurnedOff) {
        luaJIT_setmode(watch->L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_ON);
        watch->jitTurnedOff = false;
    }
}

#endif
