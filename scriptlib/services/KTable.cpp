// The `k` table: the script library's general services. Each function is
// registered through LuaBoundary so that no C++ exception reaches Lua.

#include "scriptlib/core/Binding.h"
#include "scriptlib/services/KFunctions.h"

static const luaL_Reg kFunctions[] = {
    {"GetIsTransGamingOnMac", LuaBoundary<k_GetIsTransGamingOnMac>},
    {"GetTick", LuaBoundary<k_GetTick>},
    {"LoadChannelGroup", LuaBoundary<k_LoadChannelGroup>},
    {"RemoveChannelGroup", LuaBoundary<k_RemoveChannelGroup>},
    {"LoadChannelGroupDQ", LuaBoundary<k_LoadChannelGroupDQ>},
    {"LoadTextureDQ", LuaBoundary<k_LoadTextureDQ>},
    {"LoadTexture", LuaBoundary<k_LoadTexture>},
    {"GetDQProgress", LuaBoundary<k_GetDQProgress>},
    {"RemoveDQ", LuaBoundary<k_RemoveDQ>},
    {"RemoveEntireDQ", LuaBoundary<k_RemoveEntireDQ>},
    {"LoadBuffer", LuaBoundary<k_LoadBuffer>},
    {"LoadBufferDQ", LuaBoundary<k_LoadBufferDQ>},
    {"GetTable", LuaBoundary<k_GetTable>},
    {nullptr, nullptr},
};

// Pushes 1: the `k` table (also the module "k").
int Luaopen_KLIB(lua_State* L) {
    luaL_register(L, "k", kFunctions);
    return 1;
}
