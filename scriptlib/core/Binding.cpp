// PLACEHOLDER: replaced by the binding framework module.
#include "scriptlib/core/Binding.h"
void SetOwnerEntry(lua_State*, Kel_Lua*) {}
Kel_Lua* GetOwnerChannel(lua_State*) { return nullptr; }
