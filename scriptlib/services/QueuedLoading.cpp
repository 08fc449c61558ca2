// PLACEHOLDER: replaced by the queued-loading module.
#include "scriptlib/services/KFunctions.h"
int k_LoadChannelGroupDQ(lua_State*) { return 0; }
int k_LoadTextureDQ(lua_State*) { return 0; }
int k_GetDQProgress(lua_State*) { return 0; }
int k_RemoveDQ(lua_State*) { return 0; }
int k_RemoveEntireDQ(lua_State*) { return 0; }
int k_LoadBufferDQ(lua_State*) { return 0; }
