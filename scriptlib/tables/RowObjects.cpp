// Row objects: emptying and deleting a row, reading and writing its cells,
// and copying and exchanging whole rows.
//
// Every script function here returns nothing and changes nothing when the
// script has no owner channel or the owner no array-table channel, and when
// a row object's table (or a column object's column) is gone, unless it
// raises first: the same-table checks come before those look-ups, except in
// SetContent, which checks the array-table channel first. A value that is
// not the row (or column) object expected raises Lua's argument error.
#include "host/KelArrayUnique.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/tables/CellOperations.h"
#include "scriptlib/tables/TableObjects.h"

namespace {

const char* const kGetContentError = "Get content of the row error the column does not belong to this row";
const char* const kSetContentError = "Set content of the row error the column does not belong to this row";
const char* const kCopyError = "CopyRow Row error the target row table does not belong to source row table";
const char* const kSwapError = "SwapRow error the target row table does not belong to source row table";

// row:Erase ()
// Empties the row's cell in every column that has one (no bytes, then
// CellChanged); makes no cell. Returns nothing.
int row_Erase(lua_State* L) {
    const auto [owner, self] = CheckOwnedRow(L);
    ArrayTable* table = FindTable(owner, self->tableIndex);
    if (!table) return 0;
    const int32_t row = self->rowIndex;
    for (int index = 0; index < table->GetColumnCount(); ++index) {
        ArrayColumn* column = table->GetColumnAt(index);
        if (!column) continue;
        if (ArrayCell* cell = column->GetCell(row)) {
            cell->SetCellData(nullptr, 0);
            cell->CellChanged();
        }
    }
    return 0;
}

// row:Delete ()
// Removes the row from its table; the object keeps its index, naming
// whatever row then stands there. Returns nothing.
int row_Delete(lua_State* L) {
    const auto [owner, self] = CheckOwnedRow(L);
    ArrayTable* table = FindTable(owner, self->tableIndex);
    if (!table) return 0;
    const int32_t row = self->rowIndex;
    table->DeleteRow(row);
    return 0;
}

// row:GetContent (column)
// Returns the row's cell in column as col:GetContent reads it, without the
// "GetData" message. Raises an error if column belongs to another table.
int row_GetContent(lua_State* L) {
    const auto [owner, self] = CheckOwnedRow(L);
    const LuaTableColumnRef* columnRef = CheckColumn(L, 2);
    if (columnRef->tableIndex != self->tableIndex) RaiseLibraryError(L, kGetContentError);
    ArrayColumn* column = FindColumn(owner, columnRef->tableIndex, columnRef->columnIndex);
    if (!column) return 0;
    return PushCellContent(L, column, self->rowIndex, false);
}

// row:SetContent (column, value)
// Writes value into the row's cell in column as col:SetContent does. Returns
// nothing. Raises an error if column belongs to another table.
int row_SetContent(lua_State* L) {
    const auto [owner, self] = CheckOwnedRow(L);
    const LuaTableColumnRef* columnRef = CheckColumn(L, 2);
    if (!owner || !owner->GetArrayUnique()) return 0;
    if (columnRef->tableIndex != self->tableIndex) RaiseLibraryError(L, kSetContentError);
    ArrayColumn* column = FindColumn(owner, columnRef->tableIndex, columnRef->columnIndex);
    if (!column) return 0;
    WriteCellContent(L, column, self->rowIndex, 3);
    return 0;
}

// row:Copy (target)
// Copies the row's cell in every column into row target, making missing
// cells. Returns nothing. Raises an error if target is of another table.
int row_Copy(lua_State* L) {
    const auto [owner, source] = CheckOwnedRow(L);
    const LuaTableRowRef* target = CheckRow(L, 2);
    if (source->tableIndex != target->tableIndex) RaiseLibraryError(L, kCopyError);
    if (source->rowIndex == target->rowIndex) return 0;
    ArrayTable* table = FindTable(owner, source->tableIndex);
    if (!table) return 0;
    const int32_t sourceRow = source->rowIndex;
    const int32_t targetRow = target->rowIndex;
    WalkCells(CellWalk::Rows(table, sourceRow, targetRow), CellOperation::Copy);
    return 0;
}

// row:SwapContent (other)
// Exchanges the row's cells with other's in every column, making missing
// cells, with no CellChanged. Returns nothing. Raises an error if other is of
// another table.
int row_SwapContent(lua_State* L) {
    const auto [owner, first] = CheckOwnedRow(L);
    const LuaTableRowRef* second = CheckRow(L, 2);
    if (first->tableIndex != second->tableIndex) RaiseLibraryError(L, kSwapError);
    if (!owner) return 0;
    const int32_t tableIndex = first->tableIndex;
    const int32_t rowA = first->rowIndex;
    const int32_t rowB = second->rowIndex;
    owner->SwapRows(tableIndex, rowA, rowB);
    return 0;
}

}  // namespace

static const luaL_Reg rowMethods[] = {
    {"Erase", LuaBoundary<row_Erase>},
    {"Delete", LuaBoundary<row_Delete>},
    {"GetContent", LuaBoundary<row_GetContent>},
    {"SetContent", LuaBoundary<row_SetContent>},
    {"Copy", LuaBoundary<row_Copy>},
    {"SwapContent", LuaBoundary<row_SwapContent>},
    {nullptr, nullptr},
};

// Pushes 1: the metatable "Tessark.row".
int Luaopen_RowLIB(lua_State* L) {
    NewObjectMetatable(L, kRowMeta, rowMethods);
    return 1;
}
