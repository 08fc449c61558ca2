// The array-table channel: named tables of named columns, at most one cell
// per row, saved and loaded with the project.
#include <algorithm>
#include <cstring>
#include <new>

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/ByteBlock.h"
#include "engine/FaultInjection.h"
#include "host/EngineInterface.h"
#include "host/OrvFile.h"

// The interface classes have no module of their own.
ArrayCell::~ArrayCell() = default;
ArrayCellReference::~ArrayCellReference() = default;
ArrayCellChannel::~ArrayCellChannel() = default;
ArrayColumn::~ArrayColumn() = default;
ArrayTable::~ArrayTable() = default;
Kel_Array_Unique::~Kel_Array_Unique() = default;

// ---------------------------------------------------------------- cells

void EngineCellState::Assign(const void* bytes, int32_t size) {
    if (!bytes || size <= 0) {
        heap_.reset();
        size_ = 0;
        return;
    }
    // Copy before replacing: the bytes may be this cell's own.
    if (size <= kInlineBytes) {
        uint8_t copy[kInlineBytes];
        std::memcpy(copy, bytes, size_t(size));
        std::memcpy(inline_, copy, size_t(size));
        heap_.reset();
    } else {
        auto copy = std::make_unique<uint8_t[]>(size_t(size));
        std::memcpy(copy.get(), bytes, size_t(size));
        heap_ = std::move(copy);
    }
    size_ = size;
}

void EngineCellState::CountChange() {
    ++changed_;
    if (column_) ++column_->changed_;
}

void EngineReferenceCell::SetCellReference(uint64_t value) {
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
    State().Assign(bytes, 8);
}

uint64_t EngineReferenceCell::GetCellReference() {
    if (State().Size() < 8) return 0;  // emptied
    const auto* bytes = static_cast<const uint8_t*>(State().Data());
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= uint64_t(bytes[i]) << (8 * i);
    return value;
}

EngineChannelCell::EngineChannelCell(EngineArrayColumn* column, std::unique_ptr<Orv_Channel> channel)
    : EngineCell(column), channel_(std::move(channel)) {}

EngineChannelCell::~EngineChannelCell() = default;

// ---------------------------------------------------------------- columns

EngineArrayColumn::EngineArrayColumn(EngineInterface* engine, const char* name, const GUID& type,
                                     const GUID& channelType)
    : engine_(engine), name_(name ? name : ""), type_(type), channelType_(channelType) {}

EngineArrayColumn::~EngineArrayColumn() = default;

ArrayCell* EngineArrayColumn::GetCell(int row) {
    if (engine_faults::Fails(engine_faults::Point::GetCell)) return nullptr;
    if (row < 0 || static_cast<size_t>(row) >= slots_.size()) return nullptr;
    return slots_[static_cast<size_t>(row)].cell.get();
}

void EngineArrayColumn::GetColumnType(GUID* type) {
    if (type) *type = type_;
}

void EngineArrayColumn::GetColumnChannelType(GUID* type) {
    if (type) *type = channelType_;
}

EngineArrayColumn::Slot EngineArrayColumn::MakeSlot() {
    Slot slot;
    if (type_ == guids::ReferenceColumn) {
        auto cell = std::make_unique<EngineReferenceCell>(this);
        cell->SetCellReference(0);
        slot.state = &cell->State();
        slot.cell = std::move(cell);
    } else if (type_ == guids::ChannelColumn) {
        std::unique_ptr<Orv_Channel> channel(engine_ ? engine_->CreateChannelOfType(channelType_, 0, 0) : nullptr);
        // Never an array-table channel: a saved image could then nest tables
        // in cells without bound, each level loading all the levels below it.
        if (dynamic_cast<Kel_Array_Unique*>(channel.get())) channel.reset();
        auto cell = std::make_unique<EngineChannelCell>(this, std::move(channel));
        slot.state = &cell->State();
        slot.cell = std::move(cell);
    } else {
        auto cell = std::make_unique<EngineCell<ArrayCell>>(this);
        if (type_ == guids::NumberColumn) {
            const float zero = 0.0f;
            cell->SetCellData(&zero, sizeof zero);
        } else if (type_ == guids::TextColumn) {
            const char empty = '\0';
            cell->SetCellData(&empty, 1);
        }
        slot.state = &cell->State();
        slot.cell = std::move(cell);
    }
    return slot;
}

