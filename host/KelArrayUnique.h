// The engine's array-table channel, type {2346A6DF-5942-4CB5-9908-E59CEC72841F}:
// named tables of named columns; a column holds at most one cell per row.
// All indices count from 0. The column type GUIDs are in Guid.h (guids::).
#pragma once

#include <cstdint>

#include "Guid.h"
#include "OrvChannel.h"

class ArrayCell {
public:
    virtual ~ArrayCell();
    // The cell's bytes (none when empty) and their number.
    virtual const void* GetCellData() = 0;
    virtual int32_t GetCellSize() = 0;
    // Replaces the bytes with a copy; safe when handed the cell's own bytes.
    // (none, 0) empties the cell.
    virtual void SetCellData(const void* bytes, int32_t size) = 0;
    virtual void CellChanged() = 0;
};

// A cell of a reference column.
class ArrayCellReference : public ArrayCell {
public:
    ~ArrayCellReference() override;
    virtual void SetCellReference(uint64_t value) = 0;
    virtual uint64_t GetCellReference() = 0;
};

// A cell of a channel column: holds a channel of the column's channel type.
class ArrayCellChannel : public ArrayCell {
public:
    ~ArrayCellChannel() override;
    virtual Orv_Channel* GetCellChannel() = 0;
};

class ArrayColumn {
public:
    virtual ~ArrayColumn();
    virtual ArrayCell* GetCell(int row) = 0;
    // The number of row positions the column has.
    virtual int GetCellCount() = 0;
    virtual void CreateCell(int row) = 0;
    virtual const char* GetColumnName() = 0;
    virtual void GetColumnType(GUID* type) = 0;
    virtual void GetColumnChannelType(GUID* type) = 0;
    // Afterwards the cell that stood at rows[i] stands at row i, i < count.
    virtual void ReorderRows(const int32_t* rows, int count) = 0;
};

class ArrayTable {
public:
    virtual ~ArrayTable();
    virtual ArrayColumn* GetColumnAt(int index) = 0;
    virtual int GetColumnCount() = 0;
    // Removes the row from every column; later rows move up.
    virtual void DeleteRow(int row) = 0;
    virtual void ClearTable() = 0;
    virtual const char* GetTableName() = 0;
    virtual int GetTableRowCount() = 0;
};

class Kel_Array_Unique : public Orv_Channel {
public:
    ~Kel_Array_Unique() override;
    virtual int GetTableCount() = 0;
    virtual ArrayTable* GetTableAt(int index) = 0;
};
