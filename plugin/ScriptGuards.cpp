// The script guards: every limit on what a script's entry may use, in one
// place.
//
// What a guard is: a check, on the thread that runs the script, that ends
// the running work with a Lua error the script author can read ("time limit
// exceeded (1 s)", "C stack overflow", "not enough memory", "attempt to
// load a binary chunk") and leaves the host and every other state running.
//
// Where an entry starts and ends: a host entry is one operation the host
// calls (GetFloat, RunScriptValue, RunScriptCall, CallChannel, SetScript
// and LoadChannel through OpenNewLua). Each makes a ScriptEntry
// (GuardedState.h) around its protected call. An entry made while another
// runs on the same thread (a script asks a channel for its value, loads a
// group whose scripts start) is nested: it joins the thread's EntryChain.
// - Time: the chain has one deadline, the outermost timed entry's. The
//   watchdog thread of ScriptWatchdog.cpp (both backends) times it: an
//   entry marks its chain's run in its thread's slot with plain atomic
//   stores, and a state's main thread runs with no hook while within the
//   limit (see RestingMask for where a count stays). Past it, the watchdog
//   marks the run expired and the innermost timed state gets the guard's
//   hook at every instruction: under Lua 5.1 from the watchdog's thread,
//   under LuaJIT from the state's own thread, in the handler of the signal
//   the watchdog sends it (no other thread writes a LuaJIT state's hook
//   mask), and the watchdog also makes compiled code, which calls no hook,
//   leave through LuaJIT's profiler. The hook, on the state's thread, finds the mark
//   (or its own clock past the deadline) and StopChain marks the chain and
//   sets every state in it to stop at its next instruction; a stopped chain
//   takes no new entry, so the stop reaches the outermost caller however
//   deep it began. The thread's own clock is looked at too, its first look
//   setting its deadline: at the count hook that Lua 5.1's coroutines keep
//   (Lua copies a hook to a coroutine only when it is made, and the
//   watchdog knows only the main thread), that a state without a time
//   limit has while a timed chain runs it, and that a LuaJIT state keeps
//   where the watchdog's signal cannot reach its thread; at a large
//   allocation, a nested entry's start or end, the pattern functions' check.
// - C stack: an entry begins only while more than a quarter of the
//   thread's real stack is left (measured once per thread); a refused entry
//   fails with "C stack overflow" and stops the chain the same way. Under
//   LuaJIT, whose library functions that call back into Lua have no depth
//   limit of their own, a state below half the stack gets no memory and its
//   hook raises "C stack overflow".
// - Memory: the state's allocator is wrapped (lua_getallocf/lua_setallocf,
//   which also work where lua_newstate with a custom allocator cannot be
//   used): growth past the state's limit or past the total of all states is
//   refused, so Lua raises "not enough memory"; freeing always succeeds.
// - Handlers: Lua calls a message handler for an error raised in a hook
//   with hooks off. Before the hook raises a stop, it gives the xpcall that
//   will catch it a handler that passes the error on, so no script handler
//   runs unguarded (the debug interface reaches a C frame's slots).
//   xpcall itself stays the base library's.
// - Loads: the group files that scripts load into the engine count
//   against the load limit (scriptlib/services/LoadBudget.h) until their
//   groups are gone; past it the load fails with a load error naming it.
// - Loaders: load, loadstring, loadfile, dofile and require's Lua loader
//   refuse a precompiled chunk, which Lua does not check, as the channel's
//   own script does.
// The hook: one per state, GuardHook, set between stops only for what
// needs it (RestingMask). It also gives a debugger's events to
// the callback of SetScriptDebugHook (new states take SetNewStateDebugHook's
// before their script runs); PauseScriptDeadline and ResumeScriptDeadline
// hold the running chain's deadline and the watchdog's timing while a
// debugger holds the script at a breakpoint. Past the deadline the
// guard's hook takes the place of a script's own (debug.sethook): the
// watchdog cannot look at it from its thread, and no script may turn its
// limit off. The entries' message handler gives script
// errors to SetScriptErrorHook's callback.
//
// How a new limit is added: a field of ScriptGuardLimits (at the end, with
// a default of none) and its setting in LimitsFromSettings; what a state
// needs of it in StateGuard, filled in NewGuardedState; the check where the
// work is done (the hook, the allocator, JoinChain), raising or refusing
// with the text the script author sees; a row of the hostile cases in
// tests/reliability/ScriptGuardsHostile_test.cpp.

#include "plugin/ScriptGuards.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include <pthread.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "plugin/GuardedState.h"
#include "plugin/StateArena.h"
#include "scriptlib/core/LuaBackend.h"
#include "scriptlib/core/StringPatterns.h"

namespace {

constexpr int kHookCount = 4096;  // instructions between two looks at the clock
constexpr int kStopCount = 1;     // a stopped chain: every instruction
// No block of a state is larger (1 TiB): a size read from a damaged
// precompiled chunk is refused as memory that is not there, where a
// sanitizer's allocator would end the process.
constexpr size_t kLargestBlock = size_t(1) << 40;
// A growth this large (a long string.rep) is worth a look at the clock: it
// takes far longer than the look, and few instructions may fall between.
constexpr size_t kLargeGrowth = size_t(1) << 18;
// A thread's stack larger than this is taken as this large.
constexpr uintptr_t kLargestStack = uintptr_t(64) << 20;

constexpr const char* kCStackOverflow = "C stack overflow";
constexpr const char* kBinaryChunk = "attempt to load a binary chunk";

constexpr ScriptGuardLimits kDefaultLimits{10.0, 0.0, 0.0};

// The events a debugger may ask for.
constexpr int kDebugEvents = LUA_MASKLINE | LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT;

// A limit as a setting gives it: a decimal number of at least 0, read the
// same in every locale. Anything else gives the default.
double ParseLimit(const char* text, double fallback) {
    if (!text || *text == '\0') return fallback;
    const char* end = text + std::strlen(text);
    double value = 0;
    const auto [stop, error] = std::from_chars(text, end, value, std::chars_format::fixed);
    if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0) return fallback;
    return value;
}

double Sanitized(double value) { return std::isfinite(value) && value > 0 ? value : 0.0; }

}  // namespace

