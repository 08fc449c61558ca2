// Per-state arenas (StateArena.h).
//
// The process reserves one large range of addresses once (no memory is
// committed until touched) and asks for huge pages on it. The range is cut
// into chunks of kChunkBytes; a chunk belongs to one arena at a time and
// goes back to the process's list of free chunks when its arena closes.
// Within an arena, blocks of up to kLargestSmall bytes are served by size
// class: each class has a list of freed blocks (linked through their first
// word), and new blocks are cut from the arena's newest chunk; before a new
// chunk is taken, a freed block of a larger class is cut instead, and what
// a cut leaves (of a chunk or of a block) goes to the smaller classes' lists. A block's
// class comes from the size Lua gives with it, which is always the size it
// asked for. Whether a block is the arena's is told by its address alone:
// the reserved range holds only arena chunks, so a block that grew past the
// classes (to the C library) and one still in them never mix.

#include "plugin/StateArena.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr size_t kChunkBytes = 8 * 1024;
// One huge page: the memory of a region whose chunks are all free goes back
// to the system.
constexpr size_t kRegionBytes = 2 * 1024 * 1024;
constexpr size_t kChunksPerRegion = kRegionBytes / kChunkBytes;
// Virtual only: enough for hundreds of thousands of states.
constexpr size_t kReservedBytes = size_t(16) << 30;
constexpr size_t kRegionCount = kReservedBytes / kRegionBytes;
constexpr size_t kLargestSmall = 4096;
// Classes: 16 to 256 bytes in steps of 16, to 1024 in steps of 64, to 4096
// in steps of 256.
constexpr int kFineClasses = 16;
constexpr int kMiddleClasses = 12;
constexpr int kCoarseClasses = 12;
constexpr int kClassCount = kFineClasses + kMiddleClasses + kCoarseClasses;

constexpr int ClassOf(size_t size) {
    if (size <= 256) return int((size + 15) / 16) - 1 + (size == 0);
    if (size <= 1024) return kFineClasses + int((size - 256 + 63) / 64) - 1;
    return kFineClasses + kMiddleClasses + int((size - 1024 + 255) / 256) - 1;
}

constexpr size_t ClassBytes(int kind) {
    if (kind < kFineClasses) return size_t(kind + 1) * 16;
    if (kind < kFineClasses + kMiddleClasses) return 256 + size_t(kind - kFineClasses + 1) * 64;
    return 1024 + size_t(kind - kFineClasses - kMiddleClasses + 1) * 256;
}
static_assert(ClassBytes(ClassOf(kLargestSmall)) == kLargestSmall && ClassOf(kLargestSmall) == kClassCount - 1 &&
              ClassOf(1) == 0 && ClassOf(257) == kFineClasses);

// A chunk's first bytes: the next chunk of its arena (or of the free list).
struct ChunkHead {
    ChunkHead* next;
    uintptr_t unused;  // keeps blocks 16-byte aligned
};
static_assert(sizeof(ChunkHead) == 16);

// The notes (StateArena.h): a cache line for each chunk of the reservation,
// the note of the arena whose first chunk it is, in a range of their own
// that stays mapped for the process's life (memory only where touched).
constexpr size_t kNoteStride = 8;  // words a note's line holds
static_assert(kArenaNoteWords <= int(kNoteStride));
constexpr size_t kNotesBytes = kReservedBytes / kChunkBytes * kNoteStride * sizeof(uintptr_t);

