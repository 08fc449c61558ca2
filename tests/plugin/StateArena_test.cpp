// Per-state arenas: blocks of every size kept apart and aligned, contents
// kept across a move between size classes and to the C library, freed
// blocks used again, and whole Lua states living in arenas.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "plugin/StateArena.h"

namespace {

struct Block {
    unsigned char* data;
    size_t size;
    unsigned char fill;
};

void Fill(const Block& b) { std::memset(b.data, b.fill, b.size); }
bool Intact(const Block& b) {
    for (size_t i = 0; i < b.size; ++i)
        if (b.data[i] != b.fill) return false;
    return true;
}

class StateArenaTest : public ::testing::Test {
protected:
    void SetUp() override {
        arena = OpenStateArena();
        ASSERT_NE(arena, nullptr) << "no room for arenas";
    }
    void TearDown() override { CloseStateArena(arena); }

    Block Make(size_t size, unsigned char fill) {
        Block b{static_cast<unsigned char*>(ArenaAlloc(arena, nullptr, 0, size)), size, fill};
        EXPECT_NE(b.data, nullptr) << size;
        if (b.data) Fill(b);
        return b;
    }
    void Free(const Block& b) { EXPECT_EQ(ArenaAlloc(arena, b.data, b.size, 0), nullptr); }

    StateArena* arena = nullptr;
};

// Every size a state asks for, past the arena's classes too: each block
// 16-byte aligned (what the C library gives) and none overlapping another
// (each keeps its own bytes while all are alive).
TEST_F(StateArenaTest, BlocksOfEverySizeAreAlignedAndApart) {
    std::vector<Block> blocks;
    for (size_t size = 1; size <= 5000; size += (size < 300 ? 1 : 7))
        blocks.push_back(Make(size, static_cast<unsigned char>(size * 31 + 7)));
    for (const Block& b : blocks) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data) % 16, 0u) << b.size;
        EXPECT_TRUE(Intact(b)) << b.size;
    }
    for (const Block& b : blocks) Free(b);
}

// Growing and shrinking within a class, across classes and between the
// arena and the C library keeps the bytes that both sizes hold.
TEST_F(StateArenaTest, ResizingKeepsTheContents) {
    const size_t steps[] = {24, 30, 200, 17, 1024, 1025, 5000, 700, 16, 3000, 4096, 4097, 2000, 8};
    Block b = Make(steps[0], 0x5A);
    for (size_t i = 1; i < std::size(steps); ++i) {
        const size_t next = steps[i];
        auto* moved = static_cast<unsigned char*>(ArenaAlloc(arena, b.data, b.size, next));
        ASSERT_NE(moved, nullptr) << next;
        const size_t kept = std::min(b.size, next);
        for (size_t j = 0; j < kept; ++j) ASSERT_EQ(moved[j], b.fill) << b.size << " -> " << next << " at " << j;
        b = {moved, next, static_cast<unsigned char>(b.fill + 1)};
        Fill(b);
    }
    Free(b);
}

// A freed block is used again for the next one of its class, so a state
// that makes and drops garbage at the same pace keeps its size.
TEST_F(StateArenaTest, FreedBlocksAreUsedAgain) {
    std::vector<unsigned char*> first;
    for (int i = 0; i < 2000; ++i) first.push_back(Make(48, 1).data);
    for (unsigned char* p : first) ArenaAlloc(arena, p, 48, 0);
    std::vector<unsigned char*> second;
    for (int i = 0; i < 2000; ++i) second.push_back(Make(40, 2).data);
    std::sort(first.begin(), first.end());
    for (unsigned char* p : second) EXPECT_TRUE(std::binary_search(first.begin(), first.end(), p));
    for (unsigned char* p : second) ArenaAlloc(arena, p, 40, 0);
}