ScriptGuardLimits LimitsFromSettings(const char* timeLimitText, const char* memoryLimitText,
                                     const char* totalMemoryLimitText, const char* loadLimitText) {
    return {ParseLimit(timeLimitText, kDefaultLimits.timeLimitSeconds),
            ParseLimit(memoryLimitText, kDefaultLimits.memoryLimitMiB),
            ParseLimit(totalMemoryLimitText, kDefaultLimits.totalMemoryLimitMiB),
            ParseLimit(loadLimitText, kDefaultLimits.loadLimitMiB)};
}

namespace {

// Read when the plug-in is loaded. Set and read on the host's thread, before
// the states they apply to are started.
ScriptGuardLimits currentLimits =
    LimitsFromSettings(std::getenv("TESSARK_LUA_TIME_LIMIT"), std::getenv("TESSARK_LUA_MEMORY_LIMIT"),
                       std::getenv("TESSARK_LUA_TOTAL_MEMORY_LIMIT"), std::getenv("TESSARK_LUA_LOAD_LIMIT"));

size_t MiBToBytes(double mib) {
    if (mib <= 0) return 0;
    const double bytes = std::ceil(mib * 1048576.0);
    constexpr double kAll = double(std::numeric_limits<size_t>::max());
    return bytes >= kAll ? std::numeric_limits<size_t>::max() : size_t(bytes);
}

// A debugger's: the hook of states started from now on, and the callback
// of script errors. On the thread that runs the scripts.
lua_Hook newStateDebugHook = nullptr;
int newStateDebugMask = 0;
ScriptErrorCallback scriptErrorCallback = nullptr;

// The bytes of every state that counts in the total, and the limit. Only
// states started while a total limit is set pay for the shared count.
std::atomic<size_t> totalBytes{0};
std::atomic<size_t> totalLimit{MiBToBytes(currentLimits.totalMemoryLimitMiB)};

int64_t MonotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t SecondsToNs(double seconds) {
    if (seconds <= 0) return 0;
    const double ns = std::ceil(seconds * 1e9);
    // Far beyond any run; halved so that adding it to a clock reading cannot overflow.
    constexpr double kFar = double(std::numeric_limits<int64_t>::max() / 2);
    return ns >= kFar ? int64_t(kFar) : int64_t(ns);
}

// "time limit exceeded (10 s)", the limit in its shortest decimal form.
void WriteLimitMessage(char (&out)[sizeof(StateGuard::limitMessage)], double seconds) {
    constexpr char kHead[] = "time limit exceeded (";
    constexpr char kTail[] = " s)";
    char number[24];
    const auto [end, error] = std::to_chars(number, number + sizeof number, seconds);
    const size_t numberLength = error == std::errc() ? size_t(end - number) : 0;
    static_assert(sizeof kHead - 1 + sizeof number + sizeof kTail <= sizeof out);
    char* p = out;
    std::memcpy(p, kHead, sizeof kHead - 1);
    p += sizeof kHead - 1;
    std::memcpy(p, number, numberLength);
    p += numberLength;
    std::memcpy(p, kTail, sizeof kTail);
}

uintptr_t HereOnTheStack() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// How many threads that measured their stack have ended. A chain's address
// that a state keeps for a thread (KeepChain) holds only while the
// count is as it was: a new thread may take an ended one's thread pointer.
std::atomic<uint64_t> endedChains{0};

// Set once this thread's end is noted: what still runs on it (another
// thread storage's destructor) keeps its chain in no state, whose storage
// goes with the thread.
constinit thread_local bool threadEnding = false;

struct ChainEnd {
    ~ChainEnd() {
        threadEnding = true;
        endedChains.fetch_add(1, std::memory_order_relaxed);
    }
};

const void* ThisThread() {
#if __has_builtin(__builtin_thread_pointer)
    return __builtin_thread_pointer();
#else
    return reinterpret_cast<const void*>(pthread_self());
#endif
}

// Measures this thread's stack once: where entries stop beginning, and
// (LuaJIT) where a state stops getting memory.
void MeasureStack(EntryChain& chain) {
    // Noted before the chain counts as measured, which a state needs to keep it.
    thread_local ChainEnd end;
    (void)end;
    const uintptr_t here = HereOnTheStack();
    uintptr_t low = 0, high = 0;
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        void* address = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attributes, &address, &size) == 0) {
            low = reinterpret_cast<uintptr_t>(address);
            high = low + size;
        }
        pthread_attr_destroy(&attributes);
    }
    // A stack the thread library does not know (one a host switched to):
    // a modest one below here.
    if (here <= low || here >= high) {
        high = here;
        low = here > (uintptr_t(1) << 20) ? here - (uintptr_t(1) << 20) : 0;
    }
    if (high - low > kLargestStack) low = high - kLargestStack;
    const uintptr_t size = high - low;
    uintptr_t reserve = size / 4;
    if (reserve < (uintptr_t(128) << 10)) reserve = size / 2;
    if (reserve > (uintptr_t(2) << 20)) reserve = uintptr_t(2) << 20;
    chain.stackFloor = low + reserve;
    chain.jitFloor = kLuaJit ? low + 2 * reserve : 0;
    chain.slot = TakeThreadSlot();
}

// Whether the chain the state keeps for allocations is this thread's: it
// was kept on this thread and no measured thread has ended since.
inline bool ChainKeptHere(const StateGuard& guard) {
    return guard.chainThread == ThisThread() && guard.chainEnded == endedChains.load(std::memory_order_relaxed);
}

// This thread's chain, kept in the state once measured (until it is, no
// entry runs on the thread and the thread's end would not be noted).
const EntryChain& KeepChain(StateGuard& guard) {
    if (ChainKeptHere(guard)) return *guard.chain;
    EntryChain& chain = threadChain;
    if (chain.stackFloor != 0 && !threadEnding) {
        guard.chainEnded = endedChains.load(std::memory_order_relaxed);
        guard.chain = &chain;
        guard.chainThread = ThisThread();
    }
    return chain;
}

// Under LuaJIT: whether the chain's work runs below its part of the stack,
// where the state gets no memory.
inline bool PastJitFloor(const EntryChain& chain) {
    return kLuaJit && chain.innermost && HereOnTheStack() < chain.jitFloor;
}

