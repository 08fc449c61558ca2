// The pattern functions: the same results and error texts as the
// interpreter's own (kept as `stock` in each state, opened before ours
// replace them) on every input that the interpreter survives; "pattern too
// complex" where the nesting passes its bound; the host's check called
// while a match backtracks; and no crash whatever a script does to the
// functions' upvalues.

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

// Runs calls on both sets of functions. `same(label, call)` calls
// call(lib) with lib = stock and lib = string and notes where the two
// results (shown as text, errors included) differ; report() gives "same" or
// the first differences. `cases` counts the comparisons.
constexpr const char* kCompare = R"lua(
local function show(ok, ...)
  local parts = {ok and "ok" or "error"}
  for i = 1, select("#", ...) do
    local v = select(i, ...)
    parts[#parts + 1] = type(v) .. ":" .. tostring(v)
  end
  return table.concat(parts, "|")
end
function gmatchAll(f, s, p)
  local out = {}
  for a, b, c in f(s, p) do
    out[#out + 1] = tostring(a) .. "," .. tostring(b) .. "," .. tostring(c)
    if #out > 20 then break end
  end
  return table.concat(out, ";")
end
cases = 0
local differences = {}
function same(label, call)
  cases = cases + 1
  local want = show(pcall(call, stock))
  local got = show(pcall(call, string))
  if want ~= got and #differences < 5 then
    differences[#differences + 1] = string.format("%s: want %q got %q", label, want, got)
  end
end
-- Every function on one subject and pattern.
function sameForAll(s, p, init, repl, limit, plain)
  local label = string.format("(%q, %q, %s)", s, p, tostring(init))
  same("find" .. label, function(f) return f.find(s, p, init, plain) end)
  same("match" .. label, function(f) return f.match(s, p, init) end)
  same("gmatch" .. label, function(f) return gmatchAll(f.gmatch, s, p) end)
  same("gsub" .. label, function(f) return f.gsub(s, p, repl or "<%0>", limit) end)
end
function report()
  if #differences > 0 then return table.concat(differences, "\n") end
  return "same"
end
)lua";

// upvalue(f, n [, v]): upvalue n of f, set to v first when given; what
// debug.getupvalue and debug.setupvalue do under LuaJIT, which Lua 5.1's
// debug library refuses for C functions.
int Upvalue(lua_State* L) {
    luaL_checktype(L, 1, LUA_TFUNCTION);
    const int n = luaL_checkint(L, 2);
    if (lua_gettop(L) >= 3) {
        lua_settop(L, 3);
        if (!lua_setupvalue(L, 1, n)) return luaL_error(L, "no upvalue %d", n);
    }
    if (!lua_getupvalue(L, 1, n)) return luaL_error(L, "no upvalue %d", n);
    return 1;
}

class StringPatternsTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        // The interpreter's own functions stay reachable as `stock`.
        ASSERT_EQ(luaL_dostring(L,
                                "stock = {find = string.find, match = string.match, gmatch = string.gmatch,"
                                "         gsub = string.gsub, gfind = string.gfind}"),
                  0);
        Luaopen_StringPatterns(L);
        ASSERT_EQ(luaL_dostring(L, kCompare), 0);
        lua_register(L, "upvalue", Upvalue);
        top = lua_gettop(L);
    }
    void TearDown() override {
        SetPatternCheck(nullptr);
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

    // Runs `chunk` of same(...) calls; gives report(), and in `compared` how
    // many comparisons it made.
    std::string Compare(const std::string& chunk, int* compared) {
        const std::string result = Run("cases = 0\n" + chunk + "\nreturn report()");
        *compared = std::stoi(Run("return tostring(cases)"));
        return result;
    }

    lua_State* L = nullptr;
    int top = 0;
};

// Each class, its complement, inside a set and a negated set, "." and every
// byte after "%", tried on each of the 256 bytes.
TEST_F(StringPatternsTest, EveryClassOverAllBytes) {
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
local patterns = {".", "[%z]", "[^%z]"}
for c = 0, 255 do
  local x = string.char(c)
  patterns[#patterns + 1] = "%" .. x
  if x:match("%a") then
    patterns[#patterns + 1] = "[%" .. x .. "]"
    patterns[#patterns + 1] = "[^%" .. x .. "]"
    patterns[#patterns + 1] = "%f[%" .. x .. "]"
  end
end
for _, p in ipairs(patterns) do
  same("all bytes, " .. string.format("%q", p), function(f)
    local list = {}
    for c = 0, 255 do
      local found = f.find(string.char(c), p)
      list[#list + 1] = found and "1" or "0"
    end
    return table.concat(list)
  end)
end
)lua", &compared), "same");
    EXPECT_GT(compared, 400);
}

// Fixed cases for each kind of item, through all four functions.
TEST_F(StringPatternsTest, CapturesPositionsBalancesFrontiersReferencesAndAnchors) {
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
local cases = {
  -- captures and positions
  {"hello world", "(o)(r?)"}, {"hello", "()ll()"}, {"abc", "(a(b(c)))"}, {"abc", "()"},
  {"key = value", "(%w+)%s*=%s*(%w+)"}, {"aaa", "(a*(.)%w(%s*))"}, {"x", "((((((((((x))))))))))"},
  -- balances
  {"f(a(b)c) (d)", "%b()"}, {"[[x]]", "%b[]"}, {"aaa", "%baa"}, {"(((", "%b()"}, {"a)b(c", "%b)("},
  {"x{y{z}}w", "{%b{}"}, {"", "%b()"},
  -- frontiers
  {"THE (quick) fox", "%f[%a]%a+"}, {"THE (quick) fox", "%f[%A]"}, {"ab", "%f[%z]"}, {"\0a\0", "%f[%Z]"},
  {"a.b-c", "%f[%w]%w+%f[%W]"}, {"", "%f[a]"}, {"aaa", "%f[^a]"},
  -- back references
  {"abcabc", "(abc)%1"}, {"xaax", "(a)%1"}, {"abab", "(a)(b)%1%2"}, {"aaaa", "()a%1"},
  {"say 'hi' and \"ho\"", "([\"'])(.-)%1"}, {"aa", "(a*)%1"},
  -- anchors and repetitions
  {"abc", "^abc$"}, {"abc", "^b"}, {"^a^a", "^a"}, {"a$b", "a$b"}, {"abc", "c$"}, {"abc$", "c$$"},
  {"aaab", "a-b"}, {"aaab", "a*?b"}, {"aaab", "^a+"}, {"", "a*"}, {"", "^$"}, {"abc", ""},
  {"**a", "^*"}, {"a**", "a**"}, {"a-b", "a-b"}, {"x", "x?x?x"}, {"aaa", "a-a-$"},
  {"\0a\0b", "%z"}, {"a\0b", "\0b"}, {"a\0b", "a\0x"}, {"a\0(", "a\0("}, {"\255\128", "[\128-\255]+"},
  -- sets
  -- plain finds with many false starts
  {string.rep("ab", 40) .. "abc", "abc"}, {string.rep("a", 90), string.rep("a", 30) .. "b"}, {"xyz", "xyzw"},
  {"]", "[]]"}, {"^", "[^]^]"}, {"-", "[a-]"}, {"%", "[a-%]]"}, {"b", "[%a-z]"}, {"-z", "[%a-z]+"},
  {"a]", "[%]]"}, {"gG", "[%g]"}, {"gG", "%g"}, {"gG", "%G"},
  -- a range that ends in the "%" escaping the next byte: that "%" escapes the closing "]"
  {"]", "[a-%%]"}, {"%]x", "[!-%%]+"}, {"]", "[^a-%%]"}, {"]a", "%f[a-%%]."},
}
local replacements = {"<%0>", "%1%2", "%%", "x%", "%x", "", 7, {a = "A", b = false}, string.upper,
                      function(...) return select("#", ...) end}
for _, c in ipairs(cases) do
  for _, repl in ipairs(replacements) do sameForAll(c[1], c[2], nil, repl) end
end
)lua", &compared), "same");
    EXPECT_GT(compared, 2000);
}

// init of find and match, and gsub's count, at the values where integers
// are cut or clamped, and values that are no numbers.
TEST_F(StringPatternsTest, InitAndCountEdgeValues) {
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
-- LuaJIT's own find, once compiled into a trace, reads a plain find's start
-- beyond 32 bits otherwise than its interpreter does; the interpreter's
-- reading is the one compared.
if jit then jit.off() end
local values = {0, -0, 1, -1, 2, 3, 4, 5, 6, -3, -4, -5, -6, 2.5, -2.5, 0.5, -0.5, 2^31 - 1, 2^31, -2^31,
                -2^31 - 1, 2^32, 2^32 + 2, -2^32 + 2, 2^52 + 2, 2^53, 2^63, -2^63, 1e300, -1e300, 1/0, -1/0, 0/0,
                "2", " 3 ", "0x2", "x", {}, true}
for _, v in ipairs(values) do
  for _, p in ipairs({"", "b", "()", "%a", "^a", "a*", "$"}) do
    same("find init " .. tostring(v) .. " " .. p, function(f) return f.find("abcd", p, v) end)
    same("plain find init " .. tostring(v) .. " " .. p, function(f) return f.find("abcd", p, v, true) end)
    same("match init " .. tostring(v) .. " " .. p, function(f) return f.match("abcd", p, v) end)
    same("gsub n " .. tostring(v) .. " " .. p, function(f) return f.gsub("aaaa", p, "-", v) end)
  end
end
)lua", &compared), "same");
    EXPECT_GT(compared, 1000);
}

// Malformed patterns raise the interpreter's exact text when a match
// reaches the faulty piece, and only then.
TEST_F(StringPatternsTest, MalformedPatternsRaiseTheInterpretersTexts) {
    const struct {
        const char* subject;
        const char* pattern;
        const char* error;  // nullptr: no error, no match
    } cases[] = {
        {"abc", "%", "malformed pattern (ends with '%')"},
        {"abc", "a%", "malformed pattern (ends with '%')"},
        {"xyz", "a%", nullptr},
        {"abc", "[a", "malformed pattern (missing ']')"},
        {"abc", "[]", "malformed pattern (missing ']')"},
        {"abc", "[^]", "malformed pattern (missing ']')"},
        {"abc", "[%", "malformed pattern (missing ']')"},
        {"abc", "[a%]", "malformed pattern (missing ']')"},
        {"abc", "%f", "missing '[' after '%f' in pattern"},
        {"abc", "%fa", "missing '[' after '%f' in pattern"},
        {"abc", "%f[a", "malformed pattern (missing ']')"},
        {"abc", "%b", "unbalanced pattern"},
        {"abc", "%ba", "unbalanced pattern"},
        {"abc", "%1", "invalid capture index"},
        {"abc", "%0", "invalid capture index"},
        {"abc", "(a%1)", "invalid capture index"},
        {"abc", "(a)%2", "invalid capture index"},
        {"xyz", "a(%1)", nullptr},
        {"abc", ")", "invalid pattern capture"},
        {"abc", "(a))", "invalid pattern capture"},
        {"abc", "(", "unfinished capture"},
        {"abc", "a(b", "unfinished capture"},
        {"abc", "x(", nullptr},
        {"abc", "()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()()", "too many captures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string call = std::string("(") + "'" + c.subject + "', '" + c.pattern + "')";
        for (const char* lib : {"string", "stock"}) {
            const std::string result =
                Run(std::string("local ok, e = pcall(") + lib + ".match, " + call.substr(1) +
                    " return ok and 'no error: ' .. tostring(e) or e");
            EXPECT_EQ(result, c.error ? c.error : "no error: nil") << lib;
        }
    }
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
for _, p in ipairs({"%", "a%", "[a", "[]", "%f", "%f[a", "%b", "%1", "(a%1)", ")", "(", "a(", "x%"}) do
  sameForAll("abc", p)
  sameForAll("", p)
  sameForAll("xyz", p, nil, "%1")
end
-- Replacement values and texts.
for _, repl in ipairs({"%1", "%2", "%9", "%0%", {a = {}}, {a = true}, function() return {} end,
                       function() return false end, function() return 1.5 end}) do
  sameForAll("abc", "a", nil, repl)
  sameForAll("abc", "(a)", nil, repl)
  sameForAll("abc", "()", nil, repl)
  sameForAll("abc", "(a", nil, repl)
end
-- An iterator called again after a capture error goes on after that match.
for _, p in ipairs({"(a", "a%1", "()(a"}) do
  same("gmatch again " .. p, function(f)
    local it, out = f.gmatch("abcabc", p), {}
    for i = 1, 3 do out[i] = tostring((select(2, pcall(it)))) end
    return table.concat(out, ";")
  end)
end
)lua", &compared), "same");
}

// Argument errors name the function and the argument as the interpreter's
// own do, in the same order of checks.
TEST_F(StringPatternsTest, ArgumentErrorsAreTheInterpretersOwn) {
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
local calls = {
  function(f) local r = f.find() return r end,
  function(f) local r = f.find("a") return r end,
  function(f) local r = f.find("a", {}) return r end,
  function(f) local r = f.find({}, "a") return r end,
  function(f) local r = f.find("a", "a", "x") return r end,
  function(f) local r = f.find("a", "a", {}, {}) return r end,
  function(f) local r = f.find(12, 2) return r end,
  function(f) local r = f.find({}, 5) return r end,
  function(f) local r = f.find("abc", "b", {}, true) return r end,
  function(f) local r = f.find(nil, "(") return r end,
  function(f) local r = f.match("a", "a", "x") return r end,
  function(f) local r = f.match(nil, "a") return r end,
  function(f) local r = f.gmatch("a") return r end,
  function(f) local r = f.gmatch({}, "a") return r end,
  function(f) local r = f.gsub("a", "a") return r end,
  function(f) local r = f.gsub("a", "a", true) return r end,
  function(f) local r = f.gsub("a", "a", true, "x") return r end,
  function(f) local r = f.gsub("a", {}, true, "x") return r end,
  function(f) local r = f.gsub("a", "a", "b", {}) return r end,
  function(f) local r = f.gsub(111, 1, 2) return r end,
  function(f) local t = {find = f.find} local r = t:find("a") return r end,
}
for i, call in ipairs(calls) do same("call " .. i, call) end
)lua", &compared), "same");
    EXPECT_EQ(compared, 21);
}

// Random subjects and patterns built from the pieces that make the
// matcher's cases, with random replacements, counts and starts.
TEST_F(StringPatternsTest, RandomPatternsGiveTheInterpretersResults) {
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
local pieces = {"a", "b", ".", "%a", "%d", "%", "(", ")", "()", "[ab]", "[^a]", "[a-c]",
                "[%a]", "[]", "[", "]", "*", "+", "-", "?", "^", "$", "%b()", "%bab", "%f[a]",
                "%f[%W]", "%1", "%2", "%0", "%z", "x", " ", "\0", "%%", "%.", "%x", "[%]]",
                "%g", "%G", "[%g%s]", "\200", "[\128-\255]", "%f[\0]", "%u", "%S", "[^%d]", "%b%%"}
local letters = {"a", "b", "c", "d", "(", ")", "[", "]", "%", "-", ".", "^", "$", "\0", "1", "x", " ",
                 "\200", "g", "G"}
local starts = {nil, 1, 2, 3, -1, -2, -10, 0, 10, 1e300, -1e300, 2.7}
local replacements = {"<%0>", "%1", "%2-%1", "x%", "%a", "", 7, "%%%1%",
                      {a = "A", ab = false, b = 2, [""] = "E"},
                      function(...) local n = select("#", ...); if n % 2 == 0 then return nil end; return "(" .. n .. ")" end}
local seed = 12345
local function random(n) seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n + 1 end
local function build(from, count)
  local parts = {}
  for i = 1, count do parts[i] = from[random(#from)] end
  return table.concat(parts)
end
for i = 1, 8000 do
  local s, p, init = build(letters, random(9) - 1), build(pieces, random(7) - 1), starts[random(#starts)]
  local plain = random(3) == 1 or nil
  local limit = random(4) == 1 and random(3) - 1 or nil
  sameForAll(s, p, init, replacements[random(#replacements)], limit, plain)
end
)lua", &compared), "same");
    EXPECT_EQ(compared, 32000);
}

// gmatch's call at the subject's end, which skips the matcher where the
// pattern's first piece takes a byte: first pieces that take one (after
// captures), that may take none, and that are errors, over subjects whose
// last match ends at their end and subjects where it does not.
TEST_F(StringPatternsTest, GmatchAtTheSubjectsEndGivesTheInterpretersResults) {
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
local patterns = {
  -- a byte first
  "%w+", "(%w+)%s*=%s*(%w+)", "((%w))", "()%w", "(()%w+)", "a", "ab", ".", ".+", "%a?x", "%%", "%.",
  "%g", "%G", "%q", "\200", "a+b", "(a)+", "=", "x%", "[ab]",
  -- perhaps no byte
  "%w*", "%w-", "%w?", "()", "(%w*)", "a*", ".-", "", "%f[%w]", "%f[%z]", "%b()", "%1", "(a)%1", "$", "^",
  "*", "+", "-", "?", "(", "()()", ")", "(%w*$)", "a$", "[", "[a", "%", "(%", "%b", "%f", "\0a", "(\0",
  "%\0a", "a\0*", string.rep("(", 32) .. "a" .. string.rep(")", 32), string.rep("(", 33) .. "a",
}
local subjects = {"", "a", "ab", "a b", "key = 42", "x=1 y", "((a))", "ab\0", "a%", "aa.", "\200"}
for _, p in ipairs(patterns) do
  for _, s in ipairs(subjects) do
    same("gmatch(" .. string.format("%q, %q", s, p) .. ")", function(f) return gmatchAll(f.gmatch, s, p) end)
  end
end
)lua", &compared), "same");
    EXPECT_EQ(compared, 627);
}

// The exported functions pushed as plain C functions, without the cache:
// each call compiles.
TEST_F(StringPatternsTest, TheFunctionsWithoutUpvaluesCompileForEachCall) {
    /* stack: bare -> (global bare) */
    lua_createtable(L, 0, 4);
    const std::pair<const char*, lua_CFunction> functions[] = {{"find", StringPatterns_find},
                                                              {"match", StringPatterns_match},
                                                              {"gmatch", StringPatterns_gmatch},
                                                              {"gsub", StringPatterns_gsub}};
    for (const auto& [name, function] : functions) {
        lua_pushcfunction(L, function);
        lua_setfield(L, -2, name);
    }
    lua_setglobal(L, "bare");
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
local ours = string
for name, f in pairs(ours) do if bare[name] == nil then bare[name] = f end end
string = bare
for _, p in ipairs({"(%w+)=(%w+)", "%d+", "^k", "", "(", "[a", "%f[%w]%w+"}) do
  for _, s in ipairs({"k=v, x=y", "a1b22", "", "kkk"}) do sameForAll(s, p) sameForAll(s, p) end
end
string = ours
)lua", &compared), "same");
    EXPECT_EQ(compared, 7 * 4 * 2 * 4);
}

TEST_F(StringPatternsTest, StringsReachTheFunctionsThroughTheirMetatable) {
    EXPECT_EQ(Run("return tostring(('x').find == string.find and string.find ~= stock.find)"), "true");
}

// gfind is gmatch itself where the backend has the old name (Lua 5.1);
// LuaJIT has none and gets none.
TEST_F(StringPatternsTest, GfindIsGmatchWhereTheBackendHasIt) {
    EXPECT_EQ(Run("return tostring(string.gfind == (stock.gfind and string.gmatch or nil))"), "true");
    EXPECT_EQ(Run("return tostring(stock.gfind ~= nil)"), kLuaJit ? "false" : "true");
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

// The bound counts what the interpreter's matcher nests for: each capture
// open and close, position capture and repetition passed. 199 levels
// match, the 200th raises; a single item that does not repeat, %b, %f and
// back references do not nest. Under LuaJIT its own functions agree.
TEST_F(StringPatternsTest, TheDepthBoundFallsAtTheSamePlace) {
    const struct {
        const char* pattern;  // a Lua expression
        bool tooComplex;
    } cases[] = {
        {"string.rep('a?', 199)", false},
        {"string.rep('a?', 200)", true},
        {"string.rep('a*', 200)", true},
        {"string.rep('a-', 199)", false},
        {"string.rep('a-', 200)", true},
        {"string.rep('b?', 300)", false},
        {"string.rep('a?', 198) .. '()'", false},
        {"string.rep('a?', 199) .. '()'", true},
        {"string.rep('a?', 198) .. '(a)'", true},
        {"string.rep('a?', 197) .. '(a)'", false},
        {"string.rep('%f[a]a', 300)", false},
        {"'(a)' .. string.rep('%1', 299)", false},
        {"string.rep('%baa', 150)", false},
        {"string.rep('.', 300)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string call = std::string("(string.rep('a', 300), ") + c.pattern + ")";
        const std::string ours = Run("local ok, e = pcall(string.find, " + call.substr(1) + " return tostring(e)");
        EXPECT_EQ(ours == "pattern too complex", c.tooComplex) << ours;
        if (kLuaJit) {
            EXPECT_EQ(Run("local ok, e = pcall(stock.find, " + call.substr(1) + " return tostring(e)"), ours);
        }
    }
}

TEST_F(StringPatternsTest, LongPatternsThatNeedNoBacktrackingStillMatch) {
    EXPECT_EQ(Run("return tostring(string.find(string.rep('a', 150000), string.rep('a', 150000)))"), "1");
    EXPECT_EQ(Run("return tostring(#string.match(string.rep('ab', 50000), string.rep('.b', 50000)))"), "100000");
    EXPECT_EQ(Run("return tostring(select(2, string.gsub(string.rep('a', 100000), 'a?', '')))"), "100001");
}

// The host's check, called every kPatternStepsPerCheck steps: a test check
// that raises on its third call ends each function's long backtrack or
// long scans, with the stack as it was.
int checkCalls = 0;
void RaiseOnThirdCall(lua_State* L) {
    if (++checkCalls < 3) return;
    lua_pushstring(L, "stopped by the check");
    lua_error(L);
}

TEST_F(StringPatternsTest, TheHostsCheckEndsALongBacktrack) {
    SetPatternCheck(RaiseOnThirdCall);
    const char* calls[] = {
        "string.find(s, p)",
        "string.match(s, p)",
        "string.gsub(s, p, '')",
        "for _ in string.gmatch(s, p) do end",
        "string.find(s, '(.-)(.-)(.-)(.-)(.-)(.-)x')",
        // Long scans count as steps too: balances, runs and back references
        // over 40,000 bytes from every start, where the starts alone come to
        // fewer than three checks' worth of steps.
        "string.find(string.rep('(', 40000), '%b()')",
        "string.gsub(string.rep('(', 40000), '%b()', '')",
        "string.find(string.rep('a', 40000), 'a*b')",
        "string.find(string.rep('a', 40000), '.-b')",
        "string.match(string.rep('a', 40000), '(a+)%1b')",
    };
    for (const char* call : calls) {
        SCOPED_TRACE(call);
        checkCalls = 0;
        EXPECT_EQ(Run(std::string("local s, p = string.rep('a', 40), string.rep('a*', 30) .. 'b' "
                                  "local ok, e = pcall(function() ") +
                      call + " end) return tostring(e)"),
                  "stopped by the check");
        EXPECT_EQ(checkCalls, 3);
    }
    // Short matches call it seldom, and those calls that return go on.
    checkCalls = 0;
    SetPatternCheck([](lua_State*) { ++checkCalls; });
    EXPECT_EQ(Run("return tostring(string.find(string.rep('a', 30), string.rep('a*', 6) .. 'b'))"), "nil");
    EXPECT_GT(checkCalls, 0);
}

// Under LuaJIT ours but find carry the kinds of the functions they replace,
// so they print and appear in tracebacks as the interpreter's own. find keeps
// a C function's kind: with LuaJIT's, compiled code would run LuaJIT's own
// plain search, out of the time limit's reach. Compiled code runs ours for
// every call, so the host's check still runs in hot loops.
TEST_F(StringPatternsTest, UnderLuaJitOursAreNamedAndCompiledAsTheInterpretersOwn) {
    if (!kLuaJit) GTEST_SKIP() << "Lua 5.1 names every C function by its address";
    EXPECT_EQ(Run(R"lua(
local out = {}
out[#out + 1] = tostring(tostring(string.find) ~= tostring(stock.find))
for _, name in ipairs({"match", "gmatch", "gsub"}) do
  out[#out + 1] = tostring(tostring(string[name]) == tostring(stock[name]))
end
out[#out + 1] = tostring(tostring(string.gmatch("", "")) == tostring(stock.gmatch("", "")))
out[#out + 1] = tostring(tostring(string.gmatch("", "")):match("^function: builtin#%d+$") ~= nil)
out[#out + 1] = tostring(string.find ~= stock.find and string.gmatch("", "") ~= string.gmatch("", ""))
local _, trace = xpcall(function() return string.gmatch("a", "%")() end, debug.traceback)
out[#out + 1] = trace:match("\n\t(%S+): at ")
return table.concat(out, " ")
)lua"),
              "true true true true true true true [" +
                  Run("return tostring(stock.gmatch('', '')):match('builtin#%d+')") + "]");
    // Plain finds in a hot loop, compiled, against the interpreter's own.
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
local s = "the quick brown fox jumps over the lazy dog"
for i = 1, 2000 do
  local init = i % 50 - 25
  same("find " .. init, function(f) return f.find(s, "the", init) end)
  same("plain " .. init, function(f) return f.find(s, "o%", init, true) end)
end
)lua", &compared), "same");
    EXPECT_EQ(compared, 4000);
    // Pattern searches in hot loops still reach the host's check: each of
    // 300 calls takes between one and two checks' worth of steps, so
    // each checks once, compiled or not.
    SetPatternCheck([](lua_State*) { ++checkCalls; });
    for (const char* loop : {"for i = 1, 300 do string.find(s, p) end", "for i = 1, 300 do string.match(s, p) end",
                             "for i = 1, 300 do string.gsub(s, p, '') end",
                             "for i = 1, 300 do for _ in string.gmatch(s, p) do end end"}) {
        SCOPED_TRACE(loop);
        checkCalls = 0;
        EXPECT_EQ(Run(std::string("local s, p = string.rep('a', 28), 'a*a*a*b' ") + loop + " return 'done'"), "done");
        EXPECT_EQ(checkCalls, 300);
    }
}

// debug.setupvalue on the iterator, on the functions' caches and on what
// gmatch keeps of its call before: a changed iterator state is an error, a
// changed or filled cache only costs a compile; never a crash, never a wrong
// result. The iterator's state (the subject, the pattern, the next start,
// the pattern's program) is in its upvalues.
TEST_F(StringPatternsTest, ChangedUpvaluesNeverCrash) {
    // The iterator is a C function, as the stock one is.
    EXPECT_EQ(Run("return debug.getinfo(string.gmatch('a', 'a')).what"), "C");
    ASSERT_EQ(Run("function setState(it, n, v) upvalue(it, n, v) end return ''"),
              "");
    const struct {
        int field;
        const char* value;
        const char* result;  // the loop's collected matches, or its error
    } iterator[] = {
        {1, "{}", "gmatch iterator's state was changed"},
        {1, "12", "gmatch iterator's state was changed"},
        {1, "'b b b'", "b,b,"},
        {2, "nil", "gmatch iterator's state was changed"},
        {2, "'%a+'", "ab,b,"},
        {3, "-1", "gmatch iterator's state was changed"},
        {3, "2.5", "gmatch iterator's state was changed"},
        {3, "2^53", "gmatch iterator's state was changed"},
        {3, "0/0", "gmatch iterator's state was changed"},
        {3, "'1'", "gmatch iterator's state was changed"},
        {3, "2", "b,"},
        {3, "3", ""},
        {3, "5", ""},
        {3, "6", "gmatch iterator's state was changed"},
        {4, "io.stdout", "b,"},
        {4, "{[(' b')] = io.stdout, [1] = 1e300}", "b,"},
        {4, "nil", "b,"},
        // Another pattern's program.
        {4, "upvalue(string.gmatch('ab b', 'a'), 4)", "b,"},
    };
    for (const auto& c : iterator) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Run(std::string("local it = string.gmatch('ab b', ' b') "
                                  "setState(it, ") +
                          std::to_string(c.field) + ", " + c.value +
                          ") local out = '' local ok, e = pcall(function() for m in it do out = out .. m .. ',' end end)"
                          " return ok and out:gsub(' ', '') or e:gsub('^.-%]:%d+: ', '')"),
                  c.result);
    }
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
-- gmatch keeps the pattern of the call before and the block it took.
local g = string.gmatch
sameForAll("a+b+ ab", "(a+)(b+)")
local block = upvalue(g, 3)
for _, held in ipairs({io.stdout, 42, {}, block}) do
  upvalue(g, 2, "(a+)(b+)")
  upvalue(g, 3, held)
  sameForAll("a+b+ ab", "(a+)(b+)")
  upvalue(g, 2, "b+")
  upvalue(g, 3, block)
  sameForAll("a+b+ ab", "b+")
end
for _, f in ipairs({string.find, string.match, string.gmatch, string.gsub}) do
  sameForAll("a+b+ ab", "(a+)(b+)")
  local cache = upvalue(f, 1)
  -- Another pattern's program under this key, and foreign values.
  local held
  for k, v in pairs(cache) do
    if type(k) == "string" then held = v end
  end
  cache["(a+)(b+)"], cache["a+"] = nil, nil
  cache["(a+)(b+)"], cache["a+"] = held, held
  cache[" +"] = io.stdout
  cache["b+"] = newproxy and newproxy(true) or {}
  sameForAll("a+b+ ab", "(a+)(b+)")
  sameForAll("a+b+ ab", "a+")
  sameForAll("a+b+ ab", " +")
  sameForAll("a+b+ ab", "b+")
  cache[1] = "many"
  sameForAll("a+b+ ab", "b+")
  upvalue(f, 1, 42)
  sameForAll("a+b+ ab", "(a+)(b+)")
end
)lua", &compared), "same");
}

// The cache holds a bounded number of programs, and a gsub whose
// replacement function runs many other patterns (emptying the cache many
// times over) still runs its own.
TEST_F(StringPatternsTest, TheCacheStaysBoundedAndChangesUnderARunningGsub) {
    EXPECT_EQ(Run("for i = 1, 1000 do string.find('x', '%d' .. i) end "
                  "local n = 0 for _ in pairs(upvalue(string.find, 1)) do n = n + 1 end "
                  "return tostring(n <= 33)"),
              "true");
    int compared = 0;
    EXPECT_EQ(Compare(R"lua(
same("nested gsub", function(f)
  local i = 0
  return f.gsub("a1 b22 c333 d4444", "(%a)(%d+)", function(letter, digits)
    for j = 1, 100 do i = i + 1; string.gsub(digits, "%d" .. i, "") ; string.match(digits, "()" .. j) end
    return digits .. letter
  end)
end)
)lua", &compared), "same");
}

}  // namespace
