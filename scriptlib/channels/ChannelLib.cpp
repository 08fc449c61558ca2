// PLACEHOLDER: replaced by the channel library module.
#include "scriptlib/core/Binding.h"
int Luaopen_ChannelLIB(lua_State*) { return 0; }
int Luaopen_ChannelGroupLIB(lua_State*) { return 0; }
