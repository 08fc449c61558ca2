// The pattern compiler: a pattern's text read into a PatternProgram.
//
// It runs twice over the same text: once to count (no block), once to write.
// Both runs take the same steps, so the count is the size the writing needs.

#include "scriptlib/core/PatternProgram.h"

#include <cctype>
#include <cstring>

#include "scriptlib/core/LuaBackend.h"

namespace {

constexpr char kEscape = '%';

// Whether `c` is in the class named by `letter` (a, d, s, ... and their
// upper-case complements); false with `known` false for a letter that names
// no class, which then stands for itself.
bool InClass(unsigned char letter, unsigned char c, bool* known) {
    bool in = false;
    *known = true;
    switch (std::tolower(letter)) {
        case 'a': in = std::isalpha(c); break;
        case 'c': in = std::iscntrl(c); break;
        case 'd': in = std::isdigit(c); break;
        case 'l': in = std::islower(c); break;
        case 'p': in = std::ispunct(c); break;
        case 's': in = std::isspace(c); break;
        case 'u': in = std::isupper(c); break;
        case 'w': in = std::isalnum(c); break;
        case 'x': in = std::isxdigit(c); break;
        case 'z': in = c == 0; break;
        case 'g':
            // LuaJIT has the printable-non-space class; Lua 5.1 reads %g as "g".
            if (!kLuaJit) {
                *known = false;
                return false;
            }
            in = std::isgraph(c);
            break;
        default: *known = false; return false;
    }
    return std::isupper(letter) ? !in : in;
}

bool NamesClass(unsigned char letter) {
    bool known = false;
    InClass(letter, 0, &known);
    return known;
}

void AddByte(PatternSet& set, unsigned char c) { set.flags[c] = 1; }

// Fills `set` from a set's body (the bytes between "[" or "[^" and "]").
// body[length] is the closing "]": a "%" that ends the body (the end of a
// range such as "a-%" takes the "%" that escaped the next one) escapes that
// "]", so the set holds "]" too, as the interpreter's own sets do.
void FillSet(PatternSet& set, const char* body, size_t length, bool negated) {
    std::memset(&set, 0, sizeof set);
    size_t i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(body[i]);
        if (c == kEscape) {
            const unsigned char letter = static_cast<unsigned char>(body[i + 1]);
            if (NamesClass(letter)) {
                bool known = false;
                for (int x = 0; x < 256; ++x)
                    if (InClass(letter, static_cast<unsigned char>(x), &known)) AddByte(set, static_cast<unsigned char>(x));
            } else {
                AddByte(set, letter);
            }
            i += 2;
        } else if (i + 2 < length && body[i + 1] == '-') {
            // A range needs a byte after the '-' inside the body.
            const unsigned char last = static_cast<unsigned char>(body[i + 2]);
            for (int x = c; x <= last; ++x) AddByte(set, static_cast<unsigned char>(x));
            i += 3;
        } else {
            AddByte(set, c);
            i += 1;
        }
    }
    if (negated)
        for (uint8_t& flag : set.flags) flag ^= 1;
}

class Compiler {
public:
    Compiler(const char* text, size_t length, PatternAnchoring anchoring, PatternProgram* program)
        : text_(text), length_(length), anchoring_(anchoring), program_(program) {}

    // Counts (no program) or writes the whole program.
    void Run() {
        size_t at = 0;
        if (anchoring_ == PatternAnchoring::Leading && length_ > 0 && text_[0] == '^') {
            anchored_ = true;
            at = 1;
        }
        while (at < length_ && !raised_) at = ReadPiece(at);
        if (!raised_) Emit(PatternOp::Succeed, PatternRepeat::Once, 0, 0, 0);
        if (program_) Finish();
    }