void GuardHook(lua_State* L, lua_Debug* ar);

// The hook a thread of the state has between stops. A state's main thread
// has the debugger's events or none: the watchdog times its entries, and
// once its chain is past the deadline the state gets the stop's hook (from
// the watchdog's thread under Lua 5.1, from the stop's signal on its own
// thread under LuaJIT). A Lua 5.1 coroutine, whose hook is its own, keeps
// the guard's count, so that it sees the watchdog's mark while it runs
// (LuaJIT has one hook for all the threads of a state); so does a state
// without a time limit while a timed chain runs it (the watchdog stops
// timed states only). A timed LuaJIT state keeps the count where the stop's
// signal does not reach the thread it rests on (the host handles that
// signal itself, or the thread blocks it): the watchdog then sets the hook
// from its own thread, and with the count there that changes no dispatch
// mode while the state's own thread changes the same mask (LuaJIT clears a
// bit of it at every caught error); compiled code checks no count.
int RestingMask(lua_State* L, const StateGuard& guard) {
    const EntryChain& chain = threadChain;
    const bool counts = (kLuaJit ? guard.timeLimitNs > 0 && !StopSignalReachesThisThread() : L != guard.state) ||
                        (chain.innermost && chain.limitNs > 0 && guard.timeLimitNs == 0);
    return (counts ? LUA_MASKCOUNT : 0) | guard.debugMask;
}

void SetHookOf(lua_State* L, int mask) {
    if (mask == 0) lua_sethook(L, nullptr, 0, 0);
    else lua_sethook(L, GuardHook, mask, kHookCount);
}

void SetRestingHook(lua_State* L, const StateGuard& guard) { SetHookOf(L, RestingMask(L, guard)); }

// The same in the guard's hook, only where it differs (a hook the watchdog
// set as an entry returned, a coroutine made before a debugger came).
void RestFromHook(lua_State* L, const StateGuard& guard) {
    const int mask = RestingMask(L, guard);
    if (lua_gethookmask(L) != mask || (mask != 0 && lua_gethookcount(L) != kHookCount)) SetHookOf(L, mask);
}

void SetStopHook(lua_State* L, const StateGuard& guard) {
    lua_sethook(L, GuardHook, LUA_MASKCOUNT | guard.debugMask, kStopCount);
}

// Marks the chain stopped and makes every state in it stop at its next
// instruction (compiled code too, under LuaJIT). On the chain's thread.
void StopChain(EntryChain& chain, ChainStop why) {
    if (chain.stop == ChainStop::None) chain.stop = why;
    for (ScriptEntry* entry = chain.innermost; entry; entry = entry->Outer()) {
        StateGuard& guard = *entry->Guard();
        // A script that installed its own hook keeps it.
        const lua_Hook hook = lua_gethook(guard.state);
        if (!hook || hook == GuardHook) SetStopHook(guard.state, guard);
    }
    AskWatchdogToStop(chain.slot);
}

// The same from inside an allocation. LuaJIT may allocate in the middle of
// its own work, where its hook must not change: the chain is marked, and
// the watchdog (its signal, as for a chain past the deadline) and the
// states' next counts stop it. Lua 5.1's hook is a
// few fields, safe to set anywhere.
void StopChainFromAllocation(EntryChain& chain, ChainStop why) {
    if constexpr (!kLuaJit) {
        StopChain(chain, why);
        return;
    }
    if (chain.stop == ChainStop::None) chain.stop = why;
    AskWatchdogToStop(chain.slot);
}

// Whether the chain's deadline has passed, by the thread's own clock; its
// first look sets it.
bool PastDeadline(EntryChain& chain) {
    if (chain.limitNs == 0 || chain.pauseDepth > 0) return false;
    const int64_t now = MonotonicNs();
    if (!chain.timing) {
        chain.timing = true;
        chain.deadlineNs = now + chain.limitNs;
        return false;
    }
    return now >= chain.deadlineNs;
}

// Whether the watchdog found the chain past its deadline, or the thread's
// own clock does.
bool ChainPastDeadline(EntryChain& chain) {
    return (chain.pauseDepth == 0 && IsChainExpired(chain.slot)) || PastDeadline(chain);
}

void StopChainForCStack() {
    EntryChain& chain = threadChain;
    if (chain.innermost) StopChain(chain, ChainStop::CStack);
}

const char* StopText(const EntryChain& chain) {
    return chain.stop == ChainStop::CStack ? kCStackOverflow : chain.limitMessage;
}

// Pushes 0. The handler that an xpcall on the stack gets once the chain is
// stopped: it gives the error on as it is.
int PassErrorOn(lua_State* L) {
    lua_settop(L, 1);
    return 1;
}

// Where a frame lies in its thread's stack, from the debug record, growing
// with the depth: Lua 5.1 numbers its call records, LuaJIT gives the
// frame's slot in the low 16 bits (its stack has fewer slots).
int FramePosition(const lua_Debug& frame) { return kLuaJit ? (frame.i_ci & 0xffff) : frame.i_ci; }

// The running frame's position in L's stack; -1 for none.
int TopFrameOf(lua_State* L) {
    lua_Debug frame;
    return lua_getstack(L, 0, &frame) ? FramePosition(frame) : -1;
}

// Gives the innermost xpcall on L's stack the handler above, when no pcall
// lies nearer: Lua is about to call that one's handler inside the hook,
// where no hook runs. An outer one's turn comes with a later stop, when
// the script raises again. The base library's xpcall (both backends) keeps
// its handler in its frame's first slot. Leaves the stack as found.
void PassOnInInnermostXpcall(lua_State* L, const StateGuard& guard) {
    // Only the running entry's own frames: those below belong to outer
    // entries into this state, whose turn comes when they raise.
    int below = -1;
    if (L == guard.state) {
        for (const ScriptEntry* entry = threadChain.innermost; entry; entry = entry->Outer()) {
            if (entry->Guard() != &guard) continue;
            below = entry->BaseFrame();
            break;
        }
    }
    lua_Debug frame;
    for (int level = 0; lua_getstack(L, level, &frame) && (below < 0 || FramePosition(frame) > below); ++level) {
        if (!lua_getinfo(L, "f", &frame)) continue;
        /* stack: function, xpcall, pcall -> (compared) */
        lua_rawgeti(L, LUA_REGISTRYINDEX, guard.xpcallRef);
        lua_rawgeti(L, LUA_REGISTRYINDEX, guard.pcallRef);
        const bool isXpcall = lua_rawequal(L, -2, -3);
        const bool isPcall = lua_rawequal(L, -1, -3);
        lua_pop(L, 3);
        if (isPcall) return;
        if (!isXpcall) continue;
        /* stack: pass-on -> (set as the frame's slot 1) */
        lua_rawgeti(L, LUA_REGISTRYINDEX, guard.passOnRef);
        if (!lua_setlocal(L, &frame, 1)) lua_pop(L, 1);
        return;
    }
}

