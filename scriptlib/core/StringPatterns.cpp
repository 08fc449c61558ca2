// The pattern functions of `string`: arguments, the cache of compiled
// programs, and results. Patterns are compiled by PatternProgram and run by
// PatternMachine.
//
// Results and errors are those of the interpreter's own functions on the
// backend in use, quirks included: a pattern ends at its first zero byte; '^'
// anchors only for find, match and gsub; "%" at the end of a replacement
// adds a zero byte; find takes the plain search for a pattern without
// special characters (under Lua 5.1 those before the first zero byte only);
// `init` and gsub's count are made integers as the backend makes them.
//
// The cache: find, match and gsub share one table, gmatch another (a '^'
// reads differently), each an upvalue, keyed by the pattern string, holding
// program blocks (full userdata); gmatch also keeps the pattern of its call
// before and that call's block, and a gmatch iterator keeps its pattern's
// block in an upvalue of its own. A call keeps the block it runs on its
// stack or in an upvalue of its own, and reads the program before it makes
// any value, so no replacement, finaliser or clearing of the table frees it
// meanwhile. A block is run only after checking that it is the program of
// that pattern (size, header, a copy of the text), so whatever a script puts
// in the table or an upvalue (debug.setupvalue) costs a compile, never a
// crash. gmatch hands its iterator a block unchecked, which the iterator
// checks at every call. The table holds at most kCachedPrograms blocks, then
// starts again empty; patterns longer than kCachedPatternBytes are compiled
// for each call (of gmatch: for each gmatch).
//
// Everything here is plain data: a Lua error (luaL_error) may leave any of
// these frames.

#include "scriptlib/core/StringPatterns.h"

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "scriptlib/core/BuiltinKinds.h"
#include "scriptlib/core/LuaBackend.h"
#include "scriptlib/core/PatternMachine.h"
#include "scriptlib/core/PatternProgram.h"

