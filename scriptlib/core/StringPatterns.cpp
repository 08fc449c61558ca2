// The string library's pattern functions with a bounded matcher.
//
// Lua 5.1's matcher recurses once for every optional item, capture and
// repetition that it tries, with no limit, so a pattern such as
// string.rep("a?", 150000) overflows the C stack and takes the host down.
// These functions keep 5.1's results in every other case, quirks included
// (a pattern ends at its first zero byte; '^' is an anchor only for find,
// match and gsub; "%" at the end of a replacement adds a zero byte), and
// count the matcher's depth: past kMaxPatternDepth the call raises
// "pattern too complex", the bound and the text later Lua versions use.
// Every kPatternStepsPerCheck steps the host's check may end a call that
// backtracks for too long. Under LuaJIT the results are LuaJIT's own (it
// looks for special characters over the whole pattern, zero bytes included).
//
// Everything here is plain data: a Lua error (luaL_error) may leave any of
// these frames.

#include "scriptlib/core/StringPatterns.h"

#include <cctype>
#include <cstddef>
#include <cstring>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "scriptlib/core/LuaBackend.h"

namespace {

constexpr char kEscape = '%';

PatternCheck patternCheck = nullptr;
constexpr char kSpecials[] = "^$*+?.([%-";

// A capture's length while it is still open, and the length that marks a
// position capture "()".
constexpr ptrdiff_t kCaptureOpen = -1;
constexpr ptrdiff_t kCapturePosition = -2;

struct Capture {
    const char* start;
    ptrdiff_t length;
};

// One call's matching state. The pattern is read as a zero-terminated text,
// as 5.1 reads it; the subject by its length (Lua strings also end in a
// zero byte, which the frontier and balance items read at the end).
struct Matcher {
    lua_State* L;
    const char* subjectStart;
    const char* subjectEnd;
    int level;  // captures started
    int depthLeft;
    int stepsLeft;  // until the next call of the pattern check
    Capture captures[LUA_MAXCAPTURES];

    // One step of work: every kPatternStepsPerCheck of them the host may
    // end the call.
    void Step() {
        if (--stepsLeft > 0) return;
        stepsLeft = kPatternStepsPerCheck;
        if (patternCheck) patternCheck(L);
    }

    void Reset() {
        level = 0;
        depthLeft = kMaxPatternDepth;
    }

    // The position just past the single-character class at `p`.
    const char* ClassEnd(const char* p) {
        const char c = *p++;
        if (c == kEscape) {
            if (*p == '\0') luaL_error(L, "malformed pattern (ends with '%%')");
            return p + 1;
        }
        if (c == '[') {
            if (*p == '^') p++;
            // The first character of a set is a member even when it is ']'.
            do {
                if (*p == '\0') luaL_error(L, "malformed pattern (missing ']')");
                if (*(p++) == kEscape && *p != '\0') p++;
            } while (*p != ']');
            return p + 1;
        }
        return p;
    }

    static bool MatchesClassLetter(int c, int letter) {
        bool result;
        switch (std::tolower(letter)) {
            case 'a': result = std::isalpha(c); break;
            case 'c': result = std::iscntrl(c); break;
            case 'd': result = std::isdigit(c); break;
            case 'l': result = std::islower(c); break;
            case 'p': result = std::ispunct(c); break;
            case 's': result = std::isspace(c); break;
            case 'u': result = std::isupper(c); break;
            case 'w': result = std::isalnum(c); break;
            case 'x': result = std::isxdigit(c); break;
            case 'z': result = c == 0; break;
            default: return letter == c;  // an escaped character stands for itself
        }
        return std::isupper(letter) ? !result : result;
    }

    // `set` points at '[', `setLast` at its closing ']'.
    static bool MatchesSet(int c, const char* set, const char* setLast) {
        bool member = true;
        if (set[1] == '^') {
            member = false;
            set++;
        }
        while (++set < setLast) {
            if (*set == kEscape) {
                set++;
                if (MatchesClassLetter(c, static_cast<unsigned char>(*set))) return member;
            } else if (set[1] == '-' && set + 2 < setLast) {
                set += 2;
                if (static_cast<unsigned char>(set[-2]) <= c && c <= static_cast<unsigned char>(*set)) return member;
            } else if (static_cast<unsigned char>(*set) == c) {
                return member;
            }
        }
        return !member;
    }

    static bool MatchesItem(int c, const char* item, const char* itemEnd) {
        switch (*item) {
            case '.': return true;
            case kEscape: return MatchesClassLetter(c, static_cast<unsigned char>(item[1]));
            case '[': return MatchesSet(c, item, itemEnd - 1);
            default: return static_cast<unsigned char>(*item) == c;
        }
    }