// A freed block of a larger class (an array a table left as it grew) is
// cut up for smaller blocks before the arena takes a new chunk, and the
// pieces stay apart.
TEST_F(StateArenaTest, AFreedLargerBlockServesSmallerOnes) {
    const Block large = Make(4096, 3);
    Free(large);
    std::vector<Block> blocks;
    int inLarge = 0;
    // 1,040 bytes: a class nothing was freed in; a chunk holds seven.
    for (int i = 0; i < 12; ++i) {
        blocks.push_back(Make(1040, static_cast<unsigned char>(10 + i)));
        if (blocks.back().data >= large.data && blocks.back().data < large.data + large.size) ++inLarge;
    }
    EXPECT_EQ(inLarge, 3);
    for (const Block& b : blocks) EXPECT_TRUE(Intact(b));
    for (const Block& b : blocks) Free(b);
}

// The arena's first blocks are told in order, none past them; its note is
// its own, stays where it was as the arena takes chunks, and can still be
// written once the arena has closed (a stale hint harms nothing).
TEST_F(StateArenaTest, FirstBlocksAndNote) {
    std::atomic<uintptr_t>* note = ArenaNote(arena);
    ASSERT_NE(note, nullptr);
    std::vector<Block> blocks;
    for (size_t size : {100, 700, 30, 4000, 50}) blocks.push_back(Make(size, static_cast<unsigned char>(size)));
    for (int i = 0; i < kEarlyBlocks; ++i) EXPECT_EQ(ArenaEarlyBlock(arena, i), blocks[size_t(i)].data) << i;
    EXPECT_EQ(ArenaEarlyBlock(arena, kEarlyBlocks), nullptr);
    // Enough blocks for several chunks.
    for (int i = 0; i < 12; ++i) blocks.push_back(Make(3000, 7));
    EXPECT_EQ(ArenaNote(arena), note);
    for (const Block& b : blocks) EXPECT_TRUE(Intact(b));

    StateArena* other = OpenStateArena();
    ASSERT_NE(other, nullptr);
    std::atomic<uintptr_t>* otherNote = ArenaNote(other);
    EXPECT_NE(otherNote, note);
    CloseStateArena(other);
    for (int i = 0; i < kArenaNoteWords; ++i) otherNote[i].store(uintptr_t(i + 1), std::memory_order_relaxed);
    for (int i = 0; i < kArenaNoteWords; ++i) EXPECT_EQ(otherNote[i].load(std::memory_order_relaxed), uintptr_t(i + 1));
    for (const Block& b : blocks) Free(b);
}

// Whole states: a script that makes and drops much garbage, many states
// alive at once and closed in another order than they were made, and
// arenas opened again after others closed.
TEST(StateArenaStates, StatesRunAndCloseInTheirArenas) {
    const char* script =
        "local keep = {}\n"
        "for i = 1, 20000 do\n"
        "  local t = {i, tostring(i), {x = i}}\n"
        "  if i % 100 == 0 then keep[#keep + 1] = t end\n"
        "end\n"
        "collectgarbage()\n"
        "local s = 0\n"
        "for _, t in ipairs(keep) do s = s + t[3].x + #t[2] end\n"
        "return s\n";
    for (int round = 0; round < 3; ++round) {
        std::vector<std::pair<lua_State*, StateArena*>> states;
        for (int i = 0; i < 20; ++i) {
            StateArena* arena = OpenStateArena();
            ASSERT_NE(arena, nullptr);
            lua_State* L = NewArenaState(arena);
            ASSERT_NE(L, nullptr);
            luaL_openlibs(L);
            ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
            // 100 + 200 + ... + 20000, and the kept numbers' digits.
            EXPECT_EQ(lua_tonumber(L, -1), 2010000 + 9 * 3 + 90 * 4 + 101 * 5);
            states.emplace_back(L, arena);
        }
        for (size_t i = 0; i < states.size(); i += 2) {
            lua_close(states[i].first);
            CloseStateArena(states[i].second);
        }
        for (size_t i = 1; i < states.size(); i += 2) {
            lua_close(states[i].first);
            CloseStateArena(states[i].second);
        }
    }
}

}  // namespace
