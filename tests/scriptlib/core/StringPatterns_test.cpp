// The bounded pattern functions: the same results as the interpreter's own
// on every input that the interpreter survives, and "pattern too complex"
// where its matcher would overflow the C stack.

#include <gtest/gtest.h>

#include <string>

#include "scriptlib/core/StringPatterns.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "scriptlib/core/LuaBackend.h"

namespace {

class StringPatternsTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        // The interpreter's own functions stay reachable as `stock`.
        ASSERT_EQ(luaL_dostring(L,
                                "stock = {find = string.find, match = string.match,"
                                "         gmatch = string.gmatch, gsub = string.gsub}"),
                  0);
        Luaopen_StringPatterns(L);
        top = lua_gettop(L);
    }
    void TearDown() override {
        EXPECT_EQ(lua_gettop(L), top);
        lua_close(L);
    }

    // Runs `chunk`, which returns one string; gives it, or "error: <message>".
    std::string Run(const std::string& chunk) {
        std::string result;
        if (luaL_loadstring(L, chunk.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
            result = std::string("error: ") + lua_tostring(L, -1);
        } else {
            size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            result = text ? std::string(text, length) : "(not a string)";
        }
        lua_pop(L, 1);
        return result;
    }

    lua_State* L = nullptr;
    int top = 0;
};

// Compares the two sets of functions on random subjects and patterns built
// from the pieces that make the matcher's cases: captures, sets, classes,
// anchors, repetitions, back references, balances, frontiers, zero bytes,
// and positions before, inside and past the subject.
constexpr const char* kCompareBoth = R"lua(
local pieces = {"a", "b", ".", "%a", "%d", "%", "(", ")", "()", "[ab]", "[^a]", "[a-c]",
                "[%a]", "[]", "[", "]", "*", "+", "-", "?", "^", "$", "%b()", "%bab", "%f[a]",
                "%f[%W]", "%1", "%2", "%0", "%z", "x", " ", "\0", "%%", "%.", "%x", "[%]]"}
local letters = {"a", "b", "c", "d", "(", ")", "[", "]", "%", "-", ".", "^", "$", "\0", "1", "x", " "}
local starts = {nil, 1, 2, 3, -1, -2, -10, 0, 10, 1e300, -1e300, 2.7}
local replacements = {"<%0>", "%1", "%2-%1", "x%", "%a", "", 7,
                      {a = "A", ab = false, b = 2, [""] = "E"},
                      function(...) local n = select("#", ...); if n % 2 == 0 then return nil end; return "(" .. n .. ")" end}
local seed = 12345
local function random(n) seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n + 1 end
local function build(from, count)
  local parts = {}
  for i = 1, count do parts[i] = from[random(#from)] end
  return table.concat(parts)
end
local function show(ok, ...)
  local parts = {ok and "ok" or "error"}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    parts[#parts + 1] = type(v) .. ":" .. tostring(v)
  end
  return table.concat(parts, "|")
end
local function gmatchAll(f, s, p)
  local out = {}
  for a, b, c in f(s, p) do
    out[#out + 1] = tostring(a) .. "," .. tostring(b) .. "," .. tostring(c)
    if #out > 20 then break end
  end
  return table.concat(out, ";")
end
local fixed = {
  {"a\0b", "\0b"}, {"a\0b", "b\0"}, {"abc", ""}, {"", ""}, {"abc", "c", 1e300},
  {"^a^a", "^a"}, {"abc", "b", 10}, {"(x)", "%b()"}, {"THE (quick) fox", "%f[%a]%a+"},
}
local differences, cases = {}, 0
for i = 1, 20000 + #fixed do
  local s, p, init
  if i <= #fixed then
    s, p, init = fixed[i][1], fixed[i][2], fixed[i][3]
  else
    s, p, init = build(letters, random(9) - 1), build(pieces, random(7) - 1), starts[random(#starts)]
  end
  local plain = random(3) == 1 or nil
  local repl = replacements[random(#replacements)]
  local limit = random(4) == 1 and random(3) - 1 or nil
  local checks = {
    {"find", function(f) return show(pcall(f.find, s, p, init, plain)) end},
    {"match", function(f) return show(pcall(f.match, s, p, init)) end},
    {"gmatch", function(f) return show(pcall(gmatchAll, f.gmatch, s, p)) end},
    {"gsub", function(f) return show(pcall(f.gsub, s, p, repl, limit)) end},
  }
  for _, check in ipairs(checks) do
    cases = cases + 1
    local want, got = check[2](stock), check[2](string)
    if want ~= got and #differences < 5 then
      differences[#differences + 1] = string.format("%s(%q, %q, %s): want %q got %q",
          check[1], s, p, tostring(init), want, got)
    end
  end
end
if #differences > 0 then return table.concat(differences, "\n") end
return "same in " .. cases .. " cases"
)lua";

TEST_F(StringPatternsTest, GiveTheInterpretersResults) {
    EXPECT_EQ(Run(kCompareBoth), "same in 80036 cases");
}

TEST_F(StringPatternsTest, StringsReachTheBoundedFunctionsThroughTheirMetatable) {
    EXPECT_EQ(Run("return tostring(('x').find == string.find and string.find ~= stock.find)"), "true");
}

TEST_F(StringPatternsTest, DeepPatternsRaiseInsteadOfOverflowing) {
    const struct {
        const char* call;
    } cases[] = {
        {"string.find(string.rep('a', 150000), string.rep('a?', 150000))"},
        {"string.match(string.rep('a', 150000), string.rep('a?', 150000))"},
        {"string.gsub(string.rep('a', 150000), string.rep('a?', 150000), '')"},
        {"for _ in string.gmatch(string.rep('a', 150000), string.rep('a?', 150000)) do end"},
        {"for _ in (string.gfind or string.gmatch)(string.rep('a', 150000), string.rep('a?', 150000)) do end"},
        {"string.find(string.rep('a', 150000), string.rep('a-', 150000) .. 'b')"},
        {"string.find(string.rep('a', 150000), string.rep('a*', 150000))"},
    };
    for (const auto& c : cases) {
        const std::string result = Run(std::string("local ok, e = pcall(function() ") + c.call +
                                       " end) return tostring(ok) .. ' ' .. tostring(e)");
        EXPECT_NE(result.find("false"), std::string::npos) << c.call << ": " << result;
        EXPECT_NE(result.find("pattern too complex"), std::string::npos) << c.call << ": " << result;
    }
}

TEST_F(StringPatternsTest, LongPatternsThatNeedNoBacktrackingStillMatch) {
    EXPECT_EQ(Run("return tostring(string.find(string.rep('a', 150000), string.rep('a', 150000)))"), "1");
    EXPECT_EQ(Run("return tostring(#string.match(string.rep('ab', 50000), string.rep('.b', 50000)))"), "100000");
    EXPECT_EQ(Run("return tostring(select(2, string.gsub(string.rep('a', 100000), 'a?', '')))"), "100001");
}

}  // namespace