// The process's reservation, cut into regions of one huge page. Each region
// hands out its chunks in order, then the ones given back (its own list);
// the regions with a chunk to give are kept on a stack, newest on top. A
// region all of whose chunks are back gives its memory to the system and
// starts again from its first chunk, unless it is one of the few such kept.
class ChunkSource {
public:
    // A chunk, or none when the range is used up or could not be reserved.
    ChunkHead* Take() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Reserve()) return nullptr;
        while (top_ != kNone) {
            Region& region = regions_[top_];
            if (ChunkHead* chunk = region.given) {
                region.given = chunk->next;
                if (region.back-- == region.handed) --idle_;
                return chunk;
            }
            if (region.handed < kChunksPerRegion)
                return reinterpret_cast<ChunkHead*>(Start(top_) + size_t(region.handed++) * kChunkBytes);
            // Nothing left here until a chunk comes back.
            region.stacked = false;
            top_ = region.below;
        }
        if (fresh_ == kRegionCount) return nullptr;
        // A region becomes usable when first handed out: the rest of the
        // range stays inaccessible, so nothing (a leak checker's scan, a
        // core dump) walks the untouched gigabytes.
        if (mprotect(Start(fresh_), kRegionBytes, PROT_READ | PROT_WRITE) != 0) return nullptr;
        const uint32_t index = fresh_++;
        Push(index);
        regions_[index].handed = 1;
        return reinterpret_cast<ChunkHead*>(Start(index));
    }
    // Gives back a list of chunks (linked through their heads).
    void Give(ChunkHead* first) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        while (first) {
            ChunkHead* next = first->next;
            const auto index = uint32_t(size_t(reinterpret_cast<char*>(first) - base_) / kRegionBytes);
            Region& region = regions_[index];
            if (region.back + 1 == region.handed && idle_ >= kIdleRegionsKept) {
                // Every chunk handed out is back, and enough such regions
                // are kept: the memory goes, the chunks are handed out from
                // the first again.
                madvise(Start(index), kRegionBytes, MADV_DONTNEED);
                region.given = nullptr;
                region.back = 0;
                region.handed = 0;
            } else {
                first->next = region.given;
                region.given = first;
                if (++region.back == region.handed) ++idle_;
            }
            if (!region.stacked) Push(index);
            first = next;
        }
    }
    // The note of the arena whose first chunk is `chunk`; none when the
    // notes could not be mapped.
    std::atomic<uintptr_t>* NoteOf(const ChunkHead* chunk) const noexcept {
        if (!notes_) return nullptr;
        const size_t index = size_t(reinterpret_cast<const char*>(chunk) - base_) / kChunkBytes;
        return notes_ + index * kNoteStride;
    }
    // The reserved range; set once, before the first chunk is handed out.
    const char* Low() const noexcept { return base_; }
    const char* High() const noexcept { return base_ ? base_ + kReservedBytes : nullptr; }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    // Regions whose chunks are all back that keep their memory, so that a
    // state closed and another opened (a script started again) do not ask
    // the system for memory each time.
    static constexpr uint32_t kIdleRegionsKept = 2;
    struct Region {
        ChunkHead* given = nullptr;  // chunks given back, not yet handed out again
        uint16_t handed = 0;         // chunks handed out in order since the region began
        uint16_t back = 0;           // of those, how many are on `given`
        uint32_t below = kNone;      // the next region down the stack
        bool stacked = false;
    };

    char* Start(uint32_t index) const { return base_ + size_t(index) * kRegionBytes; }
    void Push(uint32_t index) {
        regions_[index].below = top_;
        regions_[index].stacked = true;
        top_ = index;
    }

    bool Reserve() noexcept {
        if (base_) return true;
        if (failed_) return false;
        // A region's worth more, so that regions start on a huge page's boundary.
        void* range = mmap(nullptr, kReservedBytes + kRegionBytes, PROT_NONE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range == MAP_FAILED) {
            failed_ = true;
            return false;
        }
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(range) + kRegionBytes - 1) & ~(kRegionBytes - 1);
        base_ = reinterpret_cast<char*>(aligned);
        // Huge pages where the system gives them on request; a system that
        // gives none keeps small pages, which work the same.
        madvise(base_, kReservedBytes, MADV_HUGEPAGE);
        // The notes are only hints: without them, requests prefetch nothing.
        void* notes = mmap(nullptr, kNotesBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                           -1, 0);
        if (notes != MAP_FAILED) notes_ = static_cast<std::atomic<uintptr_t>*>(notes);
        return true;
    }

    std::mutex mutex_;
    char* base_ = nullptr;
    std::atomic<uintptr_t>* notes_ = nullptr;
    bool failed_ = false;
    uint32_t fresh_ = 0;  // the first region never used
    uint32_t top_ = kNone;
    uint32_t idle_ = 0;  // regions all of whose chunks are back, memory kept
    Region regions_[kRegionCount];
};
static_assert(kChunksPerRegion < UINT16_MAX);

ChunkSource& Source() {
    static ChunkSource source;
    return source;
}

}  // namespace

struct StateArena {
    void* freed[kClassCount] = {};  // each class's freed blocks
    char* next = nullptr;           // where the newest chunk's unused bytes begin
    char* end = nullptr;
    ChunkHead* chunks = nullptr;    // the arena's chunks, newest first
    const char* low = nullptr;      // the reserved range: a block there is the arena's
    const char* high = nullptr;
    // The arena's first blocks, in order.
    void* early[kEarlyBlocks] = {};
    int made = 0;

    bool Owns(const void* block) const {
        const auto* p = static_cast<const char*>(block);
        return p >= low && p < high;
    }

