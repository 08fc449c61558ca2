// Column objects: emptying a column, reading and writing its cells, and
// copying and exchanging whole columns.
#include "host/KelArrayUnique.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/tables/CellOperations.h"
#include "scriptlib/tables/TableObjects.h"

namespace {

int column_Erase(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableColumnRef* self = CheckColumn(L, 1);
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

int column_GetContent(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableColumnRef* self = CheckColumn(L, 1);
    const int32_t row = OptInt32(L, 2, 0);  // row 0 unless a number
    ArrayColumn* column = FindColumn(owner, self->tableIndex, self->columnIndex);
    if (!column) return 0;
    return PushCellContent(L, column, row, true);
}

int column_SetContent(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableColumnRef* self = CheckColumn(L, 1);
    const int32_t row = OptInt32(L, 2, 0);  // row 0 unless a number
    ArrayColumn* column = FindColumn(owner, self->tableIndex, self->columnIndex);
    if (!column) return 0;
    WriteCellContent(L, column, row, 3);
    return 0;
}

bool SameChannelType(ArrayColumn* a, ArrayColumn* b) {
    GUID typeA{}, typeB{};
    a->GetColumnChannelType(&typeA);
    b->GetColumnChannelType(&typeB);
    return typeA == typeB;
}

bool SameColumnType(ArrayColumn* a, ArrayColumn* b) {
    GUID typeA{}, typeB{};
    a->GetColumnType(&typeA);
    b->GetColumnType(&typeB);
    return typeA == typeB;
}

// Rows from 0 below the source's count; missing target cells are made.
void CopyColumn(ArrayColumn* source, ArrayColumn* target) {
    for (int row = 0; row < source->GetCellCount(); ++row) {
        if (!target->GetCell(row)) target->CreateCell(row);
        const ColumnKind kind = GetColumnKind(source);
        if (kind == ColumnKind::Channel && !SameChannelType(source, target)) continue;
        ArrayCell* from = source->GetCell(row);
        ArrayCell* to = target->GetCell(row);
        if (from && to) CopyCell(kind, from, to);
    }
}

int column_Copy(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableColumnRef* sourceRef = CheckColumn(L, 1);
    const LuaTableColumnRef* targetRef = CheckColumn(L, 2);
    ArrayColumn* source = FindColumn(owner, sourceRef->tableIndex, sourceRef->columnIndex);
    ArrayColumn* target = FindColumn(owner, targetRef->tableIndex, targetRef->columnIndex);
    if (!source || !target) return 0;
    if (SameColumnType(source, target)) CopyColumn(source, target);
    return 0;
}

// Rows from 0 below the first column's count; missing cells are made in both.
void SwapColumns(ArrayColumn* first, ArrayColumn* second) {
    for (int row = 0; row < first->GetCellCount(); ++row) {
        if (!first->GetCell(row)) first->CreateCell(row);
        if (!second->GetCell(row)) second->CreateCell(row);
        const ColumnKind kind = GetColumnKind(first);
        if (kind == ColumnKind::Channel && !SameChannelType(first, second)) continue;
        ArrayCell* p = first->GetCell(row);
        ArrayCell* q = second->GetCell(row);
        if (p && q) SwapCells(kind, p, q, true);
    }
}

int column_SwapContent(lua_State* L) {
    Kel_Lua* owner = GetOwnerChannel(L);
    const LuaTableColumnRef* firstRef = CheckColumn(L, 1);
    const LuaTableColumnRef* secondRef = CheckColumn(L, 2);
    ArrayColumn* first = FindColumn(owner, firstRef->tableIndex, firstRef->columnIndex);
    ArrayColumn* second = FindColumn(owner, secondRef->tableIndex, secondRef->columnIndex);
    if (!first || !second) return 0;
    if (SameColumnType(first, second)) SwapColumns(first, second);
    return 0;
}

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
    NewObjectMetatableForFirstUse(L, kColumnMeta, columnMethods);
    return 1;
}
