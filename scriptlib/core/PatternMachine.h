// The pattern machine: runs a PatternProgram over a subject.
//
// It walks the items with an explicit stack of choice points (one for each
// repetition or optional item it has passed): when an item fails, the latest
// choice point takes its next alternative (one byte fewer for * and +, one
// more for -, none for ?), or is dropped. No C frame grows with the pattern
// or the subject.
//
// Depth: the interpreter's matcher nests one level for every capture open or
// close, position capture and repetition it passes on the way to the current
// item, and ends a match with "pattern too complex" where that nesting would
// pass kMaxPatternDepth levels. The machine keeps the same count (the choice
// stack is never deeper), so the bound falls at the same place.
//
// Time: every item tried and every choice taken is a step; every
// kPatternStepsPerCheck steps the machine calls the host's check, which may
// end the call with a Lua error.
//
// Everything here is plain data: a Lua error may leave any of these frames.
#pragma once

#include <cstddef>

#include "scriptlib/core/PatternProgram.h"
#include "scriptlib/core/StringPatterns.h"

struct PatternCapture {
    const char* start;
    ptrdiff_t length;  // bytes; for a position capture, unused
};

struct PatternMachine {
    lua_State* L;
    const char* subject;  // the whole subject (frontiers look before `start`)
    const char* end;
    const PatternProgram* program;
    PatternCheck check;   // called every kPatternStepsPerCheck steps, or none
    int stepsLeft;
    PatternCapture captures[kMaxPatternCaptures];
};

// Sets up `m` for a subject; pushes 0.
void StartPatternMachine(PatternMachine& m, lua_State* L, const char* subject, size_t length,
                         const PatternProgram* program, PatternCheck check);

// The end of a match that starts at `s`, or nullptr. Fills m.captures.
const char* MatchPatternAt(PatternMachine& m, const char* s);

// The first match that starts at `from` or after (only at `from` for an
// anchored program): its end, its start in *start; nullptr for none.
const char* SearchPattern(PatternMachine& m, const char* from, const char** start);