namespace {

PatternCheck patternCheck = nullptr;

constexpr int kCachedPrograms = 32;
constexpr size_t kCachedPatternBytes = 256;
// The cache table's own entry: how many blocks it holds.
constexpr int kCacheCountKey = 1;

// The bytes that make find run the matcher: ^ $ * + ? . ( [ % -
struct SpecialBytes {
    bool is[256] = {};
    constexpr SpecialBytes() {
        for (const char* c = "^$*+?.([%-"; *c; ++c) is[static_cast<unsigned char>(*c)] = true;
    }
};
constexpr SpecialBytes kSpecials;

// gmatch's upvalues: its cache, and the pattern of the call before with
// the block it took.
constexpr int kGmatchCache = 1;
constexpr int kGmatchLastPattern = 2;
constexpr int kGmatchLastProgram = 3;

// The iterator's upvalues.
constexpr int kIteratorSubject = 1;
constexpr int kIteratorPattern = 2;
constexpr int kIteratorPosition = 3;
constexpr int kIteratorProgram = 4;

// Empties the cache table at `cache`; pushes 0.
void ClearCache(lua_State* L, int cache) {
    /* stack: key -> key, value -> key -> (next key) */
    lua_pushnil(L);
    while (lua_next(L, cache) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_pushnil(L);
        lua_rawset(L, cache);
    }
}

// The pattern as the matcher reads it: up to its first zero byte.
size_t MatcherLength(const char* pattern, size_t length) {
    const void* zero = std::memchr(pattern, 0, length);
    return zero ? size_t(static_cast<const char*>(zero) - pattern) : length;
}

// Compiles the pattern string `pattern` at `patternIndex` (its
// `patternLength` bytes, read up to the first zero byte) and, when
// `cacheable`, keeps its program in the cache table at `cache`. Pushes 1: the
// program's block, which keeps it alive.
const PatternProgram* PushNewProgram(lua_State* L, int patternIndex, const char* pattern, size_t patternLength,
                                     int cache, bool cacheable, PatternAnchoring anchoring) {
    const size_t length = MatcherLength(pattern, patternLength);
    void* block = lua_newuserdata(L, PatternProgramSize(pattern, length, anchoring));
    const PatternProgram* program = CompilePattern(pattern, length, anchoring, block);
    if (cacheable) {
        /* stack: block -> block, count -> block (count is a number, or restarts) */
        lua_rawgeti(L, cache, kCacheCountKey);
        lua_Number count = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0;
        lua_pop(L, 1);
        if (!(count >= 0 && count < kCachedPrograms)) {
            ClearCache(L, cache);
            count = 0;
        }
        lua_pushnumber(L, count + 1);
        lua_rawseti(L, cache, kCacheCountKey);
        /* stack: block -> block, pattern, block -> block */
        lua_pushvalue(L, patternIndex);
        lua_pushvalue(L, -2);
        lua_rawset(L, cache);
    }
    return program;
}

bool Cacheable(lua_State* L, int cache, size_t patternLength) {
    return patternLength <= kCachedPatternBytes && lua_type(L, cache) == LUA_TTABLE;
}

// The program of the pattern string `pattern` at `patternIndex` (as for
// PushNewProgram), from the cache table at `cache` when that is a table and
// holds it, else compiled (and kept there). Pushes 1: the program's block.
const PatternProgram* PushProgram(lua_State* L, int patternIndex, const char* pattern, size_t patternLength,
                                  int cache, PatternAnchoring anchoring) {
    const bool cacheable = Cacheable(L, cache, patternLength);
    if (cacheable) {
        /* stack: pattern -> block */
        lua_pushvalue(L, patternIndex);
        lua_rawget(L, cache);
        // nullptr for what is not a userdata; a light userdata has no length.
        if (const auto* held = static_cast<const PatternProgram*>(lua_touserdata(L, -1))) {
            if (held->IsProgramOf(lua_objlen(L, -1), pattern, patternLength, anchoring)) return held;
        }
        lua_pop(L, 1);
    }
    return PushNewProgram(L, patternIndex, pattern, patternLength, cache, cacheable, anchoring);
}

// Whether find must run the matcher: Lua 5.1 looks for a special character
// before the first zero byte, LuaJIT over the whole pattern.
bool HasSpecials(const char* pattern, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(pattern);
    if (!kLuaJit) {
        // Lua's strings end with a zero byte.
        for (; *bytes; ++bytes)
            if (kSpecials.is[*bytes]) return true;
        return false;
    }
    for (size_t i = 0; i < length; ++i)
        if (kSpecials.is[bytes[i]]) return true;
    return false;
}

// Where `needle` first occurs in `haystack`, or nullptr. Short searches
// go by the needle's first byte; after a few false starts the rest goes to
// memmem, whose time stays linear in the lengths.
const char* PlainFind(const char* haystack, size_t length, const char* needle, size_t needleLength) {
    if (needleLength == 0) return haystack;
    if (needleLength > length) return nullptr;
    const char* const last = haystack + (length - needleLength);
    const char* s = haystack;
    for (int falseStarts = 0; falseStarts < 16; ++falseStarts) {
        s = static_cast<const char*>(std::memchr(s, needle[0], size_t(last - s) + 1));
        if (!s) return nullptr;
        if (std::memcmp(s + 1, needle + 1, needleLength - 1) == 0) return s;
        if (++s > last) return nullptr;
    }
    return static_cast<const char*>(memmem(s, size_t(last - s) + needleLength, needle, needleLength));
}

// LuaJIT's integer arguments: a number outside 32 bits becomes INT32_MIN
// (so does NaN), as its own conversion gives.
int32_t JitInt32(lua_Number n) {
    if (n >= -2147483648.0 && n < 2147483648.0) return int32_t(n);
    return INT32_MIN;
}

// gsub's count as each backend makes it: through a 64-bit integer, then cut
// to 32 bits.
int GsubLimit(lua_State* L, int index, int fallback) {
    if (!kLuaJit) return luaL_optint(L, index, fallback);
    if (lua_isnoneornil(L, index)) return fallback;
    const lua_Number n = luaL_checknumber(L, index);
    const int64_t wide = (n >= -9223372036854775808.0 && n < 9223372036854775808.0) ? int64_t(n) : INT64_MIN;
    return int(int32_t(uint32_t(uint64_t(wide))));
}

// find's and match's `init` (argument 3 of `top`) as a 0-based start in
// [0, length].
size_t StartOf(lua_State* L, int top, size_t length) {
    lua_Integer init = 1;
    if (top < 3) {
        // None given: the first byte.
    } else if (kLuaJit) {
        if (!lua_isnoneornil(L, 3)) init = JitInt32(luaL_checknumber(L, 3));
    } else {
        init = luaL_optinteger(L, 3, 1);
    }
    if (init < 0) init += lua_Integer(length) + 1;
    if (init < 1) return 0;
    if (size_t(init - 1) > length) return length;
    return size_t(init - 1);
}

// What pushing a match's captures reads of its program, taken before the
// first push: pushing may collect garbage, and the iterator's program is
// held only by its upvalue.
struct CaptureLayout {
    int count;
    uint32_t positionMask;
    uint32_t unfinishedMask;
};

CaptureLayout LayoutOf(const PatternProgram& program) {
    return CaptureLayout{program.captureCount, program.positionMask, program.unfinishedMask};
}

// Pushes capture `i` of a match [start, end) (the whole match for capture 0
// of a pattern without captures). Pushes 1.
void PushCapture(lua_State* L, const PatternMachine& m, const CaptureLayout& layout, int i, const char* start,
                 const char* end) {
    if (i >= layout.count) {
        if (i != 0) luaL_error(L, "invalid capture index");
        lua_pushlstring(L, start, size_t(end - start));
        return;
    }
    if (layout.unfinishedMask & (1u << i)) luaL_error(L, "unfinished capture");
    const PatternCapture& capture = m.captures[i];
    if (layout.positionMask & (1u << i)) lua_pushinteger(L, capture.start - m.subject + 1);
    else lua_pushlstring(L, capture.start, size_t(capture.length));
}

// Pushes every capture, or the whole match when there are none and `whole`
// is set. Pushes that many; gives the count. The caller may know `free`
// slots to be free on the stack, enough for most matches without asking.
int PushCaptures(lua_State* L, const PatternMachine& m, const char* start, const char* end, bool whole,
                 int free = 0) {
    const CaptureLayout layout = LayoutOf(*m.program);
    const int count = layout.count == 0 && whole ? 1 : layout.count;
    if (count > free) luaL_checkstack(L, count, "too many captures");
    for (int i = 0; i < count; ++i) PushCapture(L, m, layout, i, start, end);
    return count;
}

// string.match, and string.find of a pattern for the matcher (its plain
// searches are StringPatterns_find's own): the arguments checked in their
// order, then the search.
int FindOrMatch(lua_State* L, bool find) {
    size_t subjectLength = 0, patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    const int top = lua_gettop(L);
    const size_t start = StartOf(L, top, subjectLength);
    const PatternProgram* program =
        PushProgram(L, 2, pattern, patternLength, lua_upvalueindex(1), PatternAnchoring::Leading);
    PatternMachine m;
    StartPatternMachine(m, L, subject, subjectLength, program, patternCheck);
    const char* matchStart = nullptr;
    const char* matchEnd = SearchPattern(m, subject + start, &matchStart);
    if (!matchEnd) {
        lua_pushnil(L);
        return 1;
    }
    if (!find) return PushCaptures(L, m, matchStart, matchEnd, true);
    lua_pushinteger(L, matchStart - subject + 1);
    lua_pushinteger(L, matchEnd - subject);
    return PushCaptures(L, m, matchStart, matchEnd, false) + 2;
}

int RaiseChangedIterator(lua_State* L) { return luaL_error(L, "gmatch iterator's state was changed"); }

// The gmatch iterator: a C closure over the subject, the pattern, the next
// start and the pattern's program. debug.setupvalue can change them: each is
// checked before use (a next start that is no whole number of bytes within
// the subject or just past its end raises; a program that is not the
// pattern's costs a compile, with upvalue 4 as the cache). Gives the next
// match's captures (or the whole match), or nothing when there is none.
int NextMatch(lua_State* L) {
    const int subjectIndex = lua_upvalueindex(kIteratorSubject);
    const int patternIndex = lua_upvalueindex(kIteratorPattern);
    const int positionIndex = lua_upvalueindex(kIteratorPosition);
    const int programIndex = lua_upvalueindex(kIteratorProgram);
    if (lua_type(L, subjectIndex) != LUA_TSTRING || lua_type(L, patternIndex) != LUA_TSTRING ||
        lua_type(L, positionIndex) != LUA_TNUMBER)
        return RaiseChangedIterator(L);
    size_t subjectLength = 0, patternLength = 0;
    const char* subject = lua_tolstring(L, subjectIndex, &subjectLength);
    const char* pattern = lua_tolstring(L, patternIndex, &patternLength);
    const lua_Number position = lua_tonumber(L, positionIndex);
    if (!(position >= 0 && position <= lua_Number(subjectLength) + 1) || position != lua_Number(size_t(position)))
        return RaiseChangedIterator(L);
    const size_t from = size_t(position);
    if (from > subjectLength) return 0;
    // The call that ends a loop most often starts at the subject's end,
    // where a pattern that takes a byte first cannot match.
    if (from == subjectLength && PatternTakesAByteFirst(pattern, patternLength)) return 0;
    // nullptr for what is not a userdata; a light userdata has no length.
    // The upvalue's block is used where it is; another is kept on the stack.
    const auto* program = static_cast<const PatternProgram*>(lua_touserdata(L, programIndex));
    if (!program || !program->IsProgramOf(lua_objlen(L, programIndex), pattern, patternLength, PatternAnchoring::None))
        program = PushProgram(L, patternIndex, pattern, patternLength, programIndex, PatternAnchoring::None);
    PatternMachine m;
    StartPatternMachine(m, L, subject, subjectLength, program, patternCheck);
    const char* matchStart = nullptr;
    const char* matchEnd = SearchPattern(m, subject + from, &matchStart);
    if (!matchEnd) return 0;
    // After an empty match the next search starts one byte on; the subject
    // is the upvalue's, which stays alive meanwhile.
    const size_t next = size_t(matchEnd - subject) + (matchEnd == matchStart ? 1 : 0);
    lua_pushnumber(L, lua_Number(next));
    lua_replace(L, positionIndex);
    // A C function is called with LUA_MINSTACK free slots; a block may
    // have taken one. PushCaptures reads the program before its first push.
    return PushCaptures(L, m, matchStart, matchEnd, true, LUA_MINSTACK - 1);
}

// Adds the replacement string (argument 3) for a match [start, end), with
// its "%0".."%9" and "%x"; pushes 0.
void AddReplacementText(lua_State* L, luaL_Buffer* b, const PatternMachine& m, const char* start,
                        const char* end) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 3, &length);
    // The text ends with a zero byte, so "%" as its last byte adds that zero.
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c != '%') {
            luaL_addchar(b, c);
            continue;
        }
        const char d = text[++i];
        if (!std::isdigit(static_cast<unsigned char>(d))) {
            luaL_addchar(b, d);
        } else if (d == '0') {
            luaL_addlstring(b, start, size_t(end - start));
        } else {
            PushCapture(L, m, LayoutOf(*m.program), d - '1', start, end);
            luaL_addvalue(b);
        }
    }
}