// Frames looked at for a position: a library function runs at level 0 (or
// 1, below the hook), its caller's line a level or two further.
constexpr int kPositionLevels = 8;

// Writes where the script runs, as luaL_where gives it ("source:line: "),
// from the first frame with a line at `level` or below; "" for none. Asks
// Lua for no memory: lua_getinfo with "Sl" neither allocates nor pushes.
void WritePosition(lua_State* L, int level, char (&out)[kPositionSize]) {
    out[0] = '\0';
    lua_Debug frame;
    bool found = false;
    for (int at = level; !found && at < level + kPositionLevels && lua_getstack(L, at, &frame); ++at)
        found = lua_getinfo(L, "Sl", &frame) && frame.currentline > 0;
    if (!found) return;
    const size_t sourceLength = strnlen(frame.short_src, sizeof frame.short_src);
    char line[16];
    const auto [end, error] = std::to_chars(line, line + sizeof line, frame.currentline);
    const size_t lineLength = error == std::errc() ? size_t(end - line) : 0;
    static_assert(sizeof frame.short_src + sizeof line + 3 <= kPositionSize);
    char* p = out;
    std::memcpy(p, frame.short_src, sourceLength);
    p += sourceLength;
    *p++ = ':';
    std::memcpy(p, line, lineLength);
    p += lineLength;
    std::memcpy(p, ": ", 3);
}

// Raises the chain's stop at the running line of the script (level 0: the
// hook's; 1: the C function that asks). A stop that a pcall caught strikes
// again wherever the script goes on, each time at the line where it first
// struck the state: the one that ran when the limit passed.
[[noreturn]] void RaiseStop(lua_State* L, StateGuard& guard, int level, const char* message) {
    PassOnInInnermostXpcall(L, guard);
    if (!guard.stopPlaced) {
        WritePosition(L, level, guard.stopAt);
        // Kept while an entry into the state runs; LeaveChain lets it go.
        guard.stopPlaced = guard.depth > 0;
    }
    lua_pushfstring(L, "%s%s", guard.stopAt, message);
    lua_error(L);
    std::abort();  // lua_error does not return
}

void GuardHook(lua_State* L, lua_Debug* ar) {
    StateGuard* guard = GuardOf(L);
    if (!guard) return;
    // The debugger's count events come first: it may hold the script (its
    // pause keeps the deadline) before the guard looks at the clock.
    if (ar->event == LUA_HOOKCOUNT && (guard->debugMask & LUA_MASKCOUNT)) guard->debugHook(L, ar);
    if (ar->event != LUA_HOOKCOUNT) {
        if (guard->debugHook && (guard->debugMask & (1 << ar->event))) guard->debugHook(L, ar);
        // Lua 5.1 gives a tail return as its own event.
        else if (guard->debugHook && ar->event == LUA_HOOKTAILRET && (guard->debugMask & LUA_MASKRET))
            guard->debugHook(L, ar);
        return;
    }
    EntryChain& chain = threadChain;
    // Outside an entry (a test reading globals) nothing is stopped; a
    // state left with the stop's count by a chain that has ended rests again.
    if (!chain.innermost) {
        RestFromHook(L, *guard);
        return;
    }
    if (chain.stop == ChainStop::None) {
        if (PastJitFloor(chain)) {
            StopChain(chain, ChainStop::CStack);
        } else if (ChainPastDeadline(chain)) {
            StopChain(chain, ChainStop::Time);
        } else {
            // Nothing to stop: the hook the thread has between stops (the
            // watchdog's came as an earlier entry returned).
            RestFromHook(L, *guard);
            return;
        }
    }
    if (lua_gethookcount(L) != kStopCount) SetStopHook(L, *guard);
    NoteStopRaised(guard->watch.get(), chain.slot);
    RaiseStop(L, *guard, 0, StopText(chain));
}

// The pattern functions' check (StringPatterns.h): a match that works on
// past the chain's deadline ends as a script would, at the line that called
// the pattern function.
void PatternTimeCheck(lua_State* L) {
    StateGuard* guard = GuardOf(L);
    EntryChain& chain = threadChain;
    if (!guard || !chain.innermost) return;
    if (chain.stop == ChainStop::None) {
        if (!ChainPastDeadline(chain)) return;
        StopChain(chain, ChainStop::Time);
    }
    RaiseStop(L, *guard, 1, StopText(chain));
}

// --- the loaders ---

// The base library's functions, as the first state opened them (all states
// share one Lua library, so their addresses are the same everywhere). Kept
// here, where no script reaches them.
struct StockLoaders {
    lua_CFunction load = nullptr;
    lua_CFunction loadstring = nullptr;
    lua_CFunction loadfile = nullptr;
    lua_CFunction dofile = nullptr;
    lua_CFunction luaLoader = nullptr;  // package.loaders[2]
    lua_CFunction create = nullptr;     // coroutine.create and wrap (Lua 5.1)
    lua_CFunction wrap = nullptr;
};
StockLoaders stock;

bool IsBinaryText(const char* text, size_t length) { return length > 0 && text[0] == LUA_SIGNATURE[0]; }

// Whether the file would load as a precompiled chunk: its first byte after
// an optional UTF-8 mark and "#" line is the signature's first, which Lua
// takes as the sign of one. A file that cannot be read is left to Lua,
// which reports it as it does.
bool IsBinaryFile(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    int c = std::fgetc(file);
    if (c == 0xEF && std::fgetc(file) == 0xBB && std::fgetc(file) == 0xBF) c = std::fgetc(file);
    if (c == '#') {
        while (c != EOF && c != '\n') c = std::fgetc(file);
        if (c == '\n') c = std::fgetc(file);
    }
    std::fclose(file);
    return c == LUA_SIGNATURE[0];
}

