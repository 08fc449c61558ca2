// Prefetching along the frame's order. A host asks its script channels for
// their values in the same order every frame, and with many states each
// request is a chain of misses: the channel object, its guard and state,
// the state's call records and stack, the globals' table and the name's
// string, the function, its prototype and code. So each value request leaves the
// addresses of what it reads first in the note of the state asked before
// it on its thread (StateArena.h), and a request starts by prefetching what
// its own note holds: the next state's lines arrive while this one runs.
//
// A note holds only addresses, never read through: a state that closed or
// moved makes a stale note, and prefetching a stale address harms nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "plugin/StateArena.h"

struct StateGuard;

// The words of a note, in this order. The lines each names are what a
// value request reads of it (found by measurement at 100,000 states).
enum RequestWord : int {
    kGuardWord,    // the state's guard: its first three lines
    kStateWord,    // the lua_State: its first three lines; above its address, its call records' and stack's (StateWord)
    kGlobalsWord,  // the globals' table
    kNameWord,     // the line of the name string's header (which holds its hash)
    kChannelWord,  // the channel object: its first line; above its address, the line of its state (ChannelWord)
    kFunctionWord, // GetValue's function object
    kNoteWord,     // the state's own note, which its request reads first
};
static_assert(kNoteWord + 1 == kArenaNoteWords);

// What a value request of one state reads first (its words of a note).
struct RequestLines {
    uintptr_t words[kArenaNoteWords] = {};
};

// What a thread's value requests keep between them.
struct FrameOrder {
    std::atomic<uintptr_t>* lastNote;  // the note of the state asked last
    uintptr_t lastNoted;               // the guard that note named when it was read
    uint64_t requests;                 // value requests begun on the thread
};

// A state asked again after fewer other requests than this has its lines
// in the caches, and so, most likely, has the next: no prefetch (which
// would only take the cache's fill buffers from the request's own reads).
inline constexpr uint64_t kFewRequests = 256;

inline constexpr uintptr_t kAddressBits = (uintptr_t(1) << 48) - 1;
inline constexpr int kHighShift = 48;
inline constexpr int kCallsShift = 48;
inline constexpr int kStackShift = 56;

// Prefetches the lines `note` names, unless it names none or `self` (a
// state asked again and again has its lines in the caches). Gives the guard
// it names.
inline uintptr_t PrefetchNoted(const std::atomic<uintptr_t>* note, const void* self) {
    const uintptr_t guard = note[kGuardWord].load(std::memory_order_relaxed);
    if (guard == 0 || guard == reinterpret_cast<uintptr_t>(self)) return guard;
    auto line = [](uintptr_t address) { __builtin_prefetch(reinterpret_cast<const void*>(address)); };
    line(note[kNoteWord].load(std::memory_order_relaxed));
    line(guard);
    line(guard + 64);
    line(guard + 128);
    const uintptr_t stateWord = note[kStateWord].load(std::memory_order_relaxed);
    const uintptr_t state = stateWord & kAddressBits;
    line(state);
    line(state + 64);
    line(state + 128);
    if (const uintptr_t calls = stateWord >> kCallsShift & 0xff) {
        line(state + calls * 64);
        line(state + calls * 64 + 64);
    }
    if (const uintptr_t stack = stateWord >> kStackShift) {
        line(state + stack * 64);
        line(state + stack * 64 + 64);
    }
    line(note[kGlobalsWord].load(std::memory_order_relaxed));
    line(note[kNameWord].load(std::memory_order_relaxed));
    const uintptr_t channelWord = note[kChannelWord].load(std::memory_order_relaxed);
    const uintptr_t channel = channelWord & kAddressBits;
    line(channel);
    line(channel + (channelWord >> kHighShift) * 64);
    line(note[kFunctionWord].load(std::memory_order_relaxed));
    return guard;
}

// Whether a value request of a state that was last asked when the thread's
// count was `askedAt` prefetches along the frame; counts the request.
inline bool AlongLongFrame(FrameOrder& order, uint64_t& askedAt) {
    const uint64_t now = ++order.requests;
    const uint64_t since = now - askedAt;
    askedAt = now;
    return since >= kFewRequests;
}

// At the start of a value request of the state with guard `guard` and note
// `note`, on a thread whose requests keep `order`, when AlongLongFrame
// says so: the lines the note names prefetched, and the note of the state
// asked before this one made to name this one's (written only when it
// names another: in a steady frame, never). Out of line: a request of a
// short frame pays only the count.
[[gnu::noinline]] inline void PrefetchAlongFrame(FrameOrder& order, std::atomic<uintptr_t>* note,
                                                 const StateGuard& guard, const RequestLines& lines) {
    const uintptr_t self = reinterpret_cast<uintptr_t>(&guard);
    std::atomic<uintptr_t>* previous = order.lastNote;
    if (previous != note) {
        if (previous && order.lastNoted != self)
            for (int i = 0; i < kArenaNoteWords; ++i) previous[i].store(lines.words[i], std::memory_order_relaxed);
        order.lastNote = note;
    }
    order.lastNoted = PrefetchNoted(note, &guard);
}

// A block's line past `base`'s (1 to 255), or 0 when it lies before it or
// too far.
inline uintptr_t LinesPast(uintptr_t base, const void* block) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(block) & ~uintptr_t(63);
    return block && at > base && (at - base) / 64 < 256 ? (at - base) / 64 : 0;
}

// The state's word: the lua_State's line-aligned address and, in lines past
// it, where its call records and its stack begin. Lua 5.1 makes a state,
// its call records and its stack as its first three blocks (its own code's
// order, not its interface: where it differs, only the prefetch misses).
inline uintptr_t StateWord(const void* state, const void* calls, const void* stack) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(state) & ~uintptr_t(63);
    return base | LinesPast(base, calls) << kCallsShift | LinesPast(base, stack) << kStackShift;
}

// The channel's word: the object's line-aligned address and, in lines past
// it, the line of the field a request reads first (its state).
inline uintptr_t ChannelWord(const void* channel, const void* field) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(channel) & ~uintptr_t(63);
    return base | LinesPast(base, field) << kHighShift;
}