    void Measure(uint32_t* items, uint32_t* sets, uint32_t* pool) const {
        *items = items_;
        *sets = sets_;
        *pool = pool_;
    }

private:
    // Reads the piece at `at`; gives where the next one starts.
    size_t ReadPiece(size_t at) {
        const char c = text_[at];
        if (c == '(') {
            const bool position = at + 1 < length_ && text_[at + 1] == ')';
            if (level_ >= kMaxPatternCaptures) return Raise(PatternError::TooManyCaptures);
            if (position) {
                positionMask_ |= 1u << level_;
                Emit(PatternOp::PositionCapture, PatternRepeat::Once, 0, 0, level_++);
                return at + 2;
            }
            openMask_ |= 1u << level_;
            Emit(PatternOp::OpenCapture, PatternRepeat::Once, 0, 0, level_++);
            return at + 1;
        }
        if (c == ')') {
            int open = level_ - 1;
            while (open >= 0 && !(openMask_ & (1u << open))) --open;
            if (open < 0) return Raise(PatternError::InvalidPatternCapture);
            openMask_ &= ~(1u << open);
            Emit(PatternOp::CloseCapture, PatternRepeat::Once, 0, 0, uint32_t(open));
            return at + 1;
        }
        if (c == '$' && at + 1 == length_) {
            Emit(PatternOp::EndAnchor, PatternRepeat::Once, 0, 0, 0);
            return at + 1;
        }
        if (c == kEscape && at + 1 < length_) {
            const char next = text_[at + 1];
            if (next == 'b') {
                if (at + 3 >= length_) return Raise(PatternError::Unbalanced);
                Emit(PatternOp::Balance, PatternRepeat::Once, uint8_t(text_[at + 2]), uint8_t(text_[at + 3]), 0);
                return at + 4;
            }
            if (next == 'f') {
                const size_t open = at + 2;
                if (open >= length_ || text_[open] != '[') return Raise(PatternError::MissingBracketAfterFrontier);
                const size_t after = SetEnd(open);
                if (after == 0) return Raise(PatternError::MissingBracket);
                Emit(PatternOp::Frontier, PatternRepeat::Once, 0, 0, AddSet(open, after));
                return after;
            }
            if (next >= '0' && next <= '9') {
                const int index = next - '1';
                if (index < 0 || index >= level_ || (openMask_ & (1u << index)))
                    return Raise(PatternError::InvalidCaptureIndex);
                if (positionMask_ & (1u << index)) Emit(PatternOp::Fail, PatternRepeat::Once, 0, 0, 0);
                else Emit(PatternOp::BackReference, PatternRepeat::Once, 0, 0, uint32_t(index));
                return at + 2;
            }
        }
        return ReadSingle(at);
    }

    // A single-character test and the repetition after it.
    size_t ReadSingle(size_t at) {
        PatternOp op = PatternOp::Byte;
        uint8_t byte = 0;
        uint32_t set = 0;
        size_t after = at + 1;
        const char c = text_[at];
        if (c == '.') {
            op = PatternOp::Any;
        } else if (c == kEscape) {
            if (at + 1 >= length_) return Raise(PatternError::EndsWithPercent);
            const unsigned char letter = static_cast<unsigned char>(text_[at + 1]);
            after = at + 2;
            if (NamesClass(letter)) {
                op = PatternOp::Set;
                set = AddSet(at, after);
            } else {
                byte = letter;
            }
        } else if (c == '[') {
            after = SetEnd(at);
            if (after == 0) return Raise(PatternError::MissingBracket);
            op = PatternOp::Set;
            set = AddSet(at, after);
        } else {
            byte = static_cast<uint8_t>(c);
        }
        PatternRepeat repeat = PatternRepeat::Once;
        if (after < length_) {
            switch (text_[after]) {
                case '*': repeat = PatternRepeat::Greedy; break;
                case '+': repeat = PatternRepeat::GreedyOne; break;
                case '-': repeat = PatternRepeat::Lazy; break;
                case '?': repeat = PatternRepeat::Optional; break;
                default: break;
            }
            if (repeat != PatternRepeat::Once) ++after;
        }
        if (op == PatternOp::Byte && repeat == PatternRepeat::Once) AddPlainByte(byte);
        else Emit(op, repeat, byte, 0, set);
        return after;
    }