void EngineArrayColumn::CreateCell(int row) {
    if (row < 0 || row >= kMaxRows) return;
    const auto index = static_cast<size_t>(row);
    if (index < slots_.size() && slots_[index].cell) return;
    Slot slot = MakeSlot();  // made first: a failure leaves the column as it was
    if (index >= slots_.size()) slots_.resize(index + 1);
    slots_[index] = std::move(slot);
}

int EngineArrayColumn::GetCellChangedCount(int row) const {
    if (row < 0 || static_cast<size_t>(row) >= slots_.size()) return 0;
    const Slot& slot = slots_[static_cast<size_t>(row)];
    return slot.state ? slot.state->GetChangedCount() : 0;
}

void EngineArrayColumn::DeleteRow(int row) {
    if (row < 0 || static_cast<size_t>(row) >= slots_.size()) return;
    slots_.erase(slots_.begin() + row);
}

void EngineArrayColumn::Clear() { slots_.clear(); }

void EngineArrayColumn::SetCellCount(int count) { slots_.resize(static_cast<size_t>(std::max(count, 0))); }

void EngineArrayColumn::ReorderRows(const int32_t* rows, int count) {
    if (!rows || count <= 0) return;
    const size_t oldSize = slots_.size();
    const size_t span = std::max(oldSize, static_cast<size_t>(count));
    // Every allocation comes before the first move, so a failure changes nothing.
    std::vector<Slot> result(span);
    std::vector<uint8_t> taken(span, 0);   // the source row's cell has been placed
    std::vector<uint8_t> filled(span, 0);  // the target row has received its cell
    slots_.resize(span);

    for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
        const int32_t from = rows[i];
        if (from < 0 || static_cast<size_t>(from) >= span || taken[static_cast<size_t>(from)]) continue;
        taken[static_cast<size_t>(from)] = 1;
        filled[i] = 1;
        result[i] = std::move(slots_[static_cast<size_t>(from)]);
    }
    for (size_t row = static_cast<size_t>(count); row < span; ++row) {
        if (taken[row]) continue;
        taken[row] = 1;
        filled[row] = 1;
        result[row] = std::move(slots_[row]);
    }
    // As many rows are left unfilled as cells are left untaken.
    size_t from = 0;
    for (size_t row = 0; row < span; ++row) {
        if (filled[row]) continue;
        while (from < span && taken[from]) ++from;
        if (from == span) break;
        taken[from] = 1;
        result[row] = std::move(slots_[from]);
    }
    slots_.swap(result);
    while (slots_.size() > oldSize && !slots_.back().cell) slots_.pop_back();
}

// ---------------------------------------------------------------- tables

EngineArrayTable::~EngineArrayTable() = default;

ArrayColumn* EngineArrayTable::GetColumnAt(int index) {
    if (engine_faults::Fails(engine_faults::Point::GetColumnAt)) return nullptr;
    return GetEngineColumn(index);
}

EngineArrayColumn* EngineArrayTable::GetEngineColumn(int index) {
    if (index < 0 || static_cast<size_t>(index) >= columns_.size()) return nullptr;
    return columns_[static_cast<size_t>(index)].get();
}

void EngineArrayTable::DeleteRow(int row) {
    for (auto& column : columns_) column->DeleteRow(row);
}

void EngineArrayTable::ClearTable() {
    for (auto& column : columns_) column->Clear();
}

int EngineArrayTable::GetTableRowCount() {
    int rows = 0;
    for (auto& column : columns_) rows = std::max(rows, column->GetCellCount());
    return rows;
}

