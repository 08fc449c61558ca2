// The pattern machine: items run in a loop, failures go back to the latest
// choice point (PatternMachine.h).

#include "scriptlib/core/PatternMachine.h"

#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace {

// A repetition or optional item passed on the way to the current item. The
// item at `pc` says which alternative comes next.
struct Choice {
    const char* fewest;  // * and +: the shortest run still to try
    const char* at;      // the position the items after it run from now
    uint32_t pc;
    int depth;           // the nesting before the item
};

inline bool Tests(const PatternItem& item, const PatternSet* sets, unsigned char c) {
    switch (item.op) {
        case PatternOp::Byte: return c == item.a;
        case PatternOp::Any: return true;
        default: return sets[item.arg].Has(c);
    }
}

// How many bytes from `s` on pass the item's test.
inline size_t Span(const PatternItem& item, const PatternSet* sets, const char* s, const char* end) {
    const char* t = s;
    switch (item.op) {
        case PatternOp::Any: return size_t(end - s);
        case PatternOp::Byte:
            while (t < end && static_cast<unsigned char>(*t) == item.a) ++t;
            break;
        default: {
            const PatternSet& set = sets[item.arg];
            while (t < end && set.Has(static_cast<unsigned char>(*t))) ++t;
            break;
        }
    }
    return size_t(t - s);
}

// The byte the item after `pc` must start with, or -1 when there is none.
inline int NextByte(const PatternItem* items, uint32_t pc, const char* pool) {
    const PatternItem& next = items[pc + 1];
    if (next.op == PatternOp::Byte && next.repeat == PatternRepeat::Once) return next.a;
    if (next.op == PatternOp::Run) return static_cast<unsigned char>(pool[next.arg]);
    return -1;
}

void RaiseTooComplex(lua_State* L) { luaL_error(L, "pattern too complex"); }

}  // namespace

void StartPatternMachine(PatternMachine& m, lua_State* L, const char* subject, size_t length,
                         const PatternProgram* program, PatternCheck check) {
    m.L = L;
    m.subject = subject;
    m.end = subject + length;
    m.program = program;
    m.check = check;
    m.stepsLeft = kPatternStepsPerCheck;
}

