// PLACEHOLDER: replaced by the immediate-loading module.
#include "scriptlib/services/KFunctions.h"
int k_LoadChannelGroup(lua_State*) { return 0; }
int k_RemoveChannelGroup(lua_State*) { return 0; }
int k_LoadTexture(lua_State*) { return 0; }
int k_LoadBuffer(lua_State*) { return 0; }
