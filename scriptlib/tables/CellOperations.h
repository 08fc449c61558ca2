// What a cell holds by its column's kind, and the cell procedures that the
// content methods, the sort and the row exchange share: reading and writing
// cells, and the one walk that copies or exchanges the cells of two columns
// or of two rows (a channel's content moves through a memory image).
#pragma once

#include <cstddef>
#include <cstdint>

#include "scriptlib/core/Binding.h"

class ArrayCell;
class ArrayColumn;
class ArrayTable;

enum class ColumnKind { Number, Text, Reference, Channel, Other };

// From the column's GetColumnType.
ColumnKind GetColumnKind(ArrayColumn* column);

// What GetCellData and GetCellSize give for a cell, asked in that order;
// none and 0 for no cell.
struct CellBlock {
    const void* data;
    int32_t size;
};
CellBlock GetCellBlock(ArrayCell* cell);

// A number cell's float; 0 for none or a cell with fewer than 4 bytes. The
// ...FromBlock forms read the same from a block already asked for.
float ReadNumberCell(ArrayCell* cell);
float NumberFromBlock(const CellBlock& block);

struct CellText {
    const char* data;  // never none
    size_t length;
};
// A text cell's text (its block) as a name: the bytes up to the first zero
// or the end of the cell, whichever comes first. An empty block gives "".
CellText NameFromBlock(const CellBlock& block);
// A text cell's content: every byte but the last, which is the terminating
// zero. None or an empty cell gives "".
CellText ReadTextCellContent(ArrayCell* cell);

// Reads the cell at the row as a Lua value: pushes 1 (a number for a
// number column, also without a cell; a string for a text cell) or 0.
// With showGetData a number column also shows "GetData" on the engine's
// general message output.
int PushCellContent(lua_State* L, ArrayColumn* column, int32_t row, bool showGetData);

// Writes the Lua value at `valueArg` into the cell at the row of a number
// or text column, making the cell if it has none (pushes 0).
void WriteCellContent(lua_State* L, ArrayColumn* column, int32_t row, int valueArg);

// What a walk does to each pair of cells it visits (host work: may throw
// std::bad_alloc; calls no Lua function).
enum class CellOperation {
    Copy,            // makes the second cell if missing; copies the first into it
    Swap,            // makes the first, then the second, if missing; exchanges
                     // them; byte cells get CellChanged, the first, then the second
    SwapUnreported,  // the same exchange, with CellChanged on neither cell
};

// The pairs of cells a walk visits. Of two columns: the same row of each,
// from row 0 while below the first column's GetCellCount. Of two rows: both
// rows in each column of a table, from column 0 while below its
// GetColumnCount, skipping columns that are none. Each count is read again
// before each step.
struct CellWalk {
    static CellWalk Columns(ArrayColumn* first, ArrayColumn* second) { return {nullptr, first, second, 0, 0}; }
    static CellWalk Rows(ArrayTable* table, int32_t firstRow, int32_t secondRow) {
        return {table, nullptr, nullptr, firstRow, secondRow};
    }
    ArrayTable* table;  // none for a walk of two columns
    ArrayColumn* first;
    ArrayColumn* second;
    int32_t firstRow;
    int32_t secondRow;
};

// Applies `operation` to each pair of the walk, by the kind of the first
// cell's column. Of two channel columns whose GetColumnChannelType GUIDs
// differ, the missing cells are made but no content moves.
void WalkCells(const CellWalk& walk, CellOperation operation);
