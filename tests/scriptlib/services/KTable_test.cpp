// The `k` table as a fresh state gets it: its thirteen functions, as a
// global library table that is also the module "k".

#include <gtest/gtest.h>

#include "scriptlib/core/Binding.h"

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

namespace {

class KTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        L = luaL_newstate();
        ASSERT_NE(L, nullptr);
        luaL_openlibs(L);
        lua_settop(L, 0);
    }
    void TearDown() override { lua_close(L); }
    lua_State* L = nullptr;
};

TEST_F(KTableTest, HoldsExactlyItsThirteenFunctions) {
    EXPECT_EQ(Luaopen_KLIB(L), 1);
    ASSERT_EQ(lua_gettop(L), 1);
    lua_getglobal(L, "k");
    EXPECT_TRUE(lua_rawequal(L, 1, -1));
    lua_settop(L, 0);

    // Exactly these names, each a function, and the table is also the module "k".
    ASSERT_EQ(luaL_dostring(L,
                            "local names, functions = {}, 0\n"
                            "for name, f in pairs(k) do\n"
                            "  names[#names + 1] = name\n"
                            "  if type(f) == 'function' then functions = functions + 1 end\n"
                            "end\n"
                            "table.sort(names)\n"
                            "return table.concat(names, ','), functions, package.loaded.k == k"),
              0)
        << lua_tostring(L, -1);
    EXPECT_STREQ(lua_tostring(L, -3),
                 "GetDQProgress,GetIsTransGamingOnMac,GetTable,GetTick,LoadBuffer,LoadBufferDQ,LoadChannelGroup,"
                 "LoadChannelGroupDQ,LoadTexture,LoadTextureDQ,RemoveChannelGroup,RemoveDQ,RemoveEntireDQ");
    EXPECT_EQ(lua_tonumber(L, -2), 13);
    EXPECT_TRUE(lua_toboolean(L, -1));
}

}  // namespace