// Adds what replaces the match [start, end): argument 3 as text, its value
// for the first capture (a table), or its result for the captures (a
// function); false or nil keeps the match. Pushes 0.
void AddReplacement(lua_State* L, luaL_Buffer* b, const PatternMachine& m, const char* start, const char* end,
                    int kind, bool plainText) {
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        if (plainText) {
            size_t length = 0;
            const char* text = lua_tolstring(L, 3, &length);
            luaL_addlstring(b, text, length);
        } else {
            AddReplacementText(L, b, m, start, end);
        }
        return;
    }
    if (kind == LUA_TFUNCTION) {
        /* stack: f, captures... -> value */
        lua_pushvalue(L, 3);
        const int count = PushCaptures(L, m, start, end, true);
        lua_call(L, count, 1);
    } else {
        /* stack: first capture -> value */
        PushCapture(L, m, LayoutOf(*m.program), 0, start, end);
        lua_gettable(L, 3);
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, start, size_t(end - start));
        return;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
}

}  // namespace

void SetPatternCheck(PatternCheck check) { patternCheck = check; }

// string.find (s, pattern [, init [, plain]])
int StringPatterns_find(lua_State* L) {
    // A plain search is told by the pattern alone, so a pattern for the
    // matcher goes there before anything else is read; FindOrMatch checks
    // the arguments, and raises their errors, in their order.
    size_t patternLength = 0;
    const char* pattern = lua_tolstring(L, 2, &patternLength);
    const int top = lua_gettop(L);
    if (!pattern || ((top < 4 || !lua_toboolean(L, 4)) && HasSpecials(pattern, patternLength)))
        return FindOrMatch(L, true);
    size_t subjectLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const size_t start = StartOf(L, top, subjectLength);
    const char* found = PlainFind(subject + start, subjectLength - start, pattern, patternLength);
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    const ptrdiff_t at = found - subject;
    lua_pushinteger(L, at + 1);
    lua_pushinteger(L, at + lua_Integer(patternLength));
    return 2;
}

