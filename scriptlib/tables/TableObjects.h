// Table, column and row objects: Lua full userdata that hold only indices
// into the owner's array-table channel, looked up again on every use.
#pragma once

#include <cstdint>

#include "scriptlib/core/Binding.h"

class Kel_Lua;
class ArrayTable;
class ArrayColumn;

struct LuaTableRef {
    int32_t tableIndex;
};
struct LuaTableColumnRef {
    int32_t tableIndex;
    int32_t columnIndex;
};
struct LuaTableRowRef {
    int32_t tableIndex;
    int32_t rowIndex;
};

// The object at argument 1 / at `arg`, or the standard argument error
// (pushes 0).
LuaTableRef* CheckTable(lua_State* L);
LuaTableColumnRef* CheckColumn(lua_State* L, int arg);
LuaTableRowRef* CheckRow(lua_State* L, int arg);

// A method's owner and its object at argument 1, as GetOwnerChannel and then
// CheckTable / CheckColumn / CheckRow give them, with one look-up of the
// owner entry (pushes 0).
template <class Ref>
struct OwnedObject {
    Kel_Lua* owner;
    Ref* self;
};
OwnedObject<LuaTableRef> CheckOwnedTable(lua_State* L);
OwnedObject<LuaTableColumnRef> CheckOwnedColumn(lua_State* L);
OwnedObject<LuaTableRowRef> CheckOwnedRow(lua_State* L);

// Each pushes 1 object.
void PushTable(lua_State* L, int32_t tableIndex);
void PushColumn(lua_State* L, int32_t tableIndex, int32_t columnIndex);
void PushRow(lua_State* L, int32_t tableIndex, int32_t rowIndex);

// Lookups through the owner's GetArrayUnique, asked at every call; none
// when the owner, the array-table channel, the table or the column is none.
ArrayTable* FindTable(Kel_Lua* owner, int32_t tableIndex);
ArrayColumn* FindColumn(Kel_Lua* owner, int32_t tableIndex, int32_t columnIndex);
