// The time guard's part under LuaJIT: the watchdog thread and the stop of
// compiled code (see ScriptGuardsJit.h). Nothing under Lua 5.1.

#include "plugin/ScriptGuardsJit.h"

#ifdef TESSARK_LUAJIT

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <pthread.h>

extern "C" {
#include <lauxlib.h>
#include <luajit.h>
}

namespace {

constexpr int kIdle = 0;
constexpr int kRunning = 1;
constexpr int kExpired = 2;
static_assert(kExpired == 2, "IsJitWatchExpired compares with 2");

// How often the watchdog looks at most (more often once a state has a
// shorter limit, down to kShortestLookNs), and how soon the profiler's timer
// makes the compiled code of a stopped entry exit.
constexpr int64_t kLongestLookNs = 5'000'000;
constexpr int64_t kShortestLookNs = 200'000;
constexpr const char* kStopTimer = "i1";
// The timer of the idle state that holds the profiler for a moment; it
// never fires in that moment.
constexpr const char* kIdleTimer = "i1000000";

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NoSamples(void*, lua_State*, int, int) {}

// The innermost entry running on one thread that runs scripts. Slots are
// kept for the process and passed on to new threads, so that a watch can
// keep the slot of its last thread and check it by the thread's id: a
// loaded library's thread storage costs a look-up at each use.
struct ThreadSlot {
    std::atomic<JitWatch*> current{nullptr};
    std::atomic<bool> paused{false};  // a debugger holds the thread's entries
    std::atomic<pthread_t> thread{};  // none while no thread has the slot
    ThreadSlot* next = nullptr;
};

// Gives the thread a slot for its lifetime.
struct SlotHolder {
    SlotHolder();
    ~SlotHolder();
    ThreadSlot* slot;
};

// One lock for the thread slots, the watches' timing and the profiler. A
// state's thread takes it only to open or close a watch and to end a
// stopped entry; the watchdog at each look.
class Watchdog {
public:
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (idleVm_) lua_close(idleVm_);
    }

    std::mutex& Lock() { return lock_; }

    // A slot no thread has, or a new one. May throw std::bad_alloc.
    ThreadSlot* TakeSlotLocked() {
        for (ThreadSlot* slot = slots_; slot; slot = slot->next) {
            if (slot->thread.load(std::memory_order_relaxed) == pthread_t{}) return slot;
        }
        ownedSlots_.push_back(std::make_unique<ThreadSlot>());
        ThreadSlot* slot = ownedSlots_.back().get();
        slot->next = slots_;
        slots_ = slot;
        return slot;
    }

    void OpenLocked(lua_State* L, int64_t limitNs) {
        lookNs_ = std::max(kShortestLookNs, std::min(lookNs_, limitNs / 4));
        if (!thread_.joinable() && !idleVm_) {
            idleVm_ = luaL_newstate();
            // Without a thread (none can be made) compiled code goes on
            // past its limit; the hook still stops interpreted code.
            try {
                thread_ = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
            }
        }
        GiveLineModeLocked(L);
    }

    // The profiler serves this watch's state no more.
    void TakeProfilerBackLocked(JitWatch& watch, bool lineModeAgain) {
        if (profiled_ == &watch) {
            luaJIT_profile_stop(watch.L);  // drops the state's compiled code and its line mode
            profiled_ = nullptr;
            watch.profiling.store(false, std::memory_order_relaxed);
            watch.lostLineMode = true;
        }
        if (lineModeAgain && watch.lostLineMode) {
            GiveLineModeLocked(watch.L);
            watch.lostLineMode = false;
        }
    }

private:
    // Gives `L` the profiler's line mode without its timer: while another
    // state holds the profiler, luaJIT_profile_start sets the mode (and
    // drops the state's compiled code), then finds the profiler taken and
    // returns. Runs on the state's own thread.
    void GiveLineModeLocked(lua_State* L) {
        // Without the idle state (no memory for it) the profiler, free, would
        // start for `L` itself: the state goes without the exits.
        if (!idleVm_ && !profiled_) return;
        const bool hold = !profiled_;
        if (hold) luaJIT_profile_start(idleVm_, kIdleTimer, NoSamples, nullptr);
        luaJIT_profile_start(L, "l", NoSamples, nullptr);
        if (hold) luaJIT_profile_stop(idleVm_);
    }

