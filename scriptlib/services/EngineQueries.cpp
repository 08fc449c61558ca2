// PLACEHOLDER: replaced by the engine-queries module.
#include "scriptlib/services/KFunctions.h"
int k_GetIsTransGamingOnMac(lua_State*) { return 0; }
int k_GetTick(lua_State*) { return 0; }