EngineArrayColumn* EngineArrayTable::AddColumn(EngineInterface* engine, const char* name, const GUID& type,
                                               const GUID& channelType) {
    columns_.push_back(std::make_unique<EngineArrayColumn>(engine, name, type, channelType));
    return columns_.back().get();
}

// ---------------------------------------------------------------- the channel

Kel_ArrayTables::Kel_ArrayTables() { SetChannelName("Array Tables"); }

Kel_ArrayTables::~Kel_ArrayTables() = default;

ArrayTable* Kel_ArrayTables::GetTableAt(int index) {
    if (engine_faults::Fails(engine_faults::Point::GetTableAt)) return nullptr;
    return GetEngineTable(index);
}

EngineArrayTable* Kel_ArrayTables::GetEngineTable(int index) {
    if (index < 0 || static_cast<size_t>(index) >= tables_.size()) return nullptr;
    return tables_[static_cast<size_t>(index)].get();
}

EngineArrayTable* Kel_ArrayTables::AddTable(const char* name) {
    tables_.push_back(std::make_unique<EngineArrayTable>(name));
    return tables_.back().get();
}

EngineArrayColumn* Kel_ArrayTables::AddColumn(ArrayTable* table, const char* name, const GUID& type,
                                              const GUID& channelType) {
    for (auto& own : tables_) {
        if (own.get() == table) return own->AddColumn(GetEngineInterface(), name, type, channelType);
    }
    return nullptr;  // not one of this channel's tables
}

// ---------------------------------------------------------------- saved form
//
// After the common channel data, one block "ATAB" holds a "ATBL" block per
// table, in order. A table block: "ATNM" name, then an "ACOL" block per
// column. A column block: "ACNM" name, "ACTY" type and channel type (32
// bytes), "ACRC" row positions (int32), then an "ACEL" block per cell: "ACRW"
// row (int32), "ACDT" bytes, and for a channel cell "ACCH", the image its
// channel saved of itself. Integers are little-endian.

namespace {

bool SaveInt32(OrvFileSaver& saver, const char* tag, int32_t value) {
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = uint8_t(uint32_t(value) >> (8 * i));
    return SaveBlock(saver, tag, bytes, 4);
}

bool SaveText(OrvFileSaver& saver, const char* tag, const char* text) {
    return SaveBlock(saver, tag, text, text ? std::strlen(text) : 0);
}

bool SaveCell(OrvFileSaver& saver, EngineArrayColumn& column, int row) {
    ArrayCell* cell = column.GetCell(row);
    bool ok = saver.BeginBlock("ACEL") && SaveInt32(saver, "ACRW", row) &&
              SaveBlock(saver, "ACDT", cell->GetCellData(), uint64_t(std::max<int32_t>(cell->GetCellSize(), 0)));
    if (ok && column.Type() == guids::ChannelColumn) {
        if (Orv_Channel* channel = static_cast<ArrayCellChannel*>(cell)->GetCellChannel()) {
            OrvFileSaver image;
            ok = image.OpenMemory() && channel->SaveChannel(image) &&
                 SaveBlock(saver, "ACCH", image.GetBuffer(), image.GetBufferSize());
        }
    }
    return ok && saver.EndBlock();
}

bool SaveColumn(OrvFileSaver& saver, EngineArrayColumn& column) {
    uint8_t types[32];
    std::memcpy(types, &column.Type(), 16);
    std::memcpy(types + 16, &column.ChannelType(), 16);
    bool ok = saver.BeginBlock("ACOL") && SaveText(saver, "ACNM", column.GetColumnName()) &&
              SaveBlock(saver, "ACTY", types, sizeof types) && SaveInt32(saver, "ACRC", column.GetCellCount());
    for (int row = 0; ok && row < column.GetCellCount(); ++row) {
        if (column.GetCell(row)) ok = SaveCell(saver, column, row);
    }
    return ok && saver.EndBlock();
}

// Reads the blocks of one byte range; every header and size is checked
// against the range.
class BlockReader {
public:
    BlockReader(const uint8_t* data, uint64_t size) : data_(data), left_(data ? size : 0) {}