// Pushes 2: nil and the refusal, as a loading function gives a failure.
int RefuseChunk(lua_State* L) {
    lua_pushnil(L);
    lua_pushstring(L, kBinaryChunk);
    return 2;
}

int GuardedLoad(lua_State* L);

// loadstring (s [, chunkname ...]): the base library's for source text.
// LuaJIT's loadstring is its load: it also takes a reader function.
int GuardedLoadstring(lua_State* L) {
    if (kLuaJit) return GuardedLoad(L);
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    if (IsBinaryText(text, length)) return RefuseChunk(L);
    return stock.loadstring(L);
}

// The reader of a function chunk that was already asked for its first
// piece (upvalue 1; upvalue 2 is the function, upvalue 3 whether the piece
// was given): that piece, then the function's. Gives 1 result.
int ReadAfterFirstPiece(lua_State* L) {
    lua_settop(L, 0);
    if (!lua_toboolean(L, lua_upvalueindex(3))) {
        /* stack: true -> (given) -> first */
        lua_pushboolean(L, 1);
        lua_replace(L, lua_upvalueindex(3));
        lua_pushvalue(L, lua_upvalueindex(1));
        return 1;
    }
    /* stack: f -> piece */
    lua_pushvalue(L, lua_upvalueindex(2));
    lua_call(L, 0, 1);
    return 1;
}

// load (chunk [, chunkname ...]): a function is asked for its first piece
// here, which decides (Lua looks at the first byte), then the base
// library's load reads it and the rest; LuaJIT's load also takes a string,
// looked at as loadstring does.
int GuardedLoad(lua_State* L) {
    if (kLuaJit && lua_type(L, 1) == LUA_TSTRING) {
        size_t length = 0;
        const char* text = lua_tolstring(L, 1, &length);
        if (IsBinaryText(text, length)) return RefuseChunk(L);
        return stock.load(L);
    }
    if (!lua_isfunction(L, 1)) return stock.load(L);  // its own argument error
    /* stack: f, ... -> f, ..., f -> f, ..., piece or error */
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 0, 1, 0) != 0) {
        // A reader that fails makes load fail with its error.
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* piece = lua_tolstring(L, -1, &length);
        if (IsBinaryText(piece, length)) return RefuseChunk(L);
    }
    /* stack: f, ..., piece -> f, ..., piece, f, false -> reader, ... */
    lua_pushvalue(L, 1);
    lua_pushboolean(L, 0);
    lua_pushcclosure(L, ReadAfterFirstPiece, 3);
    lua_replace(L, 1);
    return stock.load(L);
}

// loadfile ([filename ...]) and dofile ([filename]): the file is looked at
// first. Standard input is left to Lua.
int GuardedLoadfile(lua_State* L) {
    const char* path = luaL_optstring(L, 1, nullptr);
    if (path && IsBinaryFile(path)) return RefuseChunk(L);
    return stock.loadfile(L);
}

int GuardedDofile(lua_State* L) {
    const char* path = luaL_optstring(L, 1, nullptr);
    if (path && IsBinaryFile(path)) {
        lua_pushstring(L, kBinaryChunk);
        return lua_error(L);
    }
    return stock.dofile(L);
}

// require's Lua loader: the file that package.path names for the module is
// looked at first, as the stock loader will find it (the first template
// that opens, the name's dots as directory separators); the stock loader
// then loads it. Its environment is the package table, as the stock
// loader's, which it reads package.path from.
int GuardedLuaLoader(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, LUA_ENVIRONINDEX, "path");
    const char* path = lua_tostring(L, -1);
    if (path) {
        luaL_Buffer file;
        const char* template_ = path;
        while (*template_) {
            while (*template_ == ';') ++template_;
            const char* end = std::strchr(template_, ';');
            if (!end) end = template_ + std::strlen(template_);
            if (end == template_) break;
            /* stack: path, file name */
            luaL_buffinit(L, &file);
            for (const char* p = template_; p < end; ++p) {
                if (*p != '?') {
                    luaL_addchar(&file, *p);
                    continue;
                }
                for (const char* n = name; *n; ++n) luaL_addchar(&file, *n == '.' ? LUA_DIRSEP[0] : *n);
            }
            luaL_pushresult(&file);
            const char* candidate = lua_tostring(L, -1);
            FILE* opened = std::fopen(candidate, "r");
            if (opened) {
                std::fclose(opened);
                if (IsBinaryFile(candidate))
                    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, candidate, kBinaryChunk);
                break;
            }
            lua_pop(L, 1);
            template_ = end;
        }
    }
    lua_settop(L, 1);
    return stock.luaLoader(L);
}

// Lua 5.1 keeps a hook for each coroutine, which it copies from the
// coroutine's creator. The stock functions make the coroutine; it then
// takes its creator's guard hook at rest (the main thread may have the
// stop's count), so a stop reaches a coroutine however it was made.
void GiveRestingHook(lua_State* L, lua_State* co) {
    const StateGuard* guard = GuardOf(L);
    if (!co || !guard) return;
    const lua_Hook hook = lua_gethook(L);
    if (hook && hook != GuardHook) {
        lua_sethook(co, hook, lua_gethookmask(L), lua_gethookcount(L));
    } else {
        // Every coroutine takes the guard's count, so that a chain's stop
        // reaches it even in a state without a time limit.
        lua_sethook(co, GuardHook, LUA_MASKCOUNT | guard->debugMask, kHookCount);
    }
}

int GuardedCreate(lua_State* L) {
    const int results = stock.create(L);
    GiveRestingHook(L, lua_tothread(L, -1));
    return results;
}

int GuardedWrap(lua_State* L) {
    const int results = stock.wrap(L);
    /* stack: wrapper -> wrapper, coroutine */
    if (lua_getupvalue(L, -1, 1)) {
        GiveRestingHook(L, lua_tothread(L, -1));
        lua_pop(L, 1);
    }
    return results;
}