// string.match (s, pattern [, init])
int StringPatterns_match(lua_State* L) { return FindOrMatch(L, false); }

// string.gmatch (s, pattern): the iterator over the matches, each giving its
// captures (or the whole match), a C function as the stock one gives. The
// pattern is compiled (or found in the cache, upvalue 1) once, here.
int StringPatterns_gmatch(lua_State* L) {
    size_t patternLength = 0;
    luaL_checkstring(L, 1);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    lua_settop(L, 2);
    /* stack: s, pattern -> s, pattern, 0, program -> iterator */
    lua_pushinteger(L, 0);
    // The block is taken unchecked: the iterator checks it before every
    // use, and compiles the pattern where it is not its program. Most loops
    // run one pattern: the one of the call before and its block are kept
    // beside the cache, which is looked in only for another pattern.
    if (lua_rawequal(L, 2, lua_upvalueindex(kGmatchLastPattern))) {
        lua_pushvalue(L, lua_upvalueindex(kGmatchLastProgram));
    } else {
        const int cache = lua_upvalueindex(kGmatchCache);
        const bool cacheable = Cacheable(L, cache, patternLength);
        if (cacheable) {
            lua_pushvalue(L, 2);
            lua_rawget(L, cache);
        }
        if (!cacheable || lua_isnil(L, -1)) {
            if (cacheable) lua_pop(L, 1);
            PushNewProgram(L, 2, pattern, patternLength, cache, cacheable, PatternAnchoring::None);
        }
        // Kept where gmatch has the upvalues for it (not as a plain C
        // function) and the cache is there.
        if (cacheable && lua_type(L, lua_upvalueindex(kGmatchLastProgram)) != LUA_TNONE) {
            /* stack: block -> block, pattern -> block, block -> block */
            lua_pushvalue(L, 2);
            lua_replace(L, lua_upvalueindex(kGmatchLastPattern));
            lua_pushvalue(L, -1);
            lua_replace(L, lua_upvalueindex(kGmatchLastProgram));
        }
    }
    lua_pushcclosure(L, NextMatch, 4);
    MarkAsBuiltin(L, BuiltinKind::GmatchIterator);
    return 1;
}

