// Table objects: checking and making the three object kinds, finding tables
// and columns by name, k.GetTable and the table methods.
//
// Every script function here returns nothing and changes nothing when the
// script has no owner channel or the owner no array-table channel. A table
// or column is "gone" when its object's index leads to none now. Names match
// when they are equal with A to Z taken as a to z; a number names its text.
// A value that is not the table (or column) object expected raises Lua's
// argument error.
#include "scriptlib/tables/TableObjects.h"

#include "host/KelArrayUnique.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/services/KTable.h"
#include "scriptlib/tables/NameOrder.h"

// Each also refuses a userdata that carries the metatable but is too small
// for the record, so no record is read past its block.
LuaTableRef* CheckTable(lua_State* L) {
    return static_cast<LuaTableRef*>(CheckObjectRecord(L, 1, kTableMeta, sizeof(LuaTableRef)));
}

LuaTableColumnRef* CheckColumn(lua_State* L, int arg) {
    return static_cast<LuaTableColumnRef*>(CheckObjectRecord(L, arg, kColumnMeta, sizeof(LuaTableColumnRef)));
}

LuaTableRowRef* CheckRow(lua_State* L, int arg) {
    return static_cast<LuaTableRowRef*>(CheckObjectRecord(L, arg, kRowMeta, sizeof(LuaTableRowRef)));
}

namespace {

template <class Ref>
OwnedObject<Ref> CheckOwnedObject(lua_State* L, const char* metatableName) {
    const OwnedRecord object = CheckOwnedRecord(L, 1, metatableName, sizeof(Ref));
    return {object.owner, static_cast<Ref*>(object.block)};
}

}  // namespace

OwnedObject<LuaTableRef> CheckOwnedTable(lua_State* L) { return CheckOwnedObject<LuaTableRef>(L, kTableMeta); }

OwnedObject<LuaTableColumnRef> CheckOwnedColumn(lua_State* L) {
    return CheckOwnedObject<LuaTableColumnRef>(L, kColumnMeta);
}

OwnedObject<LuaTableRowRef> CheckOwnedRow(lua_State* L) { return CheckOwnedObject<LuaTableRowRef>(L, kRowMeta); }

void PushTable(lua_State* L, int32_t tableIndex) {
    *static_cast<LuaTableRef*>(NewObjectRecord(L, kTableMeta, sizeof(LuaTableRef))) = LuaTableRef{tableIndex};
}

void PushColumn(lua_State* L, int32_t tableIndex, int32_t columnIndex) {
    *static_cast<LuaTableColumnRef*>(NewObjectRecord(L, kColumnMeta, sizeof(LuaTableColumnRef))) =
        LuaTableColumnRef{tableIndex, columnIndex};
}

void PushRow(lua_State* L, int32_t tableIndex, int32_t rowIndex) {
    *static_cast<LuaTableRowRef*>(NewObjectRecord(L, kRowMeta, sizeof(LuaTableRowRef))) =
        LuaTableRowRef{tableIndex, rowIndex};
}

ArrayTable* FindTable(Kel_Lua* owner, int32_t tableIndex) {
    if (!owner) return nullptr;
    Kel_Array_Unique* tables = owner->GetArrayUnique();
    return tables ? tables->GetTableAt(tableIndex) : nullptr;
}

ArrayColumn* FindColumn(Kel_Lua* owner, int32_t tableIndex, int32_t columnIndex) {
    ArrayTable* table = FindTable(owner, tableIndex);
    return table ? table->GetColumnAt(columnIndex) : nullptr;
}