// jit.attach under a time limit: VM event handlers run with hooks off, where
// nothing could stop one.
int RefuseAttach(lua_State* L) {
    return luaL_error(L, "jit.attach is not available to a script with a time limit");
}

// Replaces field `name` of the table at `table` with `f` (whose stock
// function it keeps in `kept` the first time), if the field holds a C
// function. Pushes 0.
void Replace(lua_State* L, int table, const char* name, lua_CFunction f, lua_CFunction* kept) {
    /* stack: field -> (checked) -> f -> (table.name = f) */
    lua_getfield(L, table, name);
    const lua_CFunction found = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    if (!found) return;
    if (kept && !*kept) *kept = found;
    if (kept && found != *kept) return;
    lua_pushcfunction(L, f);
    lua_setfield(L, table, name);
}

}  // namespace

void NoteEntryFailure(const ScriptEntry& entry, const char* text) {
    // Lua's own limit on nested C calls counts per Lua thread, and a nested
    // entry starts from none: its overflow unwinds the chain as the guard's
    // own does. So does the Lua stack's overflow in a state that the chain
    // entered more than once (a ring of channels fills it under LuaJIT,
    // whose frames are small, before the C stack runs out).
    if (!entry.Outer() || !text) return;
    if (std::strstr(text, kCStackOverflow) || (entry.Guard()->depth > 1 && std::strstr(text, "stack overflow")))
        StopChainForCStack();
}

