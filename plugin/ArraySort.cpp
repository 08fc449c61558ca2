// Sorting the rows of an array table by one column, and exchanging two rows
// in every column.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/KelArrayUnique.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/tables/CellOperations.h"
#include "scriptlib/tables/NameOrder.h"

namespace {

// One row of the sort column.
struct SortEntry {
    ArrayColumn* column;
    int32_t row;
};

// Negative puts a first, positive b first, 0 gives no preference. Rows
// without a cell come first, then the greater numbers or the texts that
// come last. NaN compares equal to everything, so this is no strict weak
// order; MergeEntries stays within bounds for any answer.
int CompareGreaterFirst(const SortEntry& a, const SortEntry& b) {
    ArrayCell* cellA = a.column->GetCell(a.row);
    if (!cellA) return -1;
    ArrayCell* cellB = b.column->GetCell(b.row);
    if (!cellB) return 1;
    const ColumnKind kind = GetColumnKind(a.column);
    if (kind == ColumnKind::Number) {
        const float x = ReadNumberCell(cellA);
        const float y = ReadNumberCell(cellB);
        if (x > y) return -1;
        if (y > x) return 1;
    }
    if (kind != ColumnKind::Text) return 0;
    const CellText textA = ReadTextCellName(cellA);
    const CellText textB = ReadTextCellName(cellB);
    const int order = CompareNames(textA.data, textA.length, textB.data, textB.length);
    if (order == 0) return 0;
    return order < 0 ? 1 : -1;
}

// The opposite answers: the smaller numbers or the texts that come first,
// then rows without a cell.
int CompareSmallerFirst(const SortEntry& a, const SortEntry& b) {
    ArrayCell* cellA = a.column->GetCell(a.row);
    if (!cellA) return 1;
    ArrayCell* cellB = b.column->GetCell(b.row);
    if (!cellB) return -1;
    const ColumnKind kind = GetColumnKind(a.column);
    if (kind == ColumnKind::Number) {
        const float x = ReadNumberCell(cellA);
        const float y = ReadNumberCell(cellB);
        if (y > x) return -1;
        if (x > y) return 1;
    }
    if (kind != ColumnKind::Text) return 0;
    const CellText textA = ReadTextCellName(cellA);
    const CellText textB = ReadTextCellName(cellB);
    const int order = CompareNames(textA.data, textA.length, textB.data, textB.length);
    if (order == 0) return 0;
    return order < 0 ? -1 : 1;
}

// Bottom-up merge sort: n log n comparisons, and every index comes from the
// run bounds, never from the comparator, so any answers are safe.
void MergeEntries(std::vector<SortEntry>& entries, int (*compare)(const SortEntry&, const SortEntry&)) {
    const size_t n = entries.size();
    if (n < 2) return;
    std::vector<SortEntry> buffer(n);
    SortEntry* from = entries.data();
    SortEntry* to = buffer.data();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            const size_t middle = std::min(low + width, n);
            const size_t high = std::min(low + 2 * width, n);
            size_t left = low, right = middle, out = low;
            while (left < middle && right < high)
                to[out++] = compare(from[left], from[right]) <= 0 ? from[left++] : from[right++];
            while (left < middle) to[out++] = from[left++];
            while (right < high) to[out++] = from[right++];
        }
        std::swap(from, to);
    }
    if (from != entries.data()) std::copy(from, from + n, entries.data());
}

}  // namespace

void Kel_Lua::SortArrayTable(int mode, int tableIndex, int columnIndex) {
    Kel_Array_Unique* tables = arrayUnique;
    if (!tables) return;
    ArrayTable* table = tables->GetTableAt(tableIndex);
    if (!table) return;
    ArrayColumn* sortColumn = table->GetColumnAt(columnIndex);
    if (!sortColumn) return;
    const int n = sortColumn->GetCellCount();
    if (n <= 0) return;

    std::vector<SortEntry> entries(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) entries[static_cast<size_t>(i)] = {sortColumn, i};
    if (mode == 0)
        MergeEntries(entries, CompareGreaterFirst);
    else if (mode == 1)
        MergeEntries(entries, CompareSmallerFirst);
    std::vector<int32_t> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) order[i] = entries[i].row;

    Kel_Array_Unique* current = GetArrayUnique();
    ArrayTable* target = current ? current->GetTableAt(tableIndex) : nullptr;
    if (!target) return;
    for (int index = 0; index < target->GetColumnCount(); ++index) {
        ArrayColumn* column = target->GetColumnAt(index);
        if (!column) continue;
        // The list holds n rows; a count that grew since must not read past it.
        const int count = std::min(sortColumn->GetCellCount(), n);
        column->ReorderRows(order.data(), count);
    }
}

void Kel_Lua::SwapRows(int tableIndex, int rowA, int rowB) {
    if (rowA == rowB) return;
    Kel_Array_Unique* tables = GetArrayUnique();
    if (!tables) return;
    ArrayTable* table = tables->GetTableAt(tableIndex);
    if (!table) return;
    for (int index = 0; index < table->GetColumnCount(); ++index) {
        ArrayColumn* column = table->GetColumnAt(index);
        if (!column) continue;
        if (!column->GetCell(rowA)) column->CreateCell(rowA);
        if (!column->GetCell(rowB)) column->CreateCell(rowB);
        const ColumnKind kind = GetColumnKind(column);
        ArrayCell* p = column->GetCell(rowA);
        ArrayCell* q = column->GetCell(rowB);
        if (p && q) SwapCells(kind, p, q, false);
    }
}
