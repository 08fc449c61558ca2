// The walk over tagged blocks (4 bytes tag, 64-bit little-endian size, the
// bytes) that every reader of the format shares: the loader's search, a
// channel's common block, a group file's channel blocks, and the value
// channel's own. Nothing here reads outside base[pos, end): a header is read
// only when it fits, and a block is given only when its size fits too.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace engine_blocks {

constexpr uint64_t kHeaderSize = 12;  // 4 bytes tag + 8 bytes size

// A tag as the word its four bytes make in memory, built in a register. A
// shorter text is padded with zero bytes (no byte after its terminating zero
// is read), a longer one gives its first four characters.
constexpr uint32_t TagWord(const char* tag) {
    constexpr bool kLittle = std::endian::native == std::endian::little;
    const auto at = [](uint8_t c, int i) { return uint32_t(c) << (kLittle ? 8 * i : 8 * (3 - i)); };
    uint32_t word = 0;
    // Unrolled: each byte is read only when those before it are not zero.
    if (const uint8_t c0 = uint8_t(tag[0])) {
        word = at(c0, 0);
        if (const uint8_t c1 = uint8_t(tag[1])) {
            word |= at(c1, 1);
            if (const uint8_t c2 = uint8_t(tag[2])) {
                word |= at(c2, 2);
                if (const uint8_t c3 = uint8_t(tag[3])) word |= at(c3, 3);
            }
        }
    }
    return word;
}

inline uint32_t TagAt(const uint8_t* header) {
    uint32_t word = 0;
    std::memcpy(&word, header, sizeof word);
    return word;
}

// A block's size, little-endian, from any alignment: one load on a
// little-endian machine.
inline uint64_t SizeAt(const uint8_t* header) {
    uint64_t size = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&size, header + 4, sizeof size);
    } else {
        for (int i = 0; i < 8; ++i) size |= uint64_t(header[4 + i]) << (8 * i);
    }
    return size;
}

struct Block {
    uint32_t tag = 0;
    uint64_t begin = 0;  // where its bytes start, from the walk's base
    uint64_t size = 0;
    uint64_t End() const { return begin + size; }
};

// The whole block whose header is at `pos` of base[0, end), when there is one.
inline bool BlockAt(const uint8_t* base, uint64_t pos, uint64_t end, Block& out) {
    // A position past the end (a caller's mistake) gives no block, so the
    // subtractions below cannot wrap.
    if (pos > end || end - pos < kHeaderSize) return false;
    const uint64_t size = SizeAt(base + pos);
    if (size > end - pos - kHeaderSize) return false;
    out = Block{TagAt(base + pos), pos + kHeaderSize, size};
    return true;
}

// Calls `visit(block)` for each whole block of base[pos, end) in order, until
// `visit` gives false or a block does not fit. Gives where the walk stopped:
// `end` after the last block, else the header of the block it stopped at.
template <class F>
uint64_t Walk(const uint8_t* base, uint64_t pos, uint64_t end, F&& visit) {
    Block block;
    while (BlockAt(base, pos, end, block)) {
        if (!visit(static_cast<const Block&>(block))) return pos;
        pos = block.End();
    }
    return pos;
}

}  // namespace engine_blocks
