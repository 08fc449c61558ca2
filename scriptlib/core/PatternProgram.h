// A Lua pattern compiled into a flat program of items, the form the pattern
// machine (PatternMachine.h) runs.
//
// A pattern is read once, from left to right, into items: a single-character
// test (a byte, any byte, or a set of 256 flags that also stands for the classes
// %a, %d, ...) with its repetition (none, *, +, - or ?), a run of plain bytes,
// capture opens and closes, position captures, %b, %f, back references and the
// end anchor. A pattern has no alternation, so what is known about captures at
// an item (how many are open, which are closed) is the same on every path that
// reaches it: errors that depend on it ("invalid capture index", "invalid
// pattern capture", "too many captures") are found here, and so are malformed
// pieces ("missing ']'", ...). Such an error becomes a Raise item where the
// piece stood, and nothing after it is compiled: the error is raised only when
// a match reaches that point, as the interpreter's own matcher does.
//
// The program is plain data in one block (header, items, sets, bytes), so it
// can live in Lua-owned memory and be copied or dropped without clean-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Captures a pattern may have, as the interpreter allows.
inline constexpr int kMaxPatternCaptures = 32;

enum class PatternOp : uint8_t {
    Byte,             // the byte `a`
    Any,              // any byte
    Set,              // a byte of set `arg`
    Run,              // the `length` bytes at `arg` of the byte pool
    OpenCapture,      // capture `arg` starts here
    PositionCapture,  // capture `arg` is this position
    CloseCapture,     // capture `arg` ends here
    Balance,          // %b: `a` ... `b`, nested
    Frontier,         // %f: the byte before is not in set `arg`, this one is
    BackReference,    // the text of capture `arg` again
    EndAnchor,        // the end of the subject
    Fail,             // never matches (a back reference to a position)
    Raise,            // raises PatternError `arg`
    Succeed,          // the whole pattern matched
};

// How often a single-character test repeats.
enum class PatternRepeat : uint8_t {
    Once,
    Greedy,      // *: as many as can, then fewer
    GreedyOne,   // +: the same, at least one
    Lazy,        // -: as few as can, then more
    Optional,    // ?: one if it can, then none
};

enum class PatternError : uint8_t {
    EndsWithPercent,
    MissingBracket,
    MissingBracketAfterFrontier,
    Unbalanced,
    InvalidCaptureIndex,
    InvalidPatternCapture,
    TooManyCaptures,
};

// The interpreter's text for each error.
const char* PatternErrorText(PatternError error);

struct PatternItem {
    PatternOp op;
    PatternRepeat repeat;
    uint8_t a;
    uint8_t b;
    uint32_t arg;
    uint32_t length;
};

// One flag (0 or 1) per byte: a load per test, where bits would take a
// shift by a variable count as well, in the matcher's inner loops.
struct PatternSet {
    uint8_t flags[256];
    bool Has(unsigned char c) const { return flags[c] != 0; }
};

// What a program's header starts with.
inline constexpr uint32_t kPatternProgramMagic = 0x50617452;

// What a pattern's text is read as: find, match and gsub take a leading '^'
// as an anchor, gmatch as a plain byte.
enum class PatternAnchoring : uint8_t { Leading, None };

struct PatternProgram {
    uint32_t magic;          // kPatternProgramMagic
    PatternAnchoring anchoring;
    uint32_t textLength;     // the pattern's text, kept after the pool
    uint32_t itemCount;
    uint32_t setCount;
    uint32_t poolBytes;
    uint32_t size;           // bytes of the whole block
    bool anchored;           // began with '^' where that anchors
    uint8_t captureCount;    // captures a successful match has
    uint32_t positionMask;   // which of them are positions
    uint32_t unfinishedMask; // which of them are still open at the end
    // Where a match can start, when the first item must consume one byte:
    // that byte (firstByte >= 0) or a byte of set firstSet (>= 0); -1 for
    // any position.
    int32_t firstByte;
    int32_t firstSet;

    const PatternItem* Items() const { return reinterpret_cast<const PatternItem*>(this + 1); }
    const PatternSet* Sets() const { return reinterpret_cast<const PatternSet*>(Items() + itemCount); }
    const char* Pool() const { return reinterpret_cast<const char*>(Sets() + setCount); }
    const char* Text() const { return Pool() + poolBytes; }

    // Whether this block of `bytes` bytes is the whole program of the
    // pattern `pattern` (`length` bytes, read up to its first zero byte) read
    // as `how`: what a cached program is checked with before every use. The
    // kept text has no zero byte, so the pattern is read to exactly its end
    // when the byte after it is a zero or the pattern's end.
    bool IsProgramOf(size_t bytes, const char* pattern, size_t length, PatternAnchoring how) const {
        // Only CompilePattern writes the magic, with the block's size: a
        // block that has both has consistent parts.
        if (!(bytes >= sizeof(PatternProgram) && magic == kPatternProgramMagic && size == bytes && anchoring == how &&
              textLength <= length && (textLength == length || pattern[textLength] == 0)))
            return false;
        // Patterns are short: eight bytes at a time cost less than a call.
        const char* text = Text();
        uint32_t i = 0;
        for (; i + 8 <= textLength; i += 8) {
            uint64_t kept, given;
            std::memcpy(&kept, text + i, 8);
            std::memcpy(&given, pattern + i, 8);
            if (kept != given) return false;
        }
        for (; i < textLength; ++i)
            if (text[i] != pattern[i]) return false;
        return true;
    }
};

// The bytes of the program of `pattern` (its first `length` bytes).
size_t PatternProgramSize(const char* pattern, size_t length, PatternAnchoring anchoring);

// Whether every match of `pattern` (its `length` bytes, read up to its first
// zero byte, with no anchor, as gmatch reads it) takes a byte where it
// starts: after the captures it may open, its first piece is a
// single-character test taken once or with '+', and nothing before it is an
// error. Where it gives true, no match starts at the end of a subject; false
// where it cannot tell.
bool PatternTakesAByteFirst(const char* pattern, size_t length);

// Compiles `pattern` into `block`, which holds PatternProgramSize bytes and
// is aligned for PatternProgram. Never fails: errors become Raise items. The
// program keeps a copy of the text.
const PatternProgram* CompilePattern(const char* pattern, size_t length, PatternAnchoring anchoring, void* block);
