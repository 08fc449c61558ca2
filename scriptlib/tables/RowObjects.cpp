// Row objects: emptying and deleting a row, reading and writing its cells,
// and copying and exchanging whole rows.
#include "host/KelArrayUnique.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/tables/CellOperations.h"
#include "scriptlib/tables/TableObjects.h"

namespace {

const char* const kGetContentError = "Get content of the row error the column does not belong to this row";
const char* const kSetContentError = "Set content of the row error the column does not belong to this row";
const char* const kCopyError = "CopyRow Row error the target row table does not belong to source row table";
const char* const kSwapError = "SwapRow error the target row table does not belong to source row table";

int row_Erase(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableRowRef* self = CheckRow(L, 1);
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

int row_Delete(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableRowRef* self = CheckRow(L, 1);
    ArrayTable* table = FindTable(owner, self->tableIndex);
    if (!table) return 0;
    const int32_t row = self->rowIndex;
    table->DeleteRow(row);
    return 0;
}

int row_GetContent(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableRowRef* self = CheckRow(L, 1);
    const LuaTableColumnRef* columnRef = CheckColumn(L, 2);
    if (columnRef->tableIndex != self->tableIndex) RaiseLibraryError(L, kGetContentError);
    ArrayColumn* column = FindColumn(owner, columnRef->tableIndex, columnRef->columnIndex);
    if (!column) return 0;
    return PushCellContent(L, column, self->rowIndex, false);
}

int row_SetContent(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableRowRef* self = CheckRow(L, 1);
    const LuaTableColumnRef* columnRef = CheckColumn(L, 2);
    if (!owner || !owner->GetArrayUnique()) return 0;
    if (columnRef->tableIndex != self->tableIndex) RaiseLibraryError(L, kSetContentError);
    ArrayColumn* column = FindColumn(owner, columnRef->tableIndex, columnRef->columnIndex);
    if (!column) return 0;
    WriteCellContent(L, column, self->rowIndex, 3);
    return 0;
}

// Every column of the table; missing target cells are made.
void CopyRow(ArrayTable* table, int32_t sourceRow, int32_t targetRow) {
    for (int index = 0; index < table->GetColumnCount(); ++index) {
        ArrayColumn* column = table->GetColumnAt(index);
        if (!column) continue;
        if (!column->GetCell(targetRow)) column->CreateCell(targetRow);
        const ColumnKind kind = GetColumnKind(column);
        ArrayCell* from = column->GetCell(sourceRow);
        ArrayCell* to = column->GetCell(targetRow);
        if (from && to) CopyCell(kind, from, to);
    }
}

int row_Copy(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableRowRef* source = CheckRow(L, 1);
    const LuaTableRowRef* target = CheckRow(L, 2);
    if (source->tableIndex != target->tableIndex) RaiseLibraryError(L, kCopyError);
    if (source->rowIndex == target->rowIndex) return 0;
    ArrayTable* table = FindTable(owner, source->tableIndex);
    if (!table) return 0;
    const int32_t sourceRow = source->rowIndex;
    const int32_t targetRow = target->rowIndex;
    CopyRow(table, sourceRow, targetRow);
    return 0;
}

int row_SwapContent(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableRowRef* first = CheckRow(L, 1);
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
    NewObjectMetatableForFirstUse(L, kRowMeta, rowMethods);
    return 1;
}