// string.gsub (s, pattern, repl [, n]): the text with up to n matches
// replaced, and the number of matches.
int StringPatterns_gsub(lua_State* L) {
    size_t subjectLength = 0, patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    const int kind = lua_type(L, 3);
    const int limit = GsubLimit(L, 4, int(subjectLength) + 1);
    luaL_argcheck(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                  "string/function/table expected");
    lua_settop(L, 4);
    const PatternProgram* program =
        PushProgram(L, 2, pattern, patternLength, lua_upvalueindex(1), PatternAnchoring::Leading);
    bool plainText = false;
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER) {
        size_t length = 0;
        const char* text = lua_tolstring(L, 3, &length);
        plainText = std::memchr(text, '%', length) == nullptr;
    }
    PatternMachine m;
    StartPatternMachine(m, L, subject, subjectLength, program, patternCheck);
    const char* const end = subject + subjectLength;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    const char* s = subject;
    int count = 0;
    while (count < limit) {
        if (!program->anchored && program->firstByte >= 0) {
            // No match can start before the first item's byte.
            const void* next = std::memchr(s, program->firstByte, size_t(end - s));
            if (!next) break;
            luaL_addlstring(&b, s, size_t(static_cast<const char*>(next) - s));
            s = static_cast<const char*>(next);
        }
        const char* matched = MatchPatternAt(m, s);
        if (matched) {
            ++count;
            AddReplacement(L, &b, m, s, matched, kind, plainText);
        }
        if (matched && matched > s) s = matched;
        else if (s < end) luaL_addchar(&b, *s++);
        else break;
        if (program->anchored) break;
    }
    luaL_addlstring(&b, s, size_t(end - s));
    luaL_pushresult(&b);
    lua_pushinteger(L, count);
    return 2;
}

