// What differs between the two Lua backends, and only that: the `jit` table
// scripts see, and what the library boundary does with an exception of no
// standard type.

#include <string>

#include "scriptlib/core/Binding.h"
#include "scriptlib/core/LuaBackend.h"
#include "tests/scriptlib/support/ScriptHost.h"

extern "C" {
#include <lualib.h>
}

namespace {

class LuaBackendTest : public ScriptHostTest {};

TEST_F(LuaBackendTest, ScriptsSeeTheJitTableOnlyUnderLuaJit) {
    ASSERT_EQ(Run("seen = type(jit) == 'table' and jit.version or type(jit)"), kOk);
    EXPECT_EQ(GlobalText("seen"), kLuaJit ? "LuaJIT 2.1.0-beta3" : "nil");
    EXPECT_STREQ(kLuaBackendName, kLuaJit ? "LuaJIT 2.1.0-beta3" : "Lua 5.1.5");
}

struct NotStandard {};
int ThrowNotStandard(lua_State*) { throw NotStandard{}; }

// Lua 5.1 (a C library) cannot unwind a C++ exception, so the boundary
// catches every one. Under LuaJIT the boundary must not catch everything
// (a Lua error is an exception there); LuaJIT itself turns the exception
// into a Lua error at the protected call.
TEST_F(LuaBackendTest, AnExceptionOfNoStandardTypeEndsAsALuaError) {
    lua_State* L = luaL_newstate();
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    lua_register(L, "throwing", LuaBoundary<ThrowNotStandard>);
    ASSERT_EQ(luaL_dostring(L,
                            "local ok, e = pcall(throwing)\n"
                            "local ok2, e2 = pcall(function() local x = 1; throwing() end)\n"
                            "return ok, e, ok2, e2"),
              0);
    ASSERT_EQ(lua_gettop(L), 4);
    const char* expected = kLuaJit ? "C++ exception" : "unexpected failure in a library function";
    EXPECT_FALSE(lua_toboolean(L, 1));
    EXPECT_STREQ(lua_tostring(L, 2), expected);
    EXPECT_FALSE(lua_toboolean(L, 3));
    EXPECT_STREQ(lua_tostring(L, 4), expected);
    lua_close(L);
}

}  // namespace