    void Run() {
        // The timer's signal is for the threads that run scripts.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPROF);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::unique_lock<std::mutex> hold(lock_);
        while (!stopping_) {
            wake_.wait_for(hold, std::chrono::nanoseconds(lookNs_));
            const int64_t now = MonotonicNs();
            for (ThreadSlot* slot = slots_; slot; slot = slot->next) {
                JitWatch* watch = slot->current.load(std::memory_order_acquire);
                if (!watch) continue;
                // The entries it runs within are timed too; the running one
                // is stopped once any of them is past its limit (they share
                // one deadline). A debugger's pause restarts the timing.
                const bool paused = slot->paused.load(std::memory_order_relaxed);
                bool past = false;
                for (JitWatch* entry = watch; entry; entry = entry->interrupted.load(std::memory_order_relaxed)) {
                    if (paused) entry->timedSinceNs = now;
                    if (!WithinLimitLocked(*entry, now) || entry->phase.load() == kExpired) past = true;
                }
                if (past) StopLocked(*watch);
            }
        }
    }

    // Whether the watch's entry is within its limit; a new one is.
    static bool WithinLimitLocked(JitWatch& watch, int64_t now) {
        const uint64_t entry = watch.entries.load(std::memory_order_relaxed);
        if (entry != watch.timedEntry) {
            watch.timedEntry = entry;
            watch.timedSinceNs = now;
            return true;
        }
        return now - watch.timedSinceNs < watch.limitNs;
    }

    // Marks the entry (unless it has just returned) and, once the profiler
    // is free, starts it for the state. No 'l' in the mode: from this thread
    // nothing of the running state may be dropped.
    void StopLocked(JitWatch& watch) {
        int running = kRunning;
        watch.phase.compare_exchange_strong(running, kExpired);
        if (watch.phase.load() != kExpired || profiled_ == &watch) return;
        if (profiled_) {
            // An outer state of the same chain holds the profiler: it waits
            // in a library call while this one runs, so the profiler moves
            // here (its state is touched by no thread meanwhile).
            bool outer = false;
            for (JitWatch* entry = watch.interrupted.load(std::memory_order_relaxed); entry;
                 entry = entry->interrupted.load(std::memory_order_relaxed))
                outer = outer || entry == profiled_;
            if (!outer) return;
            TakeProfilerBackLocked(*profiled_, false);
        }
        profiled_ = &watch;
        watch.profiling.store(true, std::memory_order_relaxed);
        // Interpreted code meets the hook at its next instruction, not at
        // its next count (lua_sethook may be called from another thread). A
        // script's own hook is left alone.
        const lua_Hook hook = lua_gethook(watch.L);
        if (!hook || hook == watch.stopHook) lua_sethook(watch.L, watch.stopHook, LUA_MASKCOUNT, 1);
        luaJIT_profile_start(watch.L, kStopTimer, ExitedCompiledCode, &watch);
    }

