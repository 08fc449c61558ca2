// Column objects: emptying a column, reading and writing its cells, and
// copying and exchanging whole columns.
//
// Every script function here returns nothing and changes nothing when the
// script has no owner channel or the owner no array-table channel, and when
// a column object's table or column is gone (its indices lead to none now).
// A value that is not a column object raises Lua's argument error.
#include "host/KelArrayUnique.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/tables/CellOperations.h"
#include "scriptlib/tables/TableObjects.h"

namespace {

// col:Erase ()
// Empties every cell of the column (no bytes, then CellChanged); a row
// without a cell stays without one. Returns nothing.
int column_Erase(lua_State* L) {
    const auto [owner, self] = CheckOwnedColumn(L);
    ArrayColumn* column = FindColumn(owner, self->tableIndex, self->columnIndex);
    if (!column) return 0;
    for (int row = 0; row < column->GetCellCount(); ++row) {
        if (ArrayCell* cell = column->GetCell(row)) {
            cell->SetCellData(nullptr, 0);
            cell->CellChanged();
        }
    }
    return 0;
}

// col:GetContent ([row])
// Returns the cell at row (0 unless a number): a number for a number column,
// also without a cell (showing "GetData" on the engine's messages); a string
// for a text cell; nothing for other columns or a text row without a cell.
int column_GetContent(lua_State* L) {
    const auto [owner, self] = CheckOwnedColumn(L);
    const int32_t row = OptInt32(L, 2, 0);  // row 0 unless a number
    ArrayColumn* column = FindColumn(owner, self->tableIndex, self->columnIndex);
    if (!column) return 0;
    return PushCellContent(L, column, row, true);
}

// col:SetContent (row, value)
// Makes the cell at row (0 unless a number) and writes value: a number column
// takes a number or numeric string, a text column a string or number up to
// its first zero byte; another value stores nothing. Returns nothing.
int column_SetContent(lua_State* L) {
    const auto [owner, self] = CheckOwnedColumn(L);
    const int32_t row = OptInt32(L, 2, 0);  // row 0 unless a number
    ArrayColumn* column = FindColumn(owner, self->tableIndex, self->columnIndex);
    if (!column) return 0;
    WriteCellContent(L, column, row, 3);
    return 0;
}

bool SameColumnType(ArrayColumn* a, ArrayColumn* b) {
    GUID typeA{}, typeB{};
    a->GetColumnType(&typeA);
    b->GetColumnType(&typeB);
    return typeA == typeB;
}

// Walks the columns of the objects at arguments 1 and 2 with `operation`
// when both are there and of one type (pushes 0).
int WalkColumnArguments(lua_State* L, CellOperation operation) {
    const auto [owner, firstRef] = CheckOwnedColumn(L);
    const LuaTableColumnRef* secondRef = CheckColumn(L, 2);
    ArrayColumn* first = FindColumn(owner, firstRef->tableIndex, firstRef->columnIndex);
    ArrayColumn* second = FindColumn(owner, secondRef->tableIndex, secondRef->columnIndex);
    if (!first || !second) return 0;
    if (SameColumnType(first, second)) WalkCells(CellWalk::Columns(first, second), operation);
    return 0;
}

// col:Copy (target)
// Copies each row of col into the same row of target, making target's
// missing cells, when both are of one type. Returns nothing.
int column_Copy(lua_State* L) { return WalkColumnArguments(L, CellOperation::Copy); }

// col:SwapContent (other)
// Exchanges the cells of col and other row by row, for as many rows as col
// has, making missing cells, when both are of one type. Returns nothing.
int column_SwapContent(lua_State* L) { return WalkColumnArguments(L, CellOperation::Swap); }

}  // namespace

static const luaL_Reg columnMethods[] = {
    {"Erase", LuaBoundary<column_Erase>},
    {"GetContent", LuaBoundary<column_GetContent>},
    {"SetContent", LuaBoundary<column_SetContent>},
    {"Copy", LuaBoundary<column_Copy>},
    {"SwapContent", LuaBoundary<column_SwapContent>},
    {nullptr, nullptr},
};

// Pushes 1: the metatable "Tessark.column".
int Luaopen_ColumnLIB(lua_State* L) {
    NewObjectMetatable(L, kColumnMeta, columnMethods);
    return 1;
}
