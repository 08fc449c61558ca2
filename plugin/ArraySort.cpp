// The script channel's operations for sorting the rows of an array table and
// exchanging two rows. The host or another plug-in may call them; the table
// module does the work.
#include "plugin/Kel_Lua.h"
#include "scriptlib/core/TableRows.h"

void Kel_Lua::SortArrayTable(int mode, int tableIndex, int columnIndex) {
    SortTableRows(*this, arrayUnique, mode, tableIndex, columnIndex);
}

void Kel_Lua::SwapRows(int tableIndex, int rowA, int rowB) { SwapTableRows(*this, tableIndex, rowA, rowB); }
