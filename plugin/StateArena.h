// Per-state arenas: the inner allocator of a guarded Lua 5.1 state. A
// state's blocks of up to 4 KiB (every table and its arrays, closure,
// string and userdata of a script's own size, the globals' and the string
// table's arrays) lie together in the state's own chunks, so that a request
// touches few pages however many states the process holds; the chunks come
// from one reservation of the process that asks the system for huge pages
// where it gives them. Larger blocks are the C library's as before.
//
// LuaJIT keeps a memory arena of its own for each state and does not use these.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

extern "C" {
#include <lua.h>
}

struct StateArena;

// A new arena, or none when the process has no room for arenas left (the
// state then keeps its own allocator). Takes a lock only to take a chunk.
// Its first block, of up to kFirstArenaBlockBytes, lies in the arena's first
// chunk, never with the C library (16-byte aligned, as every block).
StateArena* OpenStateArena() noexcept;
inline constexpr size_t kFirstArenaBlockBytes = 4096;

// The arena's note: a cache line of words kept for the arena's first chunk
// apart from every block, that stays writable for the process's life,
// after the arena has closed too (the chunk then another arena's or free).
// So what is kept there can only be a hint: a note left for a closed arena,
// or one a new arena finds from an old one, harms nothing but its use. Any
// thread may write it at any time (relaxed). None when the process could
// not map the notes.
inline constexpr int kArenaNoteWords = 7;
std::atomic<uintptr_t>* ArenaNote(StateArena* arena) noexcept;

// The arena's blocks as they were first made, in order (0: its first
// block), for the first kEarlyBlocks; none past them. Addresses only: the
// block may have been freed since.
inline constexpr int kEarlyBlocks = 4;
const void* ArenaEarlyBlock(const StateArena* arena, int order) noexcept;

// Gives the arena's chunks back to the process for later arenas. Only once
// every block of it is freed (after lua_close).
void CloseStateArena(StateArena* arena) noexcept;

// A fresh state whose every block is served through the arena, with the
// panic function luaL_newstate gives; none when no memory is left (the
// arena then holds nothing).
lua_State* NewArenaState(StateArena* arena) noexcept;

// The arena as a lua_Alloc (the arena is its data): Lua's contract, a
// shrink never fails.
void* ArenaAlloc(void* arena, void* block, size_t oldSize, size_t newSize) noexcept;