void OpenGuardedLibraries(lua_State* L) {
    SetPatternCheck(PatternTimeCheck);
    StateGuard* guard = GuardOf(L);
    if (!guard) return;
    /* stack: xpcall -> (ref); pass-on -> (ref) */
    lua_getfield(L, LUA_GLOBALSINDEX, "xpcall");
    guard->xpcallRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_getfield(L, LUA_GLOBALSINDEX, "pcall");
    guard->pcallRef = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcfunction(L, PassErrorOn);
    guard->passOnRef = luaL_ref(L, LUA_REGISTRYINDEX);

    Replace(L, LUA_GLOBALSINDEX, "loadstring", GuardedLoadstring, &stock.loadstring);
    Replace(L, LUA_GLOBALSINDEX, "load", GuardedLoad, &stock.load);
    Replace(L, LUA_GLOBALSINDEX, "loadfile", GuardedLoadfile, &stock.loadfile);
    Replace(L, LUA_GLOBALSINDEX, "dofile", GuardedDofile, &stock.dofile);
    /* stack: package, loaders, loader -> package, loaders, guarded loader (environment: package) */
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_rawgeti(L, -1, 2);
            const lua_CFunction found = lua_tocfunction(L, -1);
            lua_pop(L, 1);
            if (found && !stock.luaLoader) stock.luaLoader = found;
            if (found && found == stock.luaLoader) {
                lua_pushcfunction(L, GuardedLuaLoader);
                lua_pushvalue(L, -3);
                lua_setfenv(L, -2);
                lua_rawseti(L, -2, 2);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    if constexpr (!kLuaJit) {
        /* stack: coroutine -> (fields replaced) */
        lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
        if (lua_istable(L, -1)) {
            Replace(L, lua_gettop(L), "create", GuardedCreate, &stock.create);
            Replace(L, lua_gettop(L), "wrap", GuardedWrap, &stock.wrap);
        }
        lua_pop(L, 1);
    }
    if (guard->timeLimitNs == 0) return;
    /* stack: jit -> (jit.attach refused) */
    lua_getfield(L, LUA_GLOBALSINDEX, "jit");
    if (lua_istable(L, -1)) Replace(L, lua_gettop(L), "attach", RefuseAttach, nullptr);
    lua_pop(L, 1);
    HideJitProfiler(L, guard->watch.get());
}

// --- entries ---

const char* JoinChain(EntryChain& chain, StateGuard& guard, ScriptEntry* entry) {
    if (chain.stackFloor == 0) MeasureStack(chain);
    ThreadSlot* slot = chain.slot;
    const bool outermost = !entry->Outer();
    if (outermost) {
        chain.stop = ChainStop::None;
        chain.limitNs = guard.timeLimitNs;
        chain.limitMessage = guard.limitMessage;
        chain.timing = false;
        chain.pauseDepth = 0;
    }
    if (HereOnTheStack() < chain.stackFloor) {
        // The chain unwinds: every state in it stops at its next instruction.
        if (!outermost) StopChain(chain, ChainStop::CStack);
        return kCStackOverflow;
    }
    if (!outermost) {
        if (chain.stop == ChainStop::None && (IsChainExpired(slot) || (chain.timing && PastDeadline(chain))))
            StopChain(chain, ChainStop::Time);
        if (chain.stop != ChainStop::None) return StopText(chain);
        if (chain.limitNs == 0 && guard.timeLimitNs > 0) {
            // The first timed entry of the chain times it.
            chain.limitNs = guard.timeLimitNs;
            std::memcpy(chain.nestedMessage, guard.limitMessage, sizeof chain.nestedMessage);
            chain.limitMessage = chain.nestedMessage;
            chain.timing = false;
        }
        // A state without a time limit of its own, in a timed chain: the
        // guard's count while it runs.
        if (chain.limitNs > 0 && guard.timeLimitNs == 0 && !lua_gethook(guard.state))
            lua_sethook(guard.state, GuardHook, LUA_MASKCOUNT | guard.debugMask, kHookCount);
    }
    // An entry into a state that an outer entry runs in: where its own
    // frames begin on the state's stack.
    if (guard.depth > 0) entry->SetBaseFrame(TopFrameOf(guard.state));
    chain.innermost = entry;
    if (guard.depth++ == 0) EnterFirstEntry(slot, guard.watch.get());
    if (StateWatch* watch = guard.watch.get()) entry->SetOuterWatch(EnterStateWatch(slot, watch));
    if (chain.limitNs > 0) BeginTimedRun(slot, chain.limitNs);
    return nullptr;
}

void LeaveChain(EntryChain& chain, StateGuard& guard, bool outermost) {
    // The state's last entry in the chain has ended: its next stop strikes afresh.
    if (guard.depth == 0) {
        guard.stopPlaced = false;
        ForgetStopRaised(guard.watch.get());
    }
    if (!outermost) {
        // The stop of an inner entry reaches the outer ones at their next
        // instruction, not at their next count.
        if (chain.stop == ChainStop::None && (IsChainExpired(chain.slot) || (chain.timing && PastDeadline(chain)))) {
            StopChain(chain, ChainStop::Time);
        } else if (chain.stop != ChainStop::None && chain.innermost) {
            // The states in the chain have the stop's hook since it began,
            // unless an allocation marked it: the entry returned to.
            StateGuard& outer = *chain.innermost->Guard();
            const lua_Hook hook = lua_gethook(outer.state);
            // (LuaJIT's profiler callback keeps the count it was given but
            // puts back the mask it found: the mask is looked at too.)
            if (!hook || (hook == GuardHook && (lua_gethookcount(outer.state) != kStopCount ||
                                               !(lua_gethookmask(outer.state) & LUA_MASKCOUNT))))
                SetStopHook(outer.state, outer);
            AskWatchdogToStop(chain.slot);
        }
        return;
    }
    chain.stop = ChainStop::None;
    chain.limitNs = 0;
    chain.timing = false;
    chain.pauseDepth = 0;
    // A script that installed its own hook keeps it.
    if (lua_gethook(guard.state) == GuardHook) SetRestingHook(guard.state, guard);
}

// --- limits and states ---

ScriptGuardLimits GetScriptGuardLimits() { return currentLimits; }

void SetScriptGuardLimits(const ScriptGuardLimits& limits) {
    currentLimits = {Sanitized(limits.timeLimitSeconds), Sanitized(limits.memoryLimitMiB),
                     Sanitized(limits.totalMemoryLimitMiB), Sanitized(limits.loadLimitMiB)};
    totalLimit.store(MiBToBytes(currentLimits.totalMemoryLimitMiB), std::memory_order_relaxed);
}

bool SetScriptDebugHook(lua_State* L, ScriptDebugCallback callback, int mask) {
    StateGuard* guard = GuardOf(L);
    if (!guard) return false;
    mask &= kDebugEvents;
    guard->debugHook = mask ? callback : nullptr;
    guard->debugMask = callback ? mask : 0;
    if (guard->watch) guard->watch->keptMask.store(guard->debugMask, std::memory_order_relaxed);
    const bool stopped = threadChain.stop != ChainStop::None && guard->depth > 0;
    const lua_Hook hook = lua_gethook(guard->state);
    if (!hook || hook == GuardHook) {
        if (stopped) SetStopHook(guard->state, *guard);
        else SetRestingHook(guard->state, *guard);
    }
    // Lua 5.1: another thread of the state (a coroutine, a debugger's own)
    // takes it now too, with the count that every coroutine has.
    if (L != guard->state) {
        const lua_Hook own = lua_gethook(L);
        if (!own || own == GuardHook)
            lua_sethook(L, GuardHook, LUA_MASKCOUNT | guard->debugMask, stopped ? kStopCount : kHookCount);
    }
    return true;
}

void SetNewStateDebugHook(ScriptDebugCallback callback, int mask) {
    mask &= kDebugEvents;
    newStateDebugHook = mask ? callback : nullptr;
    newStateDebugMask = callback ? mask : 0;
}

void SetScriptErrorHook(ScriptErrorCallback callback) { scriptErrorCallback = callback; }

void CallScriptErrorHook(lua_State* L) {
    if (scriptErrorCallback) scriptErrorCallback(L);
}

int GetScriptEntryDepth(const void* stateKey) {
    int depth = 0;
    for (const ScriptEntry* entry = threadChain.innermost; entry; entry = entry->Outer())
        if (entry->Guard() == stateKey) ++depth;
    return depth;
}

void PauseScriptDeadline() {
    EntryChain& chain = threadChain;
    if (!chain.innermost) return;
    if (chain.pauseDepth++ == 0) chain.pausedAtNs = MonotonicNs();
    PauseTimedRun(chain.slot, true);
}

void ResumeScriptDeadline() {
    EntryChain& chain = threadChain;
    if (!chain.innermost || chain.pauseDepth == 0) return;
    if (--chain.pauseDepth > 0) return;
    if (chain.timing) chain.deadlineNs += MonotonicNs() - chain.pausedAtNs;
    PauseTimedRun(chain.slot, false);
}

namespace {

// A growth the guard refuses, which makes Lua raise its memory error: where
// it was asked for, while an entry into the state runs. Lua 5.1 gives the
// allocator no thread: the main thread's frames are read, which are whole
// whatever runs (nothing is moved before the allocator agrees). While a
// coroutine runs they show its resume, but its memory error stays in the
// coroutine, and one that reaches the entry's call was raised on the main
// thread, by the refusal written last. Under LuaJIT the allocator is also
// called from compiled code and from the exits of traces, whose frames
// cannot be read from here, and nothing LuaJIT offers tells them apart: no
// position. Gives none; asks for no memory.
void* Refuse(StateGuard& guard) {
    guard.refusedAt[0] = '\0';
    if constexpr (!kLuaJit) {
        if (guard.depth > 0 && threadChain.innermost) WritePosition(guard.state, 0, guard.refusedAt);
    }
    return nullptr;
}

// Every check of an allocation, in the order they apply, and the count.
[[gnu::noinline]] void* CheckedAlloc(StateGuard& guard, void* block, size_t oldSize, size_t newSize) {
    const size_t held = block ? oldSize : 0;
    if (newSize > held) {
        const size_t growth = newSize - held;
        if (newSize > kLargestBlock) return Refuse(guard);
        if (kLuaJit && PastJitFloor(KeepChain(guard))) {
            // The chain unwinds as from a refused entry.
            StopChainFromAllocation(threadChain, ChainStop::CStack);
            return nullptr;
        }
        if (guard.byteLimit != 0 && (guard.bytes > guard.byteLimit || growth > guard.byteLimit - guard.bytes))
            return Refuse(guard);
        if (guard.inTotal) {
            const size_t limit = totalLimit.load(std::memory_order_relaxed);
            const size_t all = totalBytes.load(std::memory_order_relaxed);
            if (limit != 0 && (all > limit || growth > limit - all)) return Refuse(guard);
        }
        if (growth >= kLargeGrowth) {
            EntryChain& chain = threadChain;
            if (chain.innermost && chain.stop == ChainStop::None && ChainPastDeadline(chain))
                StopChainFromAllocation(chain, ChainStop::Time);
        }
    }
    void* result = guard.innerAlloc(guard.innerData, block, oldSize, newSize);
    if (result || newSize == 0) {
        guard.bytes = guard.bytes - held + newSize;
        if (guard.inTotal) {
            if (newSize >= held) totalBytes.fetch_add(newSize - held, std::memory_order_relaxed);
            else totalBytes.fetch_sub(held - newSize, std::memory_order_relaxed);
        }
    } else {
        guard.refusedAt[0] = '\0';  // the state's own allocator failed: no limit's doing
    }
    return result;
}

}  // namespace

void* GuardedAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    StateGuard& guard = *static_cast<StateGuard*>(data);
    // Most states have no byte limit and count in no total: their count is
    // read by nothing, and only a growth large enough for a refusal or a
    // look at the clock (checkedFrom), or one below the stack's floor, needs
    // the checks (which also keep the thread's chain in the state). Under
    // Lua 5.1 a state whose last growth was refused with a position takes
    // them too, so that a failure of its own allocator clears it.
    if (newSize >= guard.checkedFrom || (!kLuaJit && guard.refusedAt[0] != '\0'))
        return CheckedAlloc(guard, block, oldSize, newSize);
    if constexpr (kLuaJit) {
        if (newSize > (block ? oldSize : 0) && (!ChainKeptHere(guard) || PastJitFloor(*guard.chain)))
            return CheckedAlloc(guard, block, oldSize, newSize);
    }
    return guard.innerAlloc(guard.innerData, block, oldSize, newSize);
}