    bool ItemMatchesAt(const char* s, const char* item, const char* itemEnd) const {
        return s < subjectEnd && MatchesItem(static_cast<unsigned char>(*s), item, itemEnd);
    }

    // "%bxy": `p` points at x.
    const char* MatchBalanced(const char* s, const char* p) {
        if (p[0] == '\0' || p[1] == '\0') luaL_error(L, "unbalanced pattern");
        if (*s != p[0]) return nullptr;
        const char open = p[0];
        const char close = p[1];
        int depth = 1;
        while (++s < subjectEnd) {
            Step();
            if (*s == close) {
                if (--depth == 0) return s + 1;
            } else if (*s == open) {
                depth++;
            }
        }
        return nullptr;
    }

    int CheckCaptureIndex(int digit) {
        const int index = digit - '1';
        if (index < 0 || index >= level || captures[index].length == kCaptureOpen)
            return luaL_error(L, "invalid capture index");
        return index;
    }

    int InnermostOpenCapture() {
        for (int i = level - 1; i >= 0; --i)
            if (captures[i].length == kCaptureOpen) return i;
        return luaL_error(L, "invalid pattern capture");
    }

    // "%1" .. "%9": the text of an earlier capture again.
    const char* MatchBackReference(const char* s, int digit) {
        const Capture& earlier = captures[CheckCaptureIndex(digit)];
        const size_t length = static_cast<size_t>(earlier.length);
        if (static_cast<size_t>(subjectEnd - s) >= length && std::memcmp(earlier.start, s, length) == 0)
            return s + length;
        return nullptr;
    }

    const char* Match(const char* s, const char* p) {
        if (depthLeft-- == 0) luaL_error(L, "pattern too complex");
        Step();
        const char* result = MatchHere(s, p);
        depthLeft++;
        return result;
    }

    const char* OpenCapture(const char* s, const char* p, ptrdiff_t kind) {
        if (level >= LUA_MAXCAPTURES) luaL_error(L, "too many captures");
        captures[level] = Capture{s, kind};
        level++;
        const char* result = Match(s, p);
        if (!result) level--;
        return result;
    }

    const char* CloseCapture(const char* s, const char* p) {
        const int index = InnermostOpenCapture();
        captures[index].length = s - captures[index].start;
        const char* result = Match(s, p);
        if (!result) captures[index].length = kCaptureOpen;
        return result;
    }

    // As many as possible, then fewer until the rest matches.
    const char* MatchLongest(const char* s, const char* item, const char* itemEnd) {
        ptrdiff_t count = 0;
        while (ItemMatchesAt(s + count, item, itemEnd)) {
            Step();
            count++;
        }
        for (; count >= 0; --count) {
            if (const char* result = Match(s + count, itemEnd + 1)) return result;
        }
        return nullptr;
    }

    // As few as possible, more until the rest matches.
    const char* MatchShortest(const char* s, const char* item, const char* itemEnd) {
        for (;;) {
            if (const char* result = Match(s, itemEnd + 1)) return result;
            if (!ItemMatchesAt(s, item, itemEnd)) return nullptr;
            s++;
        }
    }

    // The pattern at `p` against the subject from `s`: the end of the match,
    // or none. Items that need no backtracking loop here instead of nesting.
    const char* MatchHere(const char* s, const char* p) {
        for (;;) {
            Step();
            switch (*p) {
                case '\0': return s;
                case '(':
                    if (p[1] == ')') return OpenCapture(s, p + 2, kCapturePosition);
                    return OpenCapture(s, p + 1, kCaptureOpen);
                case ')': return CloseCapture(s, p + 1);
                case '$':
                    if (p[1] == '\0') return s == subjectEnd ? s : nullptr;
                    break;  // an ordinary character anywhere else
                case kEscape:
                    if (p[1] == 'b') {
                        s = MatchBalanced(s, p + 2);
                        if (!s) return nullptr;
                        p += 4;
                        continue;
                    }
                    if (p[1] == 'f') {
                        p += 2;
                        if (*p != '[') luaL_error(L, "missing '[' after '%%f' in pattern");
                        const char* setEnd = ClassEnd(p);
                        const int previous = s == subjectStart ? '\0' : static_cast<unsigned char>(s[-1]);
                        if (MatchesSet(previous, p, setEnd - 1) ||
                            !MatchesSet(static_cast<unsigned char>(*s), p, setEnd - 1))
                            return nullptr;
                        p = setEnd;
                        continue;
                    }
                    if (std::isdigit(static_cast<unsigned char>(p[1]))) {
                        s = MatchBackReference(s, static_cast<unsigned char>(p[1]));
                        if (!s) return nullptr;
                        p += 2;
                        continue;
                    }
                    break;  // a class such as %a
                default: break;
            }
            // A single-character item, maybe with a repetition after it.
            const char* itemEnd = ClassEnd(p);
            const bool here = ItemMatchesAt(s, p, itemEnd);
            switch (*itemEnd) {
                case '?':
                    if (here) {
                        if (const char* result = Match(s + 1, itemEnd + 1)) return result;
                    }
                    p = itemEnd + 1;
                    continue;
                case '*': return MatchLongest(s, p, itemEnd);
                case '+': return here ? MatchLongest(s + 1, p, itemEnd) : nullptr;
                case '-': return MatchShortest(s, p, itemEnd);
                default:
                    if (!here) return nullptr;
                    s++;
                    p = itemEnd;
                    continue;
            }
        }
    }