    // The position after the ']' that closes the set opening at `open`, or 0
    // when the pattern ends first. The first byte of the body (after "^")
    // is part of it even when it is ']'; "%x" is one unit.
    size_t SetEnd(size_t open) const {
        size_t at = open + 1;
        if (at < length_ && text_[at] == '^') ++at;
        for (;;) {
            if (at >= length_) return 0;
            const char c = text_[at++];
            if (c == kEscape) {
                if (at >= length_) return 0;
                ++at;
            }
            if (at < length_ && text_[at] == ']') return at + 1;
        }
    }

    // A set for the piece [from, to): "%x", "[...]" or the "[...]" of %f.
    // Every "%x" of one letter shares its set.
    uint32_t AddSet(size_t from, size_t to) {
        const bool isClass = text_[from] == kEscape;
        const unsigned char letter = static_cast<unsigned char>(text_[from + 1]);
        if (isClass && classSets_[letter] != 0) return classSets_[letter] - 1;
        const uint32_t index = sets_++;
        if (isClass) classSets_[letter] = index + 1;
        if (!program_) return index;
        PatternSet& set = const_cast<PatternSet*>(program_->Sets())[index];
        if (isClass) {
            FillSet(set, text_ + from, 2, false);
            return index;
        }
        size_t body = from + 1;
        const bool negated = text_[body] == '^';
        if (negated) ++body;
        FillSet(set, text_ + body, to - 1 - body, negated);
        return index;
    }

    // A plain byte joins the run of plain bytes right before it; every plain
    // byte has its place in the pool.
    void AddPlainByte(uint8_t byte) {
        if (!lastIsPlain_) {
            Emit(PatternOp::Run, PatternRepeat::Once, byte, 0, pool_);
            lastIsPlain_ = true;
        }
        if (program_) {
            MutablePool()[pool_] = char(byte);
            ++MutableItems()[items_ - 1].length;
        }
        ++pool_;
    }

    void Emit(PatternOp op, PatternRepeat repeat, uint8_t a, uint8_t b, uint32_t arg) {
        lastIsPlain_ = false;
        if (program_) MutableItems()[items_] = PatternItem{op, repeat, a, b, arg, 0};
        ++items_;
    }

    size_t Raise(PatternError error) {
        Emit(PatternOp::Raise, PatternRepeat::Once, 0, 0, uint32_t(error));
        raised_ = true;
        return length_;
    }

    void Finish() {
        PatternProgram& p = *program_;
        p.anchored = anchored_;
        p.captureCount = uint8_t(level_);
        p.positionMask = positionMask_;
        p.unfinishedMask = openMask_;
        // A run of one byte is tested as a byte.
        for (uint32_t i = 0; i < p.itemCount; ++i) {
            PatternItem& item = MutableItems()[i];
            if (item.op == PatternOp::Run && item.length == 1) item.op = PatternOp::Byte;
        }
        p.firstByte = -1;
        p.firstSet = -1;
        // Captures opened before the first test record where the match
        // starts, and take no byte: the test after them decides where a
        // match can start.
        uint32_t firstTest = 0;
        while (p.Items()[firstTest].op == PatternOp::OpenCapture ||
               p.Items()[firstTest].op == PatternOp::PositionCapture)
            ++firstTest;
        const PatternItem& first = p.Items()[firstTest];
        const bool consumes = first.repeat == PatternRepeat::Once || first.repeat == PatternRepeat::GreedyOne;
        if (consumes && first.op == PatternOp::Byte) p.firstByte = first.a;
        if (consumes && first.op == PatternOp::Run) p.firstByte = static_cast<unsigned char>(p.Pool()[first.arg]);
        if (consumes && first.op == PatternOp::Set) p.firstSet = int32_t(first.arg);
    }

