// The engine's array-table channel and its tables, columns and cells, as the
// engine and hosts see them: besides the interface of host/KelArrayUnique.h
// it lets a host build tables from code and count CellChanged calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/Guid.h"
#include "host/KelArrayUnique.h"

class EngineInterface;

class EngineArrayColumn;

// What every engine cell keeps besides its interface: its bytes and how
// often CellChanged was called on it.
class EngineCellState {
public:
    explicit EngineCellState(EngineArrayColumn* column) : column_(column) {}

    const void* Data() const {
        if (size_ == 0) return nullptr;
        return size_ <= kInlineBytes ? inline_ : heap_.get();
    }
    int32_t Size() const { return size_; }
    // Copies first, so the cell's own bytes may be handed in. A size of 0 or
    // below, or no bytes, empties the cell.
    void Assign(const void* bytes, int32_t size);
    void CountChange();
    int GetChangedCount() const { return changed_; }

private:
    // Numbers and references fit in the cell itself: reading them while
    // sorting costs no second indirection.
    static constexpr int32_t kInlineBytes = 8;
    EngineArrayColumn* column_;
    int32_t size_ = 0;
    int changed_ = 0;
    alignas(8) uint8_t inline_[kInlineBytes] = {};
    std::unique_ptr<uint8_t[]> heap_;
};

// The cell classes of the three interfaces, all holding an EngineCellState.
template <class Interface>
class EngineCell : public Interface {
public:
    explicit EngineCell(EngineArrayColumn* column) : state_(column) {}
    const void* GetCellData() override { return state_.Data(); }
    int32_t GetCellSize() override { return state_.Size(); }
    void SetCellData(const void* bytes, int32_t size) override { state_.Assign(bytes, size); }
    void CellChanged() override { state_.CountChange(); }
    EngineCellState& State() { return state_; }

private:
    EngineCellState state_;
};

// A reference cell's value is its 8 bytes; an emptied cell holds 0.
class EngineReferenceCell : public EngineCell<ArrayCellReference> {
public:
    using EngineCell::EngineCell;
    void SetCellReference(uint64_t value) override;
    uint64_t GetCellReference() override;
};

// A channel cell owns its channel (none when the engine could not make one,
// and never an array-table channel).
class EngineChannelCell : public EngineCell<ArrayCellChannel> {
public:
    EngineChannelCell(EngineArrayColumn* column, std::unique_ptr<Orv_Channel> channel);
    ~EngineChannelCell() override;
    Orv_Channel* GetCellChannel() override { return channel_.get(); }

private:
    std::unique_ptr<Orv_Channel> channel_;
};

class EngineArrayColumn : public ArrayColumn {
public:
    // The engine makes the channels of a channel column's cells.
    EngineArrayColumn(EngineInterface* engine, const char* name, const GUID& type, const GUID& channelType);
    ~EngineArrayColumn() override;

    // --- ArrayColumn ---
    ArrayCell* GetCell(int row) override;
    int GetCellCount() override { return static_cast<int>(slots_.size()); }
    // Grows the column to the row; a new cell holds its kind's empty
    // content. Does nothing for a negative row, a row at or beyond kMaxRows
    // (the row positions are held densely, so a script's row 10^9 must not
    // ask for gigabytes), or a row that has a cell.
    void CreateCell(int row) override;
    static constexpr int kMaxRows = 1 << 24;
    const char* GetColumnName() override { return name_.c_str(); }
    void GetColumnType(GUID* type) override;
    void GetColumnChannelType(GUID* type) override;
    // Entries that name no row of the column (or of the list's range) or
    // name a row a second time are passed over; every cell is kept: the
    // cells that no valid entry moved fill the places left free, in row
    // order. Rows at and beyond `count` that no entry names keep their cell.
    void ReorderRows(const int32_t* rows, int count) override;

    // --- engine side ---
    // All CellChanged calls on the column's cells, and on the cell at a row
    // (0 when the row has no cell).
    int GetChangedCount() const { return changed_; }
    int GetCellChangedCount(int row) const;
    void DeleteRow(int row);
    void Clear();
    // Grows the column to `count` row positions without making cells, or
    // shrinks it, dropping the cells at and beyond `count`.
    void SetCellCount(int count);
    const GUID& Type() const { return type_; }
    const GUID& ChannelType() const { return channelType_; }
    EngineInterface* Engine() const { return engine_; }

private:
    friend class EngineCellState;
    struct Slot {
        std::unique_ptr<ArrayCell> cell;
        EngineCellState* state = nullptr;  // the cell's, for the change counts
    };
    Slot MakeSlot();
    EngineInterface* engine_;
    std::string name_;
    GUID type_;
    GUID channelType_;
    std::vector<Slot> slots_;
    int changed_ = 0;
};

class EngineArrayTable : public ArrayTable {
public:
    explicit EngineArrayTable(const char* name) : name_(name ? name : "") {}
    ~EngineArrayTable() override;

    // --- ArrayTable ---
    ArrayColumn* GetColumnAt(int index) override;
    int GetColumnCount() override { return static_cast<int>(columns_.size()); }
    void DeleteRow(int row) override;
    // Removes every cell; the columns stay.
    void ClearTable() override;
    const char* GetTableName() override { return name_.c_str(); }
    // The greatest row count of the columns.
    int GetTableRowCount() override;

    // --- engine side ---
    EngineArrayColumn* AddColumn(EngineInterface* engine, const char* name, const GUID& type, const GUID& channelType);
    EngineArrayColumn* GetEngineColumn(int index);

private:
    std::string name_;
    std::vector<std::unique_ptr<EngineArrayColumn>> columns_;
};

// The engine's one array-table channel ("Array Tables"). Saves its tables,
// columns and cells with the project; a channel cell's channel is saved and
// loaded through its own SaveChannel and LoadChannel.
class Kel_ArrayTables : public Kel_Array_Unique {
public:
    Kel_ArrayTables();
    ~Kel_ArrayTables() override;
    Kel_ArrayTables(const Kel_ArrayTables&) = delete;
    Kel_ArrayTables& operator=(const Kel_ArrayTables&) = delete;

    // --- Orv_Channel ---
    bool SaveChannel(OrvFileSaver& saver) override;
    // False, keeping the previous tables, when the saved tables are missing
    // or malformed.
    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override;

    // --- Kel_Array_Unique ---
    int GetTableCount() override { return static_cast<int>(tables_.size()); }
    ArrayTable* GetTableAt(int index) override;

    // --- building tables from code ---
    EngineArrayTable* AddTable(const char* name);
    // The channel type matters for channel columns only.
    EngineArrayColumn* AddColumn(ArrayTable* table, const char* name, const GUID& type,
                                 const GUID& channelType = GUID{});
    EngineArrayTable* GetEngineTable(int index);
    void RemoveAllTables() { tables_.clear(); }

    // Row positions a loaded column may have; larger saved rows are malformed.
    static constexpr int kMaxLoadedRows = EngineArrayColumn::kMaxRows;

private:
    std::vector<std::unique_ptr<EngineArrayTable>> tables_;
};