    // Pushes 1: capture `index`, or the whole match when there are none.
    void PushCapture(int index, const char* matchStart, const char* matchEnd) {
        if (index >= level) {
            if (index != 0) luaL_error(L, "invalid capture index");
            lua_pushlstring(L, matchStart, static_cast<size_t>(matchEnd - matchStart));
            return;
        }
        const Capture& capture = captures[index];
        if (capture.length == kCaptureOpen) luaL_error(L, "unfinished capture");
        if (capture.length == kCapturePosition) {
            lua_pushinteger(L, capture.start - subjectStart + 1);
        } else {
            lua_pushlstring(L, capture.start, static_cast<size_t>(capture.length));
        }
    }

    // Pushes the captures (the whole match when there are none and
    // `matchStart` is given); gives their count.
    int PushCaptures(const char* matchStart, const char* matchEnd) {
        const int count = (level == 0 && matchStart) ? 1 : level;
        luaL_checkstack(L, count, "too many captures");
        for (int i = 0; i < count; ++i) PushCapture(i, matchStart, matchEnd);
        return count;
    }
};

void StartMatcher(Matcher& m, lua_State* L, const char* subject, size_t length) {
    m.L = L;
    m.subjectStart = subject;
    m.subjectEnd = subject + length;
    m.stepsLeft = kPatternStepsPerCheck;
    m.Reset();
}

// A relative string position made absolute: negatives count from the end.
ptrdiff_t AbsolutePosition(lua_Integer position, size_t length) {
    if (position < 0) position += static_cast<ptrdiff_t>(length) + 1;
    return position >= 0 ? position : 0;
}

// Lua 5.1 looks for specials up to the pattern's first zero byte, LuaJIT
// over its whole length.
bool HasSpecials(const char* pattern, size_t length) {
    if (!kLuaJit) return std::strpbrk(pattern, kSpecials) != nullptr;
    for (size_t i = 0; i < length; ++i)
        if (std::strchr(kSpecials, pattern[i]) && pattern[i] != '\0') return true;
    return false;
}

// string.find (find = true) and string.match.
int FindOrMatch(lua_State* L, bool find) {
    size_t subjectLength = 0;
    size_t patternLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checklstring(L, 2, &patternLength);
    ptrdiff_t start = AbsolutePosition(luaL_optinteger(L, 3, 1), subjectLength) - 1;
    if (start < 0) {
        start = 0;
    } else if (static_cast<size_t>(start) > subjectLength) {
        start = static_cast<ptrdiff_t>(subjectLength);
    }
    if (find && (lua_toboolean(L, 4) || !HasSpecials(pattern, patternLength))) {
        const void* found = memmem(subject + start, subjectLength - static_cast<size_t>(start), pattern, patternLength);
        if (found) {
            const ptrdiff_t at = static_cast<const char*>(found) - subject;
            lua_pushinteger(L, at + 1);
            lua_pushinteger(L, at + static_cast<ptrdiff_t>(patternLength));
            return 2;
        }
    } else {
        Matcher m;
        StartMatcher(m, L, subject, subjectLength);
        const bool anchored = *pattern == '^';
        if (anchored) pattern++;
        const char* from = subject + start;
        do {
            m.Reset();
            if (const char* end = m.Match(from, pattern)) {
                if (!find) return m.PushCaptures(from, end);
                lua_pushinteger(L, from - subject + 1);
                lua_pushinteger(L, end - subject);
                return m.PushCaptures(nullptr, nullptr) + 2;
            }
        } while (from++ < m.subjectEnd && !anchored);
    }
    lua_pushnil(L);
    return 1;
}

// The iterator of string.gmatch; upvalues: subject, pattern, where the next
// search starts.
int NextMatch(lua_State* L) {
    size_t subjectLength = 0;
    const char* subject = lua_tolstring(L, lua_upvalueindex(1), &subjectLength);
    const char* pattern = lua_tostring(L, lua_upvalueindex(2));
    Matcher m;
    StartMatcher(m, L, subject, subjectLength);
    for (const char* from = subject + lua_tointeger(L, lua_upvalueindex(3)); from <= m.subjectEnd; from++) {
        m.Reset();
        if (const char* end = m.Match(from, pattern)) {
            lua_Integer next = end - subject;
            if (end == from) next++;  // an empty match moves on by one
            lua_pushinteger(L, next);
            lua_replace(L, lua_upvalueindex(3));
            return m.PushCaptures(from, end);
        }
    }
    return 0;
}

// Adds the replacement text for one match of string.gsub: "%0" the match,
// "%1".."%9" its captures, "%" before anything else that character.
void AddReplacementText(Matcher& m, luaL_Buffer* b, const char* matchStart, const char* matchEnd) {
    size_t length = 0;
    const char* text = lua_tolstring(m.L, 3, &length);
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != kEscape) {
            luaL_addchar(b, text[i]);
            continue;
        }
        i++;  // past the escape; at the end this reads the string's zero byte
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isdigit(c)) {
            luaL_addchar(b, text[i]);
        } else if (c == '0') {
            luaL_addlstring(b, matchStart, static_cast<size_t>(matchEnd - matchStart));
        } else {
            m.PushCapture(c - '1', matchStart, matchEnd);
            luaL_addvalue(b);
        }
    }
}

