// The script guards: the limits and their settings, the counting allocator
// and the time hook.
//
// Time: a count hook runs every kHookCount instructions of the script. The
// first count in an outermost entry sets the deadline; a later one past it
// raises "time limit exceeded (...)". From then on the hook counts every
// instruction and raises at each count until the entry has returned to the
// channel, so a pcall in the script cannot swallow the stop. Hooks belong to
// each Lua thread: a coroutine takes its creator's hook when it is made,
// and the hook puts a coroutine's count back when it finds it changed. At
// each count the hook also ends an entry that has used more C stack than
// its budget with "C stack overflow", which a script may catch.
//
// Memory: the state's own allocator is wrapped (lua_getallocf and
// lua_setallocf, which also work where lua_newstate with a custom allocator
// cannot be used). Growing past the limit is refused, so Lua raises "not
// enough memory" in that state; freeing and shrinking always succeed.

#include "plugin/ScriptGuards.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "plugin/GuardedState.h"
#include "plugin/StateArena.h"
#include "plugin/ScriptDebugHook.h"
#include "scriptlib/core/LuaBackend.h"
#include "scriptlib/core/StringPatterns.h"

namespace {

constexpr int kHookCount = 4096;    // instructions between two looks at the clock
constexpr int kExpiredCount = 1;    // after the deadline: every instruction
// C stack that an entry may use. LuaJIT has no limit of its own on library
// functions that call back into Lua (string.gsub, coroutines), so their
// recursion would run off the thread's stack; Lua 5.1 stops it far sooner.
// The hook checks it, and the allocator too, as compiled code calls no hook:
// an entry past it gets no more memory.
[[maybe_unused]] constexpr uintptr_t kCStackBudget = 1 << 20;  // LuaJIT builds only
// No block of a state is larger (1 TiB): a size read from a damaged
// precompiled chunk is refused as memory that is not there, where a
// sanitizer's allocator would end the process.
constexpr size_t kLargestBlock = size_t(1) << 40;

constexpr ScriptGuardLimits kDefaultLimits{10.0, 0.0};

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

ScriptGuardLimits LimitsFromSettings(const char* timeLimitText, const char* memoryLimitText) {
    return {ParseLimit(timeLimitText, kDefaultLimits.timeLimitSeconds),
            ParseLimit(memoryLimitText, kDefaultLimits.memoryLimitMiB)};
}

namespace {

// Read when the plug-in is loaded. Set and read on the host's thread, before
// the states it applies to are started.
ScriptGuardLimits currentLimits =
    LimitsFromSettings(std::getenv("TESSARK_LUA_TIME_LIMIT"), std::getenv("TESSARK_LUA_MEMORY_LIMIT"));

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

size_t MiBToBytes(double mib) {
    if (mib <= 0) return 0;
    const double bytes = std::ceil(mib * 1048576.0);
    constexpr double kAll = double(std::numeric_limits<size_t>::max());
    return bytes >= kAll ? std::numeric_limits<size_t>::max() : size_t(bytes);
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

// Raises a guard's error at the running line of the script. Only from the
// hook, where Lua gives room on the stack.
[[noreturn]] void RaiseAtRunningLine(lua_State* L, const char* message) {
    /* stack: where, message -> where .. message -> (raised) */
    luaL_where(L, 0);
    lua_pushstring(L, message);
    lua_concat(L, 2);
    lua_error(L);
    std::abort();  // lua_error does not return
}

// True when the running entry has used more C stack than it may (the stack
// grows down), on the thread that runs it (the LuaJIT watchdog's thread
// works on a state too).
// Lua 5.1 keeps its own limit (200 nested C calls), so its results stay
// Lua's own.
inline bool PastCStackBudget(const StateGuard& guard) {
#ifdef TESSARK_LUAJIT
    const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return guard.depth > 0 && guard.stackBase > here && guard.stackBase - here > kCStackBudget &&
           pthread_equal(pthread_self(), guard.stackThread);
#else
    static_cast<void>(guard);
    return false;
#endif
}

void SetHookCount(lua_State* L, int count);

// Starts the running entry's timing, or tells whether it is past its
// deadline (then marked expired).
bool EntryPastDeadline(StateGuard& guard) {
    if (!guard.expired && IsJitWatchExpired(guard.jitWatch.get())) guard.expired = true;
    if (guard.expired) return true;
    if (ScriptDeadlinePaused()) return false;  // debugger: a stopped script's time is not counted
    const int64_t now = MonotonicNs();
    if (!guard.timing) {
        guard.timing = true;
        guard.deadlineNs = now + guard.timeLimitNs;
        return false;
    }
    if (now < guard.deadlineNs) return false;
    guard.expired = true;
    ExpireJitWatch(guard.jitWatch.get());  // compiled code it runs next is stopped too
    return true;
}

void TimeGuardHook(lua_State* L, lua_Debug* ar) {
    // --- debugger (ScriptDebugHook.h): its events, then the guard's count ---
    CallScriptDebugHook(L, ar);
    if (ar->event != LUA_HOOKCOUNT) return;
    // --- end debugger ---
    StateGuard* guard = GuardOf(L);
    // Outside an entry (a test reading globals) nothing is timed.
    if (!guard || guard->depth == 0 || guard->timeLimitNs == 0) return;
    if (!guard->expired && IsJitWatchExpired(guard->jitWatch.get())) guard->expired = true;
    if (!guard->expired) {
        // A coroutine made while an earlier entry was being stopped still
        // counts every instruction (and takes the debugger's mask).
        if (lua_gethookcount(L) != kHookCount || lua_gethookmask(L) != (LUA_MASKCOUNT | ScriptDebugMask(L)))
            SetHookCount(L, kHookCount);
        if (PastCStackBudget(*guard)) RaiseAtRunningLine(L, "C stack overflow");
    }
    if (!EntryPastDeadline(*guard)) return;
    if (lua_gethookcount(L) != kExpiredCount) SetHookCount(L, kExpiredCount);
    RaiseAtRunningLine(L, guard->limitMessage);
}

// The pattern functions' check (StringPatterns.h): a match that works on
// past the entry's deadline ends as a script would, at the line that called
// the pattern function.
void PatternTimeCheck(lua_State* L) {
    StateGuard* guard = GuardOf(L);
    if (!guard || guard->depth == 0 || guard->timeLimitNs == 0) return;
    if (!EntryPastDeadline(*guard)) return;
    if (lua_gethookcount(L) != kExpiredCount) SetHookCount(L, kExpiredCount);
    /* stack: where, message -> where .. message -> (raised) */
    luaL_where(L, 1);
    lua_pushstring(L, guard->limitMessage);
    lua_concat(L, 2);
    lua_error(L);
}

void SetHookCount(lua_State* L, int count) {
    lua_sethook(L, TimeGuardHook, LUA_MASKCOUNT | ScriptDebugMask(L), count);  // debugger: its mask kept
}

// The message handler that xpcall gives a function as handler: calls it
// (upvalue 1) as xpcall would, except for a stop by the time guard. That
// error comes from the hook, and Lua calls a handler for it with the hooks
// off, where nothing could stop a handler that runs on, nor Lua code that a
// C function handler calls (require's loaders, print's tostring). Gives 1
// result.
int XpcallHandler(lua_State* L) {
    const StateGuard* guard = GuardOf(L);
    if (guard && guard->expired) return 1;
    /* stack: error -> handler, error -> result */
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// xpcall (f, err): the base library's, with the handler above around a
// function handler. debug.traceback as the library opened it (upvalue 1)
// runs no Lua code and is used as it is, so its traceback starts at the
// error; anything else that is no function, too, as Lua calls none.
int GuardedXpcall(lua_State* L) {
    luaL_checkany(L, 2);
    lua_settop(L, 2);
    if (lua_isfunction(L, 2) && !lua_rawequal(L, 2, lua_upvalueindex(1))) {
        /* stack: f, err -> f, handler */
        lua_pushcclosure(L, XpcallHandler, 1);
    }
    /* stack: f, handler -> handler, f -> handler, ok/results */
    lua_insert(L, 1);
    const int status = lua_pcall(L, 0, LUA_MULTRET, 1);
    lua_pushboolean(L, status == 0);
    lua_replace(L, 1);
    return lua_gettop(L);
}

}  // namespace

void OpenGuardedLibraries(lua_State* L) {
    SetPatternCheck(PatternTimeCheck);
    if (!GuardOf(L) || GuardOf(L)->timeLimitNs == 0) return;
    /* stack: debug -> debug, traceback -> traceback -> xpcall -> (_G.xpcall set) */
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (lua_istable(L, -1)) lua_getfield(L, -1, "traceback");
    else lua_pushnil(L);
    lua_remove(L, -2);
    lua_pushcclosure(L, GuardedXpcall, 1);
    lua_setfield(L, LUA_GLOBALSINDEX, "xpcall");
    HideJitProfiler(L);
}

ScriptGuardLimits GetScriptGuardLimits() { return currentLimits; }

void SetScriptGuardLimits(const ScriptGuardLimits& limits) {
    currentLimits = {Sanitized(limits.timeLimitSeconds), Sanitized(limits.memoryLimitMiB)};
}

void* GuardedAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    StateGuard& guard = *static_cast<StateGuard*>(data);
    const size_t held = block ? oldSize : 0;
    if (newSize > held &&
        (newSize > kLargestBlock || PastCStackBudget(guard) || (guard.byteLimit != 0 && (guard.bytes > guard.byteLimit ||
                                                              newSize - held > guard.byteLimit - guard.bytes))))
        return nullptr;
    void* result = guard.innerAlloc(guard.innerData, block, oldSize, newSize);
    if (result || newSize == 0) guard.bytes = guard.bytes - held + newSize;
    return result;
}

lua_State* NewGuardedState() {
    const ScriptGuardLimits limits = currentLimits;
    auto guard = std::make_unique<StateGuard>();
#ifdef TESSARK_LUAJIT
    lua_State* L = luaL_newstate();
#else
    // Lua 5.1: the state's blocks, its first ones too, from an arena of its
    // own (StateArena.h); the inner allocator below is then the arena's.
    StateArena* arena = OpenStateArena();
    lua_State* L = arena ? NewArenaState(arena) : luaL_newstate();
    if (!L) CloseStateArena(arena);
#endif
    if (!L) return nullptr;
    if (limits.timeLimitSeconds > 0) {
        try {
            guard->jitWatch = OpenJitWatch(L, SecondsToNs(limits.timeLimitSeconds));
        } catch (const std::bad_alloc&) {
            lua_close(L);
            throw;
        }
    }
    guard->innerAlloc = lua_getallocf(L, &guard->innerData);
    // What the new state already holds counts too.
    guard->bytes = size_t(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(L, LUA_GCCOUNTB, 0));
    guard->byteLimit = MiBToBytes(limits.memoryLimitMiB);
    guard->timeLimitNs = SecondsToNs(limits.timeLimitSeconds);
    WriteLimitMessage(guard->limitMessage, limits.timeLimitSeconds);
    // The state holds its guard from here on; CloseLuaState frees it.
    lua_setallocf(L, GuardedAlloc, guard.release());
    if (limits.timeLimitSeconds > 0) SetHookCount(L, kHookCount);
    // --- debugger: the state is known to it, and takes its callback for new states ---
    try {
        NoteGuardedStateOpened(L, GuardOf(L));
    } catch (const std::bad_alloc&) {
        CloseLuaState(L);
        throw;
    }
    // --- end debugger ---
    return L;
}

void CloseLuaState(lua_State*& state) {
    lua_State* old = std::exchange(state, nullptr);
    if (!old) return;
    StateGuard* guard = GuardOf(old);
    // The finalisers that closing runs are not timed: Lua runs them with
    // hooks off.
    if (guard) {
        NoteGuardedStateClosed(guard);  // debugger
        CloseJitWatch(guard->jitWatch.get());
        // The state's own allocator back: LuaJIT releases its memory arena
        // only when it closes a state whose allocator is still its own.
        lua_setallocf(old, guard->innerAlloc, guard->innerData);
    }
    lua_close(old);
    // The allocator's data outlives every free of the closing state.
    std::unique_ptr<StateGuard> freed(guard);
    if (guard && guard->innerAlloc == ArenaAlloc) CloseStateArena(static_cast<StateArena*>(guard->innerData));
}

void EndExpiredEntry(lua_State* L, StateGuard& guard) {
    guard.expired = false;
    // A script that installed its own hook keeps it.
    if (lua_gethook(L) == TimeGuardHook) SetHookCount(L, kHookCount);
}

// --- debugger (ScriptDebugHook.h): the one hook of thread L with the guard's
// count (every instruction once the entry is past its deadline) and the
// debugger's mask; without either, no hook ---
void ReinstallStateHook(lua_State* L) {
    const StateGuard* guard = GuardOf(L);
    if (!guard) return;
    const lua_Hook hook = lua_gethook(L);
    // A script that installed its own hook keeps it.
    if (hook && hook != TimeGuardHook) return;
    if (guard->timeLimitNs > 0) {
        SetHookCount(L, guard->expired ? kExpiredCount : kHookCount);
        return;
    }
    const int mask = ScriptDebugMask(L);
    if (mask == 0) lua_sethook(L, nullptr, 0, 0);
    else lua_sethook(L, TimeGuardHook, mask, (mask & LUA_MASKCOUNT) ? kHookCount : 0);
}