    // A block of the class, or none when no chunk is left.
    void* Take(int kind) {
        if (void* block = freed[kind]) {
            std::memcpy(&freed[kind], block, sizeof(void*));
            return block;
        }
        const size_t bytes = ClassBytes(kind);
        if (size_t(end - next) < bytes) {
            // Before a new chunk: a freed block of a larger class, its
            // rest kept (a table's or the string table's arrays, left behind
            // as they grew, are seldom asked for at their own size again).
            for (int larger = kind + 1; larger < kClassCount; ++larger) {
                if (char* block = static_cast<char*>(freed[larger])) {
                    std::memcpy(&freed[larger], block, sizeof(void*));
                    Carve(block + bytes, block + ClassBytes(larger));
                    return block;
                }
            }
            ChunkHead* chunk = Source().Take();
            if (!chunk) return nullptr;
            Carve(next, end);
            chunk->next = chunks;
            chunks = chunk;
            next = reinterpret_cast<char*>(chunk) + sizeof(ChunkHead);
            end = reinterpret_cast<char*>(chunk) + kChunkBytes;
        }
        void* block = next;
        next += bytes;
        return block;
    }

    // Bytes no block uses (the rest of a chunk too small for the block
    // asked for, or of a larger block cut down) go to the classes' lists,
    // largest first, rather than to waste.
    void Carve(char* from, char* to) {
        for (int kind = kClassCount - 1; kind >= 0 && from < to; --kind) {
            while (size_t(to - from) >= ClassBytes(kind)) {
                Give(from, kind);
                from += ClassBytes(kind);
            }
        }
    }

    void Give(void* block, int kind) {
        std::memcpy(block, &freed[kind], sizeof(void*));
        freed[kind] = block;
    }

    // A new block: the arena's when small and there is room, else the C library's.
    void* Allocate(size_t size) {
        if (size <= kLargestSmall)
            if (void* block = Take(ClassOf(size))) return block;
        return std::malloc(size);
    }
};

// The arena itself lives at the start of its first chunk, after the head,
// with room for the largest class after it (the first block, StateArena.h),
// which begins a cache line (a request reads the guard's first lines).
constexpr size_t kArenaBytes = ((sizeof(ChunkHead) + sizeof(StateArena) + 63) & ~size_t(63)) - sizeof(ChunkHead);
static_assert(sizeof(ChunkHead) + kArenaBytes + ClassBytes(kClassCount - 1) <= kChunkBytes &&
              kFirstArenaBlockBytes <= kLargestSmall);

StateArena* OpenStateArena() noexcept {
    ChunkHead* chunk = Source().Take();
    if (!chunk) return nullptr;
    chunk->next = nullptr;
    char* start = reinterpret_cast<char*>(chunk) + sizeof(ChunkHead);
    auto* arena = new (start) StateArena;
    arena->chunks = chunk;
    arena->next = start + kArenaBytes;
    arena->end = reinterpret_cast<char*>(chunk) + kChunkBytes;
    arena->low = Source().Low();
    arena->high = Source().High();
    return arena;
}

std::atomic<uintptr_t>* ArenaNote(StateArena* arena) noexcept {
    const ChunkHead* first = arena->chunks;
    while (first->next) first = first->next;
    return Source().NoteOf(first);
}

const void* ArenaEarlyBlock(const StateArena* arena, int order) noexcept {
    return order < arena->made ? arena->early[order] : nullptr;
}

void CloseStateArena(StateArena* arena) noexcept {
    if (!arena) return;
    ChunkHead* chunks = arena->chunks;
    arena->~StateArena();
    Source().Give(chunks);
}

namespace {

// As luaL_newstate's: the message of an error no protected call catches.
int Panic(lua_State* L) {
    std::fprintf(stderr, "PANIC: unprotected error in call to Lua API (%s)\n", lua_tostring(L, -1));
    return 0;
}

}  // namespace

lua_State* NewArenaState(StateArena* arena) noexcept {
    lua_State* L = lua_newstate(ArenaAlloc, arena);
    if (L) lua_atpanic(L, Panic);
    return L;
}

void* ArenaAlloc(void* data, void* block, size_t oldSize, size_t newSize) noexcept {
    auto& arena = *static_cast<StateArena*>(data);
    if (!block) {
        if (newSize == 0) return nullptr;
        void* made = arena.Allocate(newSize);
        if (arena.made < kEarlyBlocks && made) arena.early[arena.made++] = made;
        return made;
    }
    if (!arena.Owns(block)) {
        // Large.
        if (newSize == 0) {
            std::free(block);
            return nullptr;
        }
        return std::realloc(block, newSize);
    }
    const int kind = ClassOf(oldSize);
    if (newSize == 0) {
        arena.Give(block, kind);
        return nullptr;
    }
    if (newSize <= kLargestSmall && ClassOf(newSize) == kind) return block;
    void* moved = arena.Allocate(newSize);
    if (!moved) {
        // A shrink keeps its block (its class's room is more than enough);
        // a grow fails and leaves the block as it was.
        return newSize < oldSize ? block : nullptr;
    }
    std::memcpy(moved, block, std::min(oldSize, newSize));
    arena.Give(block, kind);
    return moved;
}
