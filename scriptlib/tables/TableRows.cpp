// Sorting the rows of an array table by one column, and exchanging two rows
// in every column: the work behind the script channel's SortArrayTable and
// SwapRows.
#include "scriptlib/core/TableRows.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "host/KelArrayUnique.h"
#include "plugin/Kel_Lua.h"
#include "scriptlib/core/AsciiCase.h"
#include "scriptlib/tables/CellOperations.h"
#include "scriptlib/tables/NameOrder.h"

namespace {

// Set in a key's row for a row that has no cell in the sort column. Rows
// are below 2^31, so the bit is free.
constexpr uint32_t kNoCell = 0x80000000u;

// One row of a number column, read once. A column that is neither a number
// nor a text column gets these keys too, all with the value 0, so that only
// rows without a cell move.
struct NumberKey {
    float value;
    uint32_t row;
    static NumberKey Missing(uint32_t row) { return {0.0f, row | kNoCell}; }
};

// One row of a text column, read once. `head` holds the first 8 bytes of the
// name with A to Z turned into lower case, the first byte highest, and zeros
// after a shorter name; names hold no zero byte, so comparing heads as
// integers orders names as their first 8 bytes do. The rest of the name is
// read where the cell keeps it: the sort calls nothing on the host between
// reading the keys and its last comparison, so the bytes stay in place.
struct TextKey {
    uint64_t head;
    const char* data;
    uint32_t length;
    uint32_t row;
    static TextKey Missing(uint32_t row) { return {0, "", 0, row | kNoCell}; }
};
constexpr uint32_t kHeadBytes = 8;

TextKey MakeTextKey(const CellText& name, uint32_t row) {
    uint64_t head = 0;
    for (uint32_t i = 0; i < kHeadBytes; ++i)
        head = (head << 8) | (i < name.length ? FoldAsciiCase(static_cast<unsigned char>(name.data[i])) : 0u);
    return {head, name.data, static_cast<uint32_t>(name.length), row};
}

// The name order of two keys: negative when a's name comes first.
int CompareNameKeys(const TextKey& a, const TextKey& b) {
    if (a.head != b.head) return a.head < b.head ? -1 : 1;
    // Equal heads: equal names when both fit in the head; when one is longer
    // the other holds exactly 8 bytes (a shorter one would differ in a zero).
    if (a.length <= kHeadBytes || b.length <= kHeadBytes) return (a.length > b.length) - (a.length < b.length);
    return CompareNames(a.data + kHeadBytes, a.length - kHeadBytes, b.data + kHeadBytes, b.length - kHeadBytes);
}

// The greater-first answers: rows without a cell, then the greater numbers
// or the texts that come last. Negative puts a first, positive b first, 0
// gives no preference.
int GreaterFirst(const NumberKey& a, const NumberKey& b) {
    if (a.row & kNoCell) return -1;
    if (b.row & kNoCell) return 1;
    if (a.value > b.value) return -1;
    if (b.value > a.value) return 1;
    return 0;
}

int GreaterFirst(const TextKey& a, const TextKey& b) {
    if (a.row & kNoCell) return -1;
    if (b.row & kNoCell) return 1;
    const int order = CompareNameKeys(a, b);
    if (order == 0) return 0;
    return order < 0 ? 1 : -1;
}

// Mode 0 sorts greater first; mode 1 takes every answer negated, so rows
// without a cell and the greater values go last.
enum Direction : int { kGreaterFirst = 1, kSmallerFirst = -1 };

// Bottom-up merge sort, stable: of two keys that compare equal the left one
// goes first. NaN compares equal to every number, so the answers are no
// strict weak order; every index comes from the run bounds, never from the
// comparison, so any answers are safe, and the result is the same for the
// same answers.
template <class Key>
void MergeKeys(std::vector<Key>& keys, Direction direction) {
    const size_t n = keys.size();
    if (n < 2) return;
    std::vector<Key> buffer(n);
    Key* from = keys.data();
    Key* to = buffer.data();
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            const size_t middle = std::min(low + width, n);
            const size_t high = std::min(low + 2 * width, n);
            size_t left = low, right = middle, out = low;
            while (left < middle && right < high) {
                const bool takeLeft = direction * GreaterFirst(from[left], from[right]) <= 0;
                to[out++] = takeLeft ? from[left] : from[right];
                left += takeLeft;
                right += !takeLeft;
            }
            while (left < middle) to[out++] = from[left++];
            while (right < high) to[out++] = from[right++];
        }
        std::swap(from, to);
    }
    if (from != keys.data()) std::copy(from, from + n, keys.data());
}

// Reads each row's key once (n look-ups), sorts the keys and writes the
// sorted row order into `order`.
template <class Key, class ReadKey>
void SortRows(ArrayColumn* column, Direction direction, std::vector<int32_t>& order, ReadKey readKey) {
    std::vector<Key> keys(order.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const auto row = static_cast<uint32_t>(i);
        ArrayCell* cell = column->GetCell(static_cast<int>(row));
        keys[i] = cell ? readKey(cell, row) : Key::Missing(row);
    }
    MergeKeys(keys, direction);
    for (size_t i = 0; i < keys.size(); ++i) order[i] = static_cast<int32_t>(keys[i].row & ~kNoCell);
}

}  // namespace

void SortTableRows(Kel_Lua& channel, Kel_Array_Unique* tables, int mode, int tableIndex, int columnIndex) {
    if (!tables) return;
    ArrayTable* table = tables->GetTableAt(tableIndex);
    if (!table) return;
    ArrayColumn* sortColumn = table->GetColumnAt(columnIndex);
    if (!sortColumn) return;
    const int n = sortColumn->GetCellCount();
    if (n <= 0) return;

    // Another mode sorts nothing: the rows are handed on in their order.
    std::vector<int32_t> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    if (mode == 0 || mode == 1) {
        const Direction direction = mode == 0 ? kGreaterFirst : kSmallerFirst;
        const ColumnKind kind = GetColumnKind(sortColumn);
        if (kind == ColumnKind::Text)
            SortRows<TextKey>(sortColumn, direction, order,
                              [](ArrayCell* cell, uint32_t row) { return MakeTextKey(ReadTextCellName(cell), row); });
        else if (kind == ColumnKind::Number)
            SortRows<NumberKey>(sortColumn, direction, order,
                                [](ArrayCell* cell, uint32_t row) { return NumberKey{ReadNumberCell(cell), row}; });
        else
            SortRows<NumberKey>(sortColumn, direction, order,
                                [](ArrayCell*, uint32_t row) { return NumberKey{0.0f, row}; });
    }

    // The table is looked up a second time, through the channel's own
    // virtual GetArrayUnique rather than the field the keys were read
    // through: the channel's answer decides whose rows move (a derived
    // channel may give another array-table channel, or none, and then nothing
    // moves), and the table is found again by its index, as every use of a
    // table is, rather than through a pointer held across the host calls of
    // the key reading.
    Kel_Array_Unique* current = channel.GetArrayUnique();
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

void SwapTableRows(Kel_Lua& channel, int tableIndex, int rowA, int rowB) {
    if (rowA == rowB) return;
    Kel_Array_Unique* tables = channel.GetArrayUnique();
    if (!tables) return;
    ArrayTable* table = tables->GetTableAt(tableIndex);
    if (!table) return;
    WalkCells(CellWalk::Rows(table, rowA, rowB), CellOperation::SwapUnreported);
}
