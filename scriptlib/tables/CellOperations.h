// What a cell holds by its column's kind, and the cell procedures that the
// content methods, the sort and the row exchange share: reading, writing,
// copying and exchanging cells, and moving a channel's content through a
// memory image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scriptlib/core/Binding.h"

class ArrayCell;
class ArrayColumn;
class Orv_Channel;

enum class ColumnKind { Number, Text, Reference, Channel, Other };

// From the column's GetColumnType.
ColumnKind GetColumnKind(ArrayColumn* column);

// A number cell's float; 0 for none or a cell with fewer than 4 bytes.
float ReadNumberCell(ArrayCell* cell);

struct CellText {
    const char* data;  // never none
    size_t length;
};
// A text cell's text as a name: the bytes up to the first zero or the end
// of the cell, whichever comes first. None or an empty cell gives "".
CellText ReadTextCellName(ArrayCell* cell);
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

// Host work (may throw std::bad_alloc; calls no Lua function).
// Copies source into target (both present, of one column of kind `kind`).
void CopyCell(ColumnKind kind, ArrayCell* source, ArrayCell* target);
// Exchanges the content of p and q; for byte content, reportChanges calls
// CellChanged on p, then on q.
void SwapCells(ColumnKind kind, ArrayCell* p, ArrayCell* q, bool reportChanges);
// Loads into `to` the image that `from` saves of itself.
void TransferChannel(Orv_Channel* from, Orv_Channel* to);