    PatternItem* MutableItems() { return const_cast<PatternItem*>(program_->Items()); }
    char* MutablePool() { return const_cast<char*>(program_->Pool()); }

    const char* text_;
    size_t length_;
    PatternAnchoring anchoring_;
    PatternProgram* program_;
    uint32_t items_ = 0, sets_ = 0, pool_ = 0;
    uint32_t classSets_[256] = {};  // set index + 1 of a class letter, 0 for none yet
    int level_ = 0;
    uint32_t openMask_ = 0, positionMask_ = 0;
    bool anchored_ = false, raised_ = false, lastIsPlain_ = false;
};

}  // namespace

const char* PatternErrorText(PatternError error) {
    switch (error) {
        case PatternError::EndsWithPercent: return "malformed pattern (ends with '%')";
        case PatternError::MissingBracket: return "malformed pattern (missing ']')";
        case PatternError::MissingBracketAfterFrontier: return "missing '[' after '%f' in pattern";
        case PatternError::Unbalanced: return "unbalanced pattern";
        case PatternError::InvalidCaptureIndex: return "invalid capture index";
        case PatternError::InvalidPatternCapture: return "invalid pattern capture";
        case PatternError::TooManyCaptures: return "too many captures";
    }
    return "malformed pattern";
}

bool PatternTakesAByteFirst(const char* pattern, size_t length) {
    size_t at = 0;
    int opened = 0;
    for (; at < length && pattern[at] == '('; ++opened) {
        // One capture more than a pattern may have is an error.
        if (opened == kMaxPatternCaptures) return false;
        at += at + 1 < length && pattern[at + 1] == ')' ? 2 : 1;
    }
    if (at >= length) return false;
    const char c = pattern[at];
    size_t after = at + 1;
    if (c == kEscape) {
        // %b and %f are no single-character tests, %0-%9 may match
        // nothing, and a '%' at the end is an error.
        if (after >= length) return false;
        const char letter = pattern[after];
        if (letter == 0 || letter == 'b' || letter == 'f' || (letter >= '0' && letter <= '9')) return false;
        after += 1;
    } else {
        switch (c) {
            // A zero byte ends the pattern; the others open or close other
            // pieces, or stand for themselves only in some places.
            case 0: case '^': case '$': case '*': case '+': case '?': case '(': case '[': case ')': case '-':
                return false;
            default: break;
        }
    }
    if (after >= length) return true;
    const char repeat = pattern[after];
    return repeat != '*' && repeat != '-' && repeat != '?';
}

size_t PatternProgramSize(const char* pattern, size_t length, PatternAnchoring anchoring) {
    Compiler counter(pattern, length, anchoring, nullptr);
    counter.Run();
    uint32_t items = 0, sets = 0, pool = 0;
    counter.Measure(&items, &sets, &pool);
    return sizeof(PatternProgram) + items * sizeof(PatternItem) + sets * sizeof(PatternSet) + pool + length;
}

const PatternProgram* CompilePattern(const char* pattern, size_t length, PatternAnchoring anchoring, void* block) {
    // The counts first, so that the parts' places are known.
    Compiler counter(pattern, length, anchoring, nullptr);
    counter.Run();
    auto* program = static_cast<PatternProgram*>(block);
    std::memset(program, 0, sizeof *program);
    counter.Measure(&program->itemCount, &program->setCount, &program->poolBytes);
    program->magic = kPatternProgramMagic;
    program->anchoring = anchoring;
    program->textLength = uint32_t(length);
    program->size = uint32_t(sizeof(PatternProgram) + program->itemCount * sizeof(PatternItem) +
                             program->setCount * sizeof(PatternSet) + program->poolBytes + length);
    Compiler writer(pattern, length, anchoring, program);
    writer.Run();
    std::memcpy(const_cast<char*>(program->Text()), pattern, length);
    return program;
}
