// The pattern functions of `string` (find, match, gmatch, gsub) over plain,
// class, anchored and backtracking patterns, against the interpreter's own
// functions: two bare states with the standard libraries, ours installed in
// one, the same Lua loop run in both. Plain find and gmatch are also set
// beside the least a C function costs for the same calls without the kinds
// that LuaJIT's compiler goes by (a bare C find and a bare C iterator of a
// plain pattern, BuiltinKinds.h): there a plain find leaves compiled code,
// and each new iterator fails a check on the called closure's identity.

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "bench/Harness.h"
#include "scriptlib/core/LuaBackend.h"
#include "scriptlib/core/StringPatterns.h"

namespace bench {
namespace {

constexpr int kCallsPerRun = 100;

struct PatternCase {
    const char* kind;
    const char* subject;
    const char* pattern;
    const char* gmatchPattern;  // gmatch reads '^' as a byte: its own pattern
    const char* replacement;
};

const PatternCase kPatternCases[] = {
    {"plain", "the quick brown fox jumps over the lazy dog, the end", "lazy", "the", "a"},
    {"class", "width=1024 height=768 depth=32 rate=60", "%d+", "%d+", "#"},
    {"anchored", "width = 1024", "^(%w+)%s*=%s*(%w+)$", "(%w+)%s*=%s*(%w+)", "%2=%1"},
    {"backtracking", "/usr/local/share/doc/lua/manual.html", "^(.*)/(.-)%.(%a+)$", "(%a+).-(%a)/", "%3"},
};

struct FunctionCase {
    const char* name;
    const char* body;  // one call, adding to `sum`
};

const FunctionCase kFunctionCases[] = {
    {"find", "local a, b = f(s, p) sum = sum + (b or 0)"},
    {"match", "local a = f(s, p) sum = sum + #(a or '')"},
    {"gmatch", "for a in f(s, g) do sum = sum + #a end"},
    {"gsub", "local t, c = f(s, p, r) sum = sum + #t + c"},
};

// A Lua string literal of `text`.
std::string Quoted(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c; ++c) {
        if (*c == '"' || *c == '\\') out += '\\';
        out += *c;
    }
    return out + "\"";
}

// Where `needle` first occurs in the `length` bytes at `haystack`, or
// nullptr: by its first byte, then the rest compared (over these short
// subjects cheaper than memmem).
const char* BareSearch(const char* haystack, size_t length, const char* needle, size_t needleLength) {
    if (needleLength == 0) return haystack;
    if (needleLength > length) return nullptr;
    const char* const last = haystack + (length - needleLength);
    for (const char* s = haystack; s <= last; ++s) {
        s = static_cast<const char*>(std::memchr(s, needle[0], size_t(last - s) + 1));
        if (!s) return nullptr;
        if (std::memcmp(s + 1, needle + 1, needleLength - 1) == 0) return s;
    }
    return nullptr;
}

// string.find (s, p) of a plain pattern, with nothing else: the two strings
// checked, one search, two integers or nil.
int BarePlainFind(lua_State* L) {
    size_t length = 0, needleLength = 0;
    const char* s = luaL_checklstring(L, 1, &length);
    const char* p = luaL_checklstring(L, 2, &needleLength);
    const char* found = BareSearch(s, length, p, needleLength);
    if (!found) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, found - s + 1);
    lua_pushinteger(L, found - s + lua_Integer(needleLength));
    return 2;
}

// The bare iterator: upvalues the subject, the pattern and the next start.
int BarePlainNext(lua_State* L) {
    size_t length = 0, needleLength = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &length);
    const char* p = lua_tolstring(L, lua_upvalueindex(2), &needleLength);
    const size_t from = size_t(lua_tointeger(L, lua_upvalueindex(3)));
    if (from > length) return 0;
    const char* found = BareSearch(s + from, length - from, p, needleLength);
    if (!found) return 0;
    // An empty match moves the next start one byte on.
    lua_pushinteger(L, found - s + lua_Integer(needleLength) + (needleLength == 0 ? 1 : 0));
    lua_replace(L, lua_upvalueindex(3));
    lua_pushlstring(L, found, needleLength);
    return 1;
}

// string.gmatch (s, p) of a plain pattern: a new C closure per call, as the
// interpreter's own gives.
int BarePlainGmatch(lua_State* L) {
    luaL_checkstring(L, 1);
    luaL_checkstring(L, 2);
    lua_settop(L, 2);
    /* stack: s, p -> s, p, 0 -> iterator */
    lua_pushinteger(L, 0);
    lua_pushcclosure(L, BarePlainNext, 3);
    return 1;
}

// Which pattern functions a state runs.
enum class PatternSide { Ours, Stock, BareC };