namespace {

// A guard lives in its state's arena when the state has one (Lua 5.1), as
// the arena's first block, right before the state's own: every request
// reads both, and at many states apart they would cost a page-table walk
// each. Else on the heap.
struct GuardRelease {
    StateArena* arena;
    void operator()(StateGuard* guard) const {
        if (!arena) {
            std::default_delete<StateGuard>()(guard);
            return;
        }
        guard->~StateGuard();  // its block goes with the arena's chunks
        CloseStateArena(arena);
    }
};
using HeldGuard = std::unique_ptr<StateGuard, GuardRelease>;

// A new guard, with the arena its state's blocks will come from, if any.
HeldGuard NewGuard() {
    StateArena* arena = kLuaJit ? nullptr : OpenStateArena();
    if (arena) {
        // A new arena's first block is its own (StateArena.h), so the
        // arena's chunks are all the guard's memory.
        static_assert(sizeof(StateGuard) <= kFirstArenaBlockBytes && alignof(StateGuard) <= 16);
        if (void* room = ArenaAlloc(arena, nullptr, 0, sizeof(StateGuard)))
            return HeldGuard(new (room) StateGuard(), GuardRelease{arena});
        CloseStateArena(arena);
    }
    return HeldGuard(new StateGuard(), GuardRelease{nullptr});
}

}  // namespace

lua_State* NewGuardedState() {
    const ScriptGuardLimits limits = currentLimits;
    HeldGuard guard = NewGuard();
    // Lua 5.1: the state's blocks, its first ones too, from the guard's
    // arena (StateArena.h); the inner allocator below is then the arena's.
    StateArena* arena = guard.get_deleter().arena;
    lua_State* L = arena ? NewArenaState(arena) : luaL_newstate();
    if (!L) return nullptr;
    if (limits.timeLimitSeconds > 0) {
        try {
            guard->watch = OpenStateWatch(L, SecondsToNs(limits.timeLimitSeconds), GuardHook);
        } catch (const std::bad_alloc&) {
            lua_close(L);
            throw;
        }
    }
    guard->innerAlloc = lua_getallocf(L, &guard->innerData);
    guard->state = L;
    if (arena) guard->note = ArenaNote(arena);
    // What the new state already holds counts too.
    guard->bytes = size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(L, LUA_GCCOUNTB, 0));
    guard->byteLimit = MiBToBytes(limits.memoryLimitMiB);
    guard->inTotal = limits.totalMemoryLimitMiB > 0;
    guard->checkedFrom = guard->byteLimit != 0 || guard->inTotal ? 0 : kLargeGrowth;
    if (guard->inTotal) totalBytes.fetch_add(guard->bytes, std::memory_order_relaxed);
    guard->timeLimitNs = SecondsToNs(limits.timeLimitSeconds);
    guard->handlerRef = guard->xpcallRef = guard->pcallRef = guard->passOnRef = LUA_NOREF;
    WriteLimitMessage(guard->limitMessage, limits.timeLimitSeconds);
    guard->debugHook = newStateDebugHook;
    guard->debugMask = newStateDebugMask;
    if (guard->watch) guard->watch->keptMask.store(guard->debugMask, std::memory_order_relaxed);
    // The state holds its guard from here on; CloseLuaState frees it.
    lua_setallocf(L, GuardedAlloc, guard.get());
    SetRestingHook(L, *guard.release());
    return L;
}

void CloseLuaState(lua_State*& state) {
    lua_State* old = std::exchange(state, nullptr);
    if (!old) return;
    StateGuard* guard = GuardOf(old);
    // The finalisers that closing runs are not timed: Lua runs them with
    // hooks off.
    if (guard) {
        // This thread leaves no more lines in the closing state's note.
        if (guard->note && threadChain.frameOrder.lastNote == guard->note) threadChain.frameOrder = {};
        CloseStateWatch(guard->watch.get());
        if (guard->inTotal) totalBytes.fetch_sub(guard->bytes, std::memory_order_relaxed);
        // The state's own allocator back: LuaJIT releases its memory arena
        // only when it closes a state whose allocator is still its own.
        lua_setallocf(old, guard->innerAlloc, guard->innerData);
    }
    lua_close(old);
    // The allocator's data outlives every free of the closing state.
    if (!guard) return;
    StateArena* arena = guard->innerAlloc == ArenaAlloc ? static_cast<StateArena*>(guard->innerData) : nullptr;
    HeldGuard freed(guard, GuardRelease{arena});
}
