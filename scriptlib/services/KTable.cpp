// The `k` table: the script library's general services.

#include "scriptlib/core/Binding.h"
#include "scriptlib/services/KFunctions.h"

static const luaL_Reg kFunctions[] = {
    {"GetIsTransGamingOnMac", k_GetIsTransGamingOnMac},
    {"GetTick", k_GetTick},
    {"LoadChannelGroup", k_LoadChannelGroup},
    {"RemoveChannelGroup", k_RemoveChannelGroup},
    {"LoadChannelGroupDQ", k_LoadChannelGroupDQ},
    {"LoadTextureDQ", k_LoadTextureDQ},
    {"LoadTexture", k_LoadTexture},
    {"GetDQProgress", k_GetDQProgress},
    {"RemoveDQ", k_RemoveDQ},
    {"RemoveEntireDQ", k_RemoveEntireDQ},
    {"LoadBuffer", k_LoadBuffer},
    {"LoadBufferDQ", k_LoadBufferDQ},
    {"GetTable", k_GetTable},
    {nullptr, nullptr},
};

int Luaopen_KLIB(lua_State* L) {
    luaL_register(L, "k", kFunctions);  // leaves the table on the stack
    return 1;
}