// A bare state with the standard libraries (and our pattern functions, or
// the bare C find and gmatch) where run(n) makes n * kCallsPerRun calls and
// sums what they give. The subject changes from call to call (eight of them,
// each after a letter of its own), so no compiler can take a call out of the
// loop.
struct PatternState {
    PatternState(PatternSide side, const PatternCase& pattern, const FunctionCase& function) : L(luaL_newstate()) {
        if (!L) throw std::runtime_error("no Lua state");
        luaL_openlibs(L);
        if (side == PatternSide::Ours) Luaopen_StringPatterns(L);
        if (side == PatternSide::BareC) {
            /* stack: string -> (find and gmatch replaced) */
            lua_getglobal(L, LUA_STRLIBNAME);
            lua_pushcfunction(L, BarePlainFind);
            lua_setfield(L, -2, "find");
            lua_pushcfunction(L, BarePlainGmatch);
            lua_setfield(L, -2, "gmatch");
            lua_pop(L, 1);
        }
        const std::string script = std::string("local f = string.") + function.name + "\n" +
                                   "local subjects, p, g, r = {}, " + Quoted(pattern.pattern) + ", " +
                                   Quoted(pattern.gmatchPattern) + ", " + Quoted(pattern.replacement) + "\n" +
                                   "for k = 1, 8 do subjects[k] = string.char(96 + k) .. " + Quoted(pattern.subject) + " end\n"
                                   "function run(n)\n  local sum = 0\n  for i = 1, n * " +
                                   std::to_string(kCallsPerRun) + " do local s = subjects[i % 8 + 1] " + function.body +
                                   " end\n  return sum\nend\n";
        if (luaL_dostring(L, script.c_str()) != 0) {
            const std::string message = lua_tostring(L, -1);
            lua_close(L);
            throw std::runtime_error("pattern script: " + message);
        }
    }
    ~PatternState() { lua_close(L); }

    double Run(int64_t n) {
        lua_getfield(L, LUA_GLOBALSINDEX, "run");
        lua_pushnumber(L, double(n));
        if (lua_pcall(L, 1, 1, 0) != 0) throw std::runtime_error(lua_tostring(L, -1));
        const double sum = lua_tonumber(L, -1);
        lua_pop(L, 1);
        return sum;
    }

    lua_State* L;
};

Sides PatternSides(const PatternCase& pattern, const FunctionCase& function, PatternSide floor) {
    auto ours = std::make_shared<PatternState>(PatternSide::Ours, pattern, function);
    auto other = std::make_shared<PatternState>(floor, pattern, function);
    if (ours->Run(1) != other->Run(1) || ours->Run(1) == 0)
        throw std::runtime_error(std::string("string.") + function.name + " gives other results over the " +
                                 pattern.kind + " pattern");
    return {OpTimer([ours](int64_t n) { KeepValue(ours->Run(n)); }, kCallsPerRun),
            OpTimer([other](int64_t n) { KeepValue(other->Run(n)); }, kCallsPerRun)};
}

const bool kPatternsRegistered = [] {
    for (const FunctionCase& function : kFunctionCases) {
        for (const PatternCase& pattern : kPatternCases) {
            const std::string shown =
                function.name == std::string("gmatch") ? pattern.gmatchPattern : pattern.pattern;
            Register({std::string("string.") + function.name + ", " + pattern.kind + " pattern",
                      std::string("string.") + function.name + "(\"" + pattern.subject + "\", \"" + shown + "\")" +
                          " in a Lua loop, per call",
                      "the interpreter's own function, the same loop", Unit::Nanoseconds, kLuaJit ? 1.20 : 1.00, 0,
                      [&pattern, &function] { return PatternSides(pattern, function, PatternSide::Stock); }, 60});
        }
    }
    // The bare C floors, for the plain pattern's find and gmatch.
    const PatternCase& plain = kPatternCases[0];
    for (const FunctionCase* function : {&kFunctionCases[0], &kFunctionCases[2]}) {
        const bool gmatch = function == &kFunctionCases[2];
        Register({std::string("string.") + function->name + ", plain pattern / a bare C " +
                      (gmatch ? "iterator" : "function"),
                  std::string("string.") + function->name + "(\"" + plain.subject + "\", \"" +
                      (gmatch ? plain.gmatchPattern : plain.pattern) + "\") in a Lua loop, per call",
                  gmatch ? "a C gmatch of a plain pattern: a new C closure per call, whose calls search by the "
                           "first byte (memchr, memcmp)"
                         : "a C find of a plain pattern: the two strings checked, a search by the first byte "
                           "(memchr, memcmp), two integers",
                  Unit::Nanoseconds, 0, 0,
                  [&plain, function] { return PatternSides(plain, *function, PatternSide::BareC); }, 60});
    }
    return true;
}();

}  // namespace
}  // namespace bench