    // On the state's thread, in the interpreter (after its compiled code
    // exited, or at the next instruction): no more compiling, and the count
    // hook at the next instruction, not thousands later
    // (an instruction can take long: a stack overflow caught in a loop).
    // LuaJIT shows no hook mask during this callback and puts the mask back
    // after it, not the count: the hook is set with the count's mask.
    // The compiled code is not dropped here: LuaJIT may be recording a trace
    // stitched to an older one, and dropping that older one makes its
    // recorder write through a null trace when it ends or aborts. With the
    // compiler off and the hook at every instruction, what is left exits to
    // the interpreter at the timer's next tick at the latest.
    static void ExitedCompiledCode(void* data, lua_State* L, int, int) {
        auto* watch = static_cast<JitWatch*>(data);
        if (watch->phase.load(std::memory_order_relaxed) != kExpired || watch->jitTurnedOff) return;
        luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
        watch->jitTurnedOff = true;
        lua_Hook hook = lua_gethook(L);
        lua_sethook(L, hook ? hook : watch->stopHook, LUA_MASKCOUNT, 1);
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
    ThreadSlot* slots_ = nullptr;
    std::vector<std::unique_ptr<ThreadSlot>> ownedSlots_;
    JitWatch* profiled_ = nullptr;  // the watch whose state the profiler serves
    lua_State* idleVm_ = nullptr;   // holds the profiler while a state takes its mode
    int64_t lookNs_ = kLongestLookNs;  // a quarter of the shortest limit a state has had
};

Watchdog watchdog;

SlotHolder::SlotHolder() {
    std::lock_guard<std::mutex> hold(watchdog.Lock());
    slot = watchdog.TakeSlotLocked();
    slot->thread.store(pthread_self(), std::memory_order_relaxed);
}

SlotHolder::~SlotHolder() {
    std::lock_guard<std::mutex> hold(watchdog.Lock());
    slot->current.store(nullptr, std::memory_order_relaxed);
    slot->thread.store(pthread_t{}, std::memory_order_relaxed);
}

// This thread's slot: the one the watch kept, while it is still this
// thread's; otherwise through the thread's storage.
ThreadSlot& SlotFor(JitWatch& watch) {
    auto* kept = static_cast<ThreadSlot*>(watch.slot);
    if (kept && pthread_equal(kept->thread.load(std::memory_order_relaxed), pthread_self())) return *kept;
    thread_local SlotHolder holder;
    watch.slot = holder.slot;
    return *holder.slot;
}

// An error raised while LuaJIT records a trace (the stop's, in the hook)
// leaves the recording's end to the state's next instruction, which reads
// the trace it was stitched to. Dropping the compiled code before that
// instruction makes it write through a null trace: a call of an empty
// function runs that instruction first (with no hook: a debugger would
// see it). On the state's thread.
// Pushes 0.
void SettleRecording(JitWatch& watch) {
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

std::unique_ptr<JitWatch> OpenJitWatch(lua_State* L, int64_t limitNs, lua_Hook stopHook) {
    auto watch = std::make_unique<JitWatch>();
    watch->L = L;
    watch->limitNs = limitNs;
    watch->stopHook = stopHook;
    SlotFor(*watch);  // the thread's slot exists before the first entry
    std::lock_guard<std::mutex> hold(watchdog.Lock());
    watchdog.OpenLocked(L, limitNs);
    return watch;
}

void HideJitProfiler(lua_State* L, JitWatch* watch) {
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

void CloseJitWatch(JitWatch* watch) {
    if (!watch) return;
    if (watch->profiling.load(std::memory_order_relaxed)) SettleRecording(*watch);
    std::lock_guard<std::mutex> hold(watchdog.Lock());
    watchdog.TakeProfilerBackLocked(*watch, false);
}

void EnterJitWatch(JitWatch* watch) {
    if (!watch) return;
    ThreadSlot& slot = SlotFor(*watch);
    watch->interrupted.store(slot.current.load(std::memory_order_relaxed), std::memory_order_relaxed);
    watch->entries.store(watch->entries.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    watch->phase.store(kRunning, std::memory_order_relaxed);
    slot.current.store(watch, std::memory_order_release);
}

void LeaveJitWatch(JitWatch* watch) {
    if (!watch) return;
    // The slot EnterJitWatch kept: this thread's.
    static_cast<ThreadSlot*>(watch->slot)
        ->current.store(watch->interrupted.load(std::memory_order_relaxed), std::memory_order_release);
    // Plain loads and stores: a mark that comes just after them is taken
    // back at the state's next return.
    if (watch->phase.load(std::memory_order_relaxed) == kRunning &&
        !watch->profiling.load(std::memory_order_relaxed) && !watch->lostLineMode) {
        watch->phase.store(kIdle, std::memory_order_relaxed);
        return;
    }
    // Stopped: the next entry compiles again, with the same exits. The
    // profiler's stop and start drop the state's compiled code: first the
    // recording that the stop's error left pending ends.
    SettleRecording(*watch);
    {
        std::lock_guard<std::mutex> hold(watchdog.Lock());
        watchdog.TakeProfilerBackLocked(*watch, true);
        watch->phase.store(kIdle);
    }
    if (watch->jitTurnedOff) {
        luaJIT_setmode(watch->L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_ON);
        watch->jitTurnedOff = false;
    }
}

void PauseJitWatch(JitWatch* watch, bool paused) {
    if (!watch) return;
    SlotFor(*watch).paused.store(paused, std::memory_order_relaxed);
}

void ExpireJitWatch(JitWatch* watch) {
    if (!watch) return;
    int running = kRunning;
    watch->phase.compare_exchange_strong(running, kExpired);
}

#endif