namespace {

struct NameArg {
    const char* text;  // none when the argument is neither a string nor a number
    size_t length;
};

// A name argument as lua_tolstring converts it (pushes 0).
NameArg ToNameArg(lua_State* L, int arg) {
    const int type = lua_type(L, arg);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return {nullptr, 0};
    NameArg name{nullptr, 0};
    name.text = lua_tolstring(L, arg, &name.length);
    return name;
}

// The lowest table index with the name, or -1.
int FindTableIndex(Kel_Array_Unique* tables, const NameArg& name) {
    for (int index = 0; index < tables->GetTableCount(); ++index) {
        ArrayTable* table = tables->GetTableAt(index);
        if (table && NameMatches(table->GetTableName(), name.text, name.length)) return index;
    }
    return -1;
}

int FindColumnIndex(ArrayTable* table, const NameArg& name) {
    for (int index = 0; index < table->GetColumnCount(); ++index) {
        ArrayColumn* column = table->GetColumnAt(index);
        if (column && NameMatches(column->GetColumnName(), name.text, name.length)) return index;
    }
    return -1;
}

// tbl:GetColumn (name)
// Returns a column object for the table's first column called name; nothing
// when none is, name is neither a string nor a number, or the table is gone.
int table_GetColumn(lua_State* L) {
    const auto [owner, self] = CheckOwnedTable(L);
    if (!owner || !owner->GetArrayUnique()) return 0;
    const NameArg name = ToNameArg(L, 2);
    if (!name.text) return 0;
    ArrayTable* table = FindTable(owner, self->tableIndex);
    if (!table) return 0;
    const int index = FindColumnIndex(table, name);
    if (index < 0) return 0;
    PushColumn(L, self->tableIndex, index);
    return 1;
}

// tbl:GetRow ([row])
// Returns a row object for index row (a number or numeric string, truncated
// toward zero; 0 otherwise), whether or not that row exists.
int table_GetRow(lua_State* L) {
    const auto [owner, self] = CheckOwnedTable(L);
    if (!owner || !owner->GetArrayUnique()) return 0;
    const int32_t row = OptInt32(L, 2, 0);  // row 0 unless a number
    if (!FindTable(owner, self->tableIndex)) return 0;
    PushRow(L, self->tableIndex, row);
    return 1;
}

// tbl:Clear ()
// Empties the table through the array-table channel. Returns nothing.
int table_Clear(lua_State* L) {
    const auto [owner, self] = CheckOwnedTable(L);
    ArrayTable* table = FindTable(owner, self->tableIndex);
    if (!table) return 0;
    table->ClearTable();
    return 0;
}

// mode 0 for SortAscending, 1 for SortDescending (pushes 0).
int SortTable(lua_State* L, int mode) {
    const auto [owner, self] = CheckOwnedTable(L);
    const LuaTableColumnRef* column = CheckColumn(L, 2);
    if (column->tableIndex != self->tableIndex) return 0;
    if (!FindColumn(owner, self->tableIndex, column->columnIndex)) return 0;
    const int32_t tableIndex = self->tableIndex;
    const int32_t columnIndex = column->columnIndex;
    owner->SortArrayTable(mode, tableIndex, columnIndex);
    return 0;
}

// tbl:SortAscending (column)
// Sorts the rows by column: rows without a cell first, then the greatest
// numbers or the texts that come last. A column of another table does
// nothing. Returns nothing.
int table_SortAscending(lua_State* L) { return SortTable(L, 0); }
// tbl:SortDescending (column)
// Sorts the rows by column: the smallest numbers or the texts that come
// first, rows without a cell last. A column of another table does nothing.
int table_SortDescending(lua_State* L) { return SortTable(L, 1); }

// tbl:GetRowCount ()
// Returns the table's row count as a number.
int table_GetRowCount(lua_State* L) {
    const auto [owner, self] = CheckOwnedTable(L);
    ArrayTable* table = FindTable(owner, self->tableIndex);
    if (!table) return 0;
    lua_pushnumber(L, table->GetTableRowCount());
    return 1;
}

// k.GetTable (name)
// Returns a table object for the first table called name; nothing when none
// is or name is neither a string nor a number. Raises no error of its own.
int k_GetTable(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    if (!owner) return 0;
    const NameArg name = ToNameArg(L, 1);
    if (!name.text) return 0;
    Kel_Array_Unique* tables = owner->GetArrayUnique();
    if (!tables) return 0;
    const int index = FindTableIndex(tables, name);
    if (index < 0) return 0;
    PushTable(L, index);
    return 1;
}

}  // namespace

extern const luaL_Reg kTableFunctions[] = {
    {"GetTable", LuaBoundary<k_GetTable>},
    {nullptr, nullptr},
};

static const luaL_Reg tableMethods[] = {
    {"GetColumn", LuaBoundary<table_GetColumn>},
    {"GetRow", LuaBoundary<table_GetRow>},
    {"Clear", LuaBoundary<table_Clear>},
    {"SortAscending", LuaBoundary<table_SortAscending>},
    {"SortDescending", LuaBoundary<table_SortDescending>},
    {"GetRowCount", LuaBoundary<table_GetRowCount>},
    {nullptr, nullptr},
};

// Pushes 1: the metatable "Tessark.table".
int Luaopen_TableLIB(lua_State* L) {
    NewObjectMetatable(L, kTableMeta, tableMethods);
    return 1;
}