const char* MatchPatternAt(PatternMachine& m, const char* s) {
    const PatternProgram& program = *m.program;
    const PatternItem* items = program.Items();
    const PatternSet* sets = program.Sets();
    const char* pool = program.Pool();
    const char* const end = m.end;
    Choice choices[kMaxPatternDepth];
    int top = 0;
    int depth = 1;
    uint32_t pc = 0;
    // Counts `steps` steps of work; every kPatternStepsPerCheck of them the
    // host's check runs. A scan over n bytes counts n steps, so that a match
    // whose time goes into long scans (%b, runs of * and +, back references)
    // is checked as often as one that backtracks. The count stays in a local
    // while the match runs: a store to the machine for every item costs.
    int stepsLeft = m.stepsLeft;
    auto charge = [&](ptrdiff_t steps) {
        stepsLeft -= int(steps < kPatternStepsPerCheck ? steps : kPatternStepsPerCheck);
        if (stepsLeft > 0) return;
        stepsLeft = kPatternStepsPerCheck;
        if (m.check) m.check(m.L);
    };
    // Passing an item that the interpreter's matcher would nest for.
    auto enter = [&]() {
        if (depth >= kMaxPatternDepth) RaiseTooComplex(m.L);
        ++depth;
    };
    for (;;) {
        charge(1);
        const PatternItem& item = items[pc];
        bool ok = true;
        // The commonest item, a byte of a set (a class) taken once or
        // greedily, by a shorter way than the dispatch below: the same
        // steps, depth and choice points.
        if (item.op == PatternOp::Set && item.repeat != PatternRepeat::Lazy &&
            item.repeat != PatternRepeat::Optional) {
            const PatternSet& set = sets[item.arg];
            const bool here = s < end && set.Has(static_cast<unsigned char>(*s));
            if (item.repeat == PatternRepeat::Once || (item.repeat == PatternRepeat::GreedyOne && !here)) {
                if (!here) goto backtrack;
                ++s;
                ++pc;
                continue;
            }
            enter();
            const char* const fewest = s + (item.repeat == PatternRepeat::GreedyOne);
            const char* t = fewest;
            while (t < end && set.Has(static_cast<unsigned char>(*t))) ++t;
            charge(t - fewest);
            choices[top++] = Choice{fewest, t, pc, depth - 1};
            s = t;
            ++pc;
            continue;
        }
        switch (item.op) {
            case PatternOp::Byte:
            case PatternOp::Any:
            case PatternOp::Set: {
                const bool here = s < end && Tests(item, sets, static_cast<unsigned char>(*s));
                switch (item.repeat) {
                    case PatternRepeat::Once:
                        ok = here;
                        s += here;
                        break;
                    case PatternRepeat::Optional:
                        if (here) {
                            enter();
                            choices[top++] = Choice{s, s, pc, depth - 1};
                            ++s;
                        }
                        break;
                    case PatternRepeat::Greedy: {
                        enter();
                        const char* fewest = s;
                        s += Span(item, sets, s, end);
                        charge(s - fewest);
                        choices[top++] = Choice{fewest, s, pc, depth - 1};
                        break;
                    }
                    case PatternRepeat::GreedyOne: {
                        if (!here) {
                            ok = false;
                            break;
                        }
                        enter();
                        const char* fewest = s + 1;
                        s = fewest + Span(item, sets, fewest, end);
                        charge(s - fewest);
                        choices[top++] = Choice{fewest, s, pc, depth - 1};
                        break;
                    }
                    case PatternRepeat::Lazy:
                        enter();
                        choices[top++] = Choice{s, s, pc, depth - 1};
                        break;
                }
                break;
            }
            case PatternOp::Run:
                ok = size_t(end - s) >= item.length && std::memcmp(s, pool + item.arg, item.length) == 0;
                charge(item.length);
                if (ok) s += item.length;
                break;
            case PatternOp::OpenCapture:
                m.captures[item.arg] = PatternCapture{s, -1};
                enter();
                break;
            case PatternOp::PositionCapture:
                m.captures[item.arg] = PatternCapture{s, 0};
                enter();
                break;
            case PatternOp::CloseCapture: {
                PatternCapture& capture = m.captures[item.arg];
                capture.length = s - capture.start;
                enter();
                break;
            }
            case PatternOp::Balance: {
                ok = false;
                if (s < end && static_cast<unsigned char>(*s) == item.a) {
                    const char* const from = s;
                    int open = 1;
                    const char* t = s + 1;
                    for (; t < end; ++t) {
                        const unsigned char c = static_cast<unsigned char>(*t);
                        if (c == item.b) {
                            if (--open == 0) {
                                s = t + 1;
                                ok = true;
                                break;
                            }
                        } else if (c == item.a) {
                            ++open;
                        }
                    }
                    charge(t - from);
                }
                break;
            }
            case PatternOp::Frontier: {
                const PatternSet& set = sets[item.arg];
                const unsigned char before = s > m.subject ? static_cast<unsigned char>(s[-1]) : 0;
                const unsigned char here = s < end ? static_cast<unsigned char>(*s) : 0;
                ok = !set.Has(before) && set.Has(here);
                break;
            }
            case PatternOp::BackReference: {
                const PatternCapture& capture = m.captures[item.arg];
                const size_t length = size_t(capture.length);
                ok = size_t(end - s) >= length && std::memcmp(capture.start, s, length) == 0;
                charge(ptrdiff_t(length));
                if (ok) s += length;
                break;
            }
            case PatternOp::EndAnchor: ok = s == end; break;
            case PatternOp::Fail: ok = false; break;
            case PatternOp::Raise: luaL_error(m.L, "%s", PatternErrorText(PatternError(item.arg))); break;
            case PatternOp::Succeed:
                m.stepsLeft = stepsLeft;
                return s;
        }
        if (ok) {
            ++pc;
            continue;
        }
    backtrack:
        // Back to the latest choice point that has an alternative left.
        for (;;) {
            if (top == 0) {
                m.stepsLeft = stepsLeft;
                return nullptr;
            }
            charge(1);
            Choice& choice = choices[top - 1];
            const PatternItem& chosen = items[choice.pc];
            if (chosen.repeat == PatternRepeat::Optional) {
                s = choice.at;
                depth = choice.depth;
                pc = choice.pc + 1;
                --top;
                break;
            }
            if (chosen.repeat == PatternRepeat::Lazy) {
                if (choice.at < end && Tests(chosen, sets, static_cast<unsigned char>(*choice.at))) {
                    s = ++choice.at;
                    depth = choice.depth + 1;
                    pc = choice.pc + 1;
                    break;
                }
                --top;
                continue;
            }
            // * and +: one byte fewer; where the next item needs a byte that
            // is not there, fewer still.
            const int next = NextByte(items, choice.pc, pool);
            const char* at = choice.at;
            if (at > choice.fewest) {
                --at;
                if (next >= 0)
                    while (at > choice.fewest && static_cast<unsigned char>(*at) != next) --at;
                charge(choice.at - at);
            }
            if (at == choice.at || (next >= 0 && (at == end || static_cast<unsigned char>(*at) != next))) {
                --top;
                continue;
            }
            choice.at = at;
            s = at;
            depth = choice.depth + 1;
            pc = choice.pc + 1;
            break;
        }
    }
}

const char* SearchPattern(PatternMachine& m, const char* from, const char** start) {
    const PatternProgram& program = *m.program;
    const char* const end = m.end;
    const PatternSet* firstSet = program.firstSet >= 0 ? &program.Sets()[program.firstSet] : nullptr;
    for (const char* s = from;; ++s) {
        if (!program.anchored) {
            // Only where the first item can take its byte.
            if (program.firstByte >= 0) {
                s = static_cast<const char*>(std::memchr(s, program.firstByte, size_t(end - s)));
                if (!s) return nullptr;
            } else if (firstSet) {
                while (s < end && !firstSet->Has(static_cast<unsigned char>(*s))) ++s;
                if (s == end) return nullptr;
            }
        }
        if (const char* matched = MatchPatternAt(m, s)) {
            *start = s;
            return matched;
        }
        if (program.anchored || s >= end) return nullptr;
    }
}
