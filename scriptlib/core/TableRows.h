// The work behind the script channel's own operations SortArrayTable and
// SwapRows, done by the table module (scriptlib/tables/TableRows.cpp), so
// that the channel reaches it without knowing the table module.
#pragma once

class Kel_Array_Unique;
class Kel_Lua;

// Sorts the rows of table `tableIndex` of `tables` (the channel's own
// field) by column `columnIndex`: mode 0 greatest first, 1 smallest first,
// any other value keeps the order. The rows are then reordered in the table
// that `channel`'s GetArrayUnique gives at that index.
void SortTableRows(Kel_Lua& channel, Kel_Array_Unique* tables, int mode, int tableIndex, int columnIndex);

// Exchanges rows A and B in every column of the table at `tableIndex` of
// `channel`'s GetArrayUnique, making missing cells; CellChanged on none.
void SwapTableRows(Kel_Lua& channel, int tableIndex, int rowA, int rowB);
