// PLACEHOLDER: replaced by the array-table module (sorting and row swapping).
#include "plugin/Kel_Lua.h"
void Kel_Lua::SortArrayTable(int, int, int) {}
void Kel_Lua::SwapRows(int, int, int) {}