// Adds what replaces one match: the text, the function's result or the
// table's value; nil or false keeps the match as it is.
void AddReplacement(Matcher& m, luaL_Buffer* b, const char* matchStart, const char* matchEnd) {
    lua_State* L = m.L;
    switch (lua_type(L, 3)) {
        case LUA_TNUMBER:
        case LUA_TSTRING: AddReplacementText(m, b, matchStart, matchEnd); return;
        case LUA_TFUNCTION: {
            /* stack: function, captures... -> result */
            lua_pushvalue(L, 3);
            const int count = m.PushCaptures(matchStart, matchEnd);
            lua_call(L, count, 1);
            break;
        }
        case LUA_TTABLE:
            /* stack: first capture -> table[capture] */
            m.PushCapture(0, matchStart, matchEnd);
            lua_gettable(L, 3);
            break;
        default: break;
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        lua_pushlstring(L, matchStart, static_cast<size_t>(matchEnd - matchStart));
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
    luaL_addvalue(b);
}

}  // namespace

void SetPatternCheck(PatternCheck check) { patternCheck = check; }

int StringPatterns_find(lua_State* L) { return FindOrMatch(L, true); }

int StringPatterns_match(lua_State* L) { return FindOrMatch(L, false); }

int StringPatterns_gmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    /* stack: subject, pattern, 0 -> iterator */
    lua_settop(L, 2);
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, NextMatch, 3);
    return 1;
}

int StringPatterns_gsub(lua_State* L) {
    size_t subjectLength = 0;
    const char* subject = luaL_checklstring(L, 1, &subjectLength);
    const char* pattern = luaL_checkstring(L, 2);
    const int replacementType = lua_type(L, 3);
    const int maxReplacements = luaL_optint(L, 4, static_cast<int>(subjectLength + 1));
    luaL_argcheck(L,
                  replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                      replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                  3, "string/function/table expected");
    const bool anchored = *pattern == '^';
    if (anchored) pattern++;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    Matcher m;
    StartMatcher(m, L, subject, subjectLength);
    const char* from = subject;
    int replaced = 0;
    while (replaced < maxReplacements) {
        m.Reset();
        const char* end = m.Match(from, pattern);
        if (end) {
            replaced++;
            AddReplacement(m, &b, from, end);
        }
        if (end && end > from) {
            from = end;
        } else if (from < m.subjectEnd) {
            luaL_addchar(&b, *from++);
        } else {
            break;
        }
        if (anchored) break;
    }
    luaL_addlstring(&b, from, static_cast<size_t>(m.subjectEnd - from));
    luaL_pushresult(&b);
    lua_pushinteger(L, replaced);
    return 2;
}

static const luaL_Reg kStringPatternFunctions[] = {
    {"find", StringPatterns_find},
    {"match", StringPatterns_match},
    {"gmatch", StringPatterns_gmatch},
    {"gsub", StringPatterns_gsub},
    {nullptr, nullptr},
};

int Luaopen_StringPatterns(lua_State* L) {
    /* stack: _LOADED, string -> (functions replaced) */
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    lua_getfield(L, -1, LUA_STRLIBNAME);
    if (lua_istable(L, -1)) {
        luaL_register(L, nullptr, kStringPatternFunctions);
        // The old name of gmatch, where the build keeps it.
        lua_getfield(L, -1, "gfind");
        const bool hasOldName = !lua_isnil(L, -1);
        lua_pop(L, 1);
        if (hasOldName) {
            lua_pushcfunction(L, StringPatterns_gmatch);
            lua_setfield(L, -2, "gfind");
        }
    }
    lua_pop(L, 2);
    return 0;
}