    // The next block; false at the end or at a malformed header.
    bool Next(char (&tag)[5], const uint8_t*& data, uint64_t& size) {
        if (left_ == 0) return false;
        if (left_ < 12) return Fail();
        uint64_t n = 0;
        for (int i = 0; i < 8; ++i) n |= uint64_t(data_[4 + i]) << (8 * i);
        if (n > left_ - 12) return Fail();
        std::memcpy(tag, data_, 4);
        tag[4] = '\0';
        data = data_ + 12;
        size = n;
        data_ += 12 + n;
        left_ -= 12 + n;
        return true;
    }
    bool Malformed() const { return malformed_; }

private:
    bool Fail() {
        malformed_ = true;
        return false;
    }
    const uint8_t* data_;
    uint64_t left_;
    bool malformed_ = false;
};

bool ReadInt32(const uint8_t* data, uint64_t size, int32_t& value) {
    if (size != 4) return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(data[i]) << (8 * i);
    value = static_cast<int32_t>(v);
    return true;
}

struct LoadContext {
    Orv_ChannelGroup* group;
    // Row positions still allowed in this load: a small damaged file must not
    // make every column ask for the largest row count.
    mutable uint64_t rowPositionsLeft;
};

// All columns of one load together hold at most this many row positions.
constexpr uint64_t kMaxLoadedRowPositions = uint64_t(1) << 26;

bool TakeRowPositions(const LoadContext& context, int32_t rowCount) {
    if (uint64_t(rowCount) > context.rowPositionsLeft) return false;
    context.rowPositionsLeft -= uint64_t(rowCount);
    return true;
}

bool LoadCell(const uint8_t* data, uint64_t size, EngineArrayColumn& column, const LoadContext& context) {
    BlockReader reader(data, size);
    char tag[5];
    const uint8_t* block;
    uint64_t blockSize;
    int32_t row = -1;
    const uint8_t* bytes = nullptr;
    uint64_t byteCount = 0;
    const uint8_t* image = nullptr;
    uint64_t imageSize = 0;
    bool haveRow = false, haveBytes = false;
    while (reader.Next(tag, block, blockSize)) {
        if (std::strcmp(tag, "ACRW") == 0) {
            if (!ReadInt32(block, blockSize, row)) return false;
            haveRow = true;
        } else if (std::strcmp(tag, "ACDT") == 0) {
            if (blockSize > uint64_t(INT32_MAX)) return false;
            bytes = block;
            byteCount = blockSize;
            haveBytes = true;
        } else if (std::strcmp(tag, "ACCH") == 0) {
            image = block;
            imageSize = blockSize;
        }
    }
    if (reader.Malformed() || !haveRow || !haveBytes) return false;
    if (row < 0 || row >= column.GetCellCount() || column.GetCell(row)) return false;
    column.CreateCell(row);
    ArrayCell* cell = column.GetCell(row);
    if (!cell) return false;
    cell->SetCellData(bytes, static_cast<int32_t>(byteCount));
    if (image && column.Type() == guids::ChannelColumn) {
        if (Orv_Channel* channel = static_cast<ArrayCellChannel*>(cell)->GetCellChannel()) {
            OrvFileLoader loader;
            if (!loader.SetBuffer(image, imageSize, true)) return false;
            channel->LoadChannel(loader, context.group);
        }
    }
    return true;
}

bool LoadColumn(const uint8_t* data, uint64_t size, EngineArrayTable& table, EngineInterface* engine,
                const LoadContext& context) {
    BlockReader reader(data, size);
    char tag[5];
    const uint8_t* block;
    uint64_t blockSize;
    std::string name;
    GUID types[2]{};
    int32_t rowCount = -1;
    bool haveName = false, haveTypes = false;
    EngineArrayColumn* column = nullptr;
    while (reader.Next(tag, block, blockSize)) {
        if (std::strcmp(tag, "ACNM") == 0) {
            name.assign(reinterpret_cast<const char*>(block), blockSize);
            haveName = true;
        } else if (std::strcmp(tag, "ACTY") == 0) {
            if (blockSize != sizeof types) return false;
            std::memcpy(types, block, sizeof types);
            haveTypes = true;
        } else if (std::strcmp(tag, "ACRC") == 0) {
            if (!ReadInt32(block, blockSize, rowCount)) return false;
            if (rowCount < 0 || rowCount > Kel_ArrayTables::kMaxLoadedRows) return false;
            if (!TakeRowPositions(context, rowCount)) return false;
        } else if (std::strcmp(tag, "ACEL") == 0) {
            if (!column) {
                if (!haveName || !haveTypes || rowCount < 0) return false;
                column = table.AddColumn(engine, name.c_str(), types[0], types[1]);
                // The row positions first, so cells can be checked against them.
                column->SetCellCount(rowCount);
            }
            if (!LoadCell(block, blockSize, *column, context)) return false;
        }
    }
    if (reader.Malformed()) return false;
    if (!column) {
        if (!haveName || !haveTypes || rowCount < 0) return false;
        column = table.AddColumn(engine, name.c_str(), types[0], types[1]);
        column->SetCellCount(rowCount);
    }
    return true;
}

bool LoadTable(const uint8_t* data, uint64_t size, std::vector<std::unique_ptr<EngineArrayTable>>& tables,
               EngineInterface* engine, const LoadContext& context) {
    BlockReader reader(data, size);
    char tag[5];
    const uint8_t* block;
    uint64_t blockSize;
    EngineArrayTable* table = nullptr;
    while (reader.Next(tag, block, blockSize)) {
        if (std::strcmp(tag, "ATNM") == 0 && !table) {
            std::string name(reinterpret_cast<const char*>(block), blockSize);
            tables.push_back(std::make_unique<EngineArrayTable>(name.c_str()));
            table = tables.back().get();
        } else if (std::strcmp(tag, "ACOL") == 0) {
            if (!table || !LoadColumn(block, blockSize, *table, engine, context)) return false;
        }
    }
    return !reader.Malformed() && table;
}

}  // namespace

