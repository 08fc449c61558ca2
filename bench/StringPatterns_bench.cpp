// The pattern functions of `string` (find, match, gmatch, gsub) over plain,
// class, anchored and backtracking patterns, against the interpreter's own
// functions: two bare states with the standard libraries, ours installed in
// one, the same Lua loop run in both.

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

// A bare state with the standard libraries (and, with `ours`, our pattern
// functions) where run(n) makes n * kCallsPerRun calls and sums what they
// give. The subject changes from call to call (eight of them, each after a
// letter of its own), so no compiler can take a call out of the loop.
struct PatternState {
    PatternState(bool ours, const PatternCase& pattern, const FunctionCase& function) : L(luaL_newstate()) {
        if (!L) throw std::runtime_error("no Lua state");
        luaL_openlibs(L);
        if (ours) Luaopen_StringPatterns(L);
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

Sides PatternSides(const PatternCase& pattern, const FunctionCase& function) {
    auto ours = std::make_shared<PatternState>(true, pattern, function);
    auto stock = std::make_shared<PatternState>(false, pattern, function);
    if (ours->Run(1) != stock->Run(1) || ours->Run(1) == 0)
        throw std::runtime_error(std::string("string.") + function.name + " gives other results over the " +
                                 pattern.kind + " pattern");
    return {OpTimer([ours](int64_t n) { KeepValue(ours->Run(n)); }, kCallsPerRun),
            OpTimer([stock](int64_t n) { KeepValue(stock->Run(n)); }, kCallsPerRun)};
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
                      [&pattern, &function] { return PatternSides(pattern, function); }, 60});
        }
    }
    return true;
}();

}  // namespace
}  // namespace bench
