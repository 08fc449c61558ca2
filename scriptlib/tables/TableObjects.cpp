// PLACEHOLDER: replaced by the array-table module.
#include "scriptlib/core/Binding.h"
#include "scriptlib/services/KFunctions.h"
int k_GetTable(lua_State*) { return 0; }
int Luaopen_TableLIB(lua_State*) { return 0; }
int Luaopen_ColumnLIB(lua_State*) { return 0; }
int Luaopen_RowLIB(lua_State*) { return 0; }