bool Kel_ArrayTables::SaveChannel(OrvFileSaver& saver) {
    bool ok = Orv_Channel::SaveChannel(saver) && saver.BeginBlock("ATAB");
    for (auto& table : tables_) {
        if (!ok) break;
        ok = saver.BeginBlock("ATBL") && SaveText(saver, "ATNM", table->GetTableName());
        for (int c = 0; ok && c < table->GetColumnCount(); ++c) ok = SaveColumn(saver, *table->GetEngineColumn(c));
        ok = ok && saver.EndBlock();
    }
    return ok && saver.EndBlock();
}

bool Kel_ArrayTables::LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) {
    // Without the common channel data nothing of the channel's own is read.
    if (!Orv_Channel::LoadChannel(loader, group)) return false;
    if (!loader.GetInfoIfTag("ATAB")) {
        loader.Rewind();  // in case the common data was read out of order
        if (!loader.GetInfoIfTag("ATAB")) return false;
    }
    const uint8_t* data = loader.GetCurrentTagData();
    const uint64_t size = loader.GetCurrentTagSize();
    std::vector<std::unique_ptr<EngineArrayTable>> loaded;
    const LoadContext context{group, kMaxLoadedRowPositions};
    BlockReader reader(data, size);
    char tag[5];
    const uint8_t* block;
    uint64_t blockSize;
    try {
        while (reader.Next(tag, block, blockSize)) {
            if (std::strcmp(tag, "ATBL") == 0 && !LoadTable(block, blockSize, loaded, GetEngineInterface(), context))
                return false;
        }
    } catch (const std::bad_alloc&) {
        return false;  // the old tables stay
    }
    if (reader.Malformed()) return false;
    tables_.swap(loaded);
    return true;
}

Orv_Channel* NewArrayUnique() {
    try {
        // The engine takes ownership of the raw pointer.
        return std::make_unique<Kel_ArrayTables>().release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