int Luaopen_StringPatterns(lua_State* L) {
    /* stack: _LOADED, string -> (functions replaced) */
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, LUA_STRLIBNAME);
    if (lua_istable(L, -1)) {
        const int string = lua_gettop(L);
        // Under LuaJIT ours take the kinds of the functions they replace
        // (but find).
        LearnBuiltinKinds(L, string);
        /* stack: cache -> cache, cache, find -> cache, cache, match -> cache, gsub -> (string's) */
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_pushvalue(L, -1);
        // find keeps the kind of a C function: LuaJIT compiles a plain find
        // of its own kind into its own search, which no time limit reaches
        // and which takes time growing with the product of the lengths.
        lua_pushcclosure(L, StringPatterns_find, 1);
        lua_setfield(L, string, "find");
        lua_pushcclosure(L, StringPatterns_match, 1);
        MarkAsBuiltin(L, BuiltinKind::Match);
        lua_setfield(L, string, "match");
        lua_pushcclosure(L, StringPatterns_gsub, 1);
        MarkAsBuiltin(L, BuiltinKind::Gsub);
        lua_setfield(L, string, "gsub");
        /* stack: cache, nil, nil -> gmatch -> (string.gmatch, and string.gfind where the backend has it) */
        lua_newtable(L);
        lua_pushnil(L);
        lua_pushnil(L);
        lua_pushcclosure(L, StringPatterns_gmatch, 3);
        MarkAsBuiltin(L, BuiltinKind::Gmatch);
        lua_getfield(L, string, "gfind");
        const bool hasOldName = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (hasOldName) {
            lua_pushvalue(L, -1);
            lua_setfield(L, string, "gfind");
        }
        lua_setfield(L, string, "gmatch");
    }
    lua_pop(L, 2);
    return 0;
}
