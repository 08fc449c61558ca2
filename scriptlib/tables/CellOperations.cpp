// Cell content by column kind, and the cell copy, cell swap and channel
// transfer.
#include "scriptlib/tables/CellOperations.h"

#include <cstring>
#include <memory>
#include <vector>

#include "host/EngineInterface.h"
#include "host/KelArrayUnique.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"

ColumnKind GetColumnKind(ArrayColumn* column) {
    GUID type{};
    column->GetColumnType(&type);
    if (type == guids::NumberColumn) return ColumnKind::Number;
    if (type == guids::TextColumn) return ColumnKind::Text;
    if (type == guids::ReferenceColumn) return ColumnKind::Reference;
    if (type == guids::ChannelColumn) return ColumnKind::Channel;
    return ColumnKind::Other;
}

CellBlock GetCellBlock(ArrayCell* cell) {
    if (!cell) return {nullptr, 0};
    const void* data = cell->GetCellData();
    return {data, cell->GetCellSize()};
}

float NumberFromBlock(const CellBlock& block) {
    if (!block.data || block.size < static_cast<int32_t>(sizeof(float))) return 0.0f;
    float value;
    std::memcpy(&value, block.data, sizeof value);
    return value;
}

float ReadNumberCell(ArrayCell* cell) { return NumberFromBlock(GetCellBlock(cell)); }

namespace {

CellText TextOfBlock(const CellBlock& block) {
    if (!block.data || block.size <= 0) return {"", 0};
    return {static_cast<const char*>(block.data), static_cast<size_t>(block.size)};
}

}  // namespace

CellText NameFromBlock(const CellBlock& block) {
    CellText text = TextOfBlock(block);
    const void* zero = std::memchr(text.data, 0, text.length);
    if (zero) text.length = static_cast<size_t>(static_cast<const char*>(zero) - text.data);
    return text;
}


CellText ReadTextCellContent(ArrayCell* cell) {
    CellText text = TextOfBlock(GetCellBlock(cell));
    // The last byte is the terminating zero: left off whatever it holds.
    if (text.length > 0) --text.length;
    return text;
}

int PushCellContent(lua_State* L, ArrayColumn* column, int32_t row, bool showGetData) {
    const ColumnKind kind = GetColumnKind(column);
    if (kind == ColumnKind::Number) {
        const float number = ReadNumberCell(column->GetCell(row));
        if (showGetData && globalEngine) globalEngine->generalMessage("GetData");
        lua_pushnumber(L, number);
        return 1;
    }
    if (kind != ColumnKind::Text) return 0;
    ArrayCell* cell = column->GetCell(row);
    if (!cell) return 0;
    const CellText text = ReadTextCellContent(cell);
    lua_pushlstring(L, text.data, text.length);
    return 1;
}

void WriteCellContent(lua_State* L, ArrayColumn* column, int32_t row, int valueArg) {
    const ColumnKind kind = GetColumnKind(column);
    if (kind != ColumnKind::Number && kind != ColumnKind::Text) return;
    ArrayCell* cell = column->GetCell(row);
    if (!cell) {
        column->CreateCell(row);
        cell = column->GetCell(row);
    }
    if (!cell) return;
    if (kind == ColumnKind::Number) {
        if (!lua_isnumber(L, valueArg)) return;  // a cell made here stays as CreateCell made it
        const float single = static_cast<float>(lua_tonumber(L, valueArg));
        cell->SetCellData(&single, sizeof single);
    } else {
        const int type = lua_type(L, valueArg);
        if (type != LUA_TSTRING && type != LUA_TNUMBER) return;
        // Up to the first zero byte; Lua keeps a zero after every string.
        const char* text = lua_tolstring(L, valueArg, nullptr);
        const size_t length = std::strlen(text);
        if (length >= static_cast<size_t>(INT32_MAX)) return;
        cell->SetCellData(text, static_cast<int32_t>(length + 1));
    }
    cell->CellChanged();
}

namespace {

// Loads into `to` the image that `from` saves of itself.
void TransferChannel(Orv_Channel* from, Orv_Channel* to) {
    // Declared in this order so they go in the reverse: group, loader, saver.
    OrvFileSaver saver;
    saver.OpenMemory();
    from->SaveChannel(saver);
    OrvFileLoader loader;
    loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
    auto group = std::make_unique<Orv_ChannelGroup>();
    to->LoadChannel(loader, group.get());
}

// Copies source into target (both present, of one column of kind `kind`).
void CopyCell(ColumnKind kind, ArrayCell* source, ArrayCell* target) {
    switch (kind) {
        case ColumnKind::Reference:
            static_cast<ArrayCellReference*>(target)->SetCellReference(
                static_cast<ArrayCellReference*>(source)->GetCellReference());
            return;
        case ColumnKind::Channel: {
            Orv_Channel* from = static_cast<ArrayCellChannel*>(source)->GetCellChannel();
            Orv_Channel* to = static_cast<ArrayCellChannel*>(target)->GetCellChannel();
            if (from && to) TransferChannel(from, to);
            return;
        }
        default:
            target->SetCellData(source->GetCellData(), source->GetCellSize());
            target->CellChanged();
            return;
    }
}

void SwapChannels(Orv_Channel* cp, Orv_Channel* cq) {
    // Both images are made before either channel is loaded. Destroyed in the
    // reverse order: group, loader, second saver, first saver.
    OrvFileSaver first;
    first.OpenMemory();
    OrvFileSaver second;
    second.OpenMemory();
    cp->SaveChannel(first);
    cq->SaveChannel(second);
    OrvFileLoader loader;
    loader.SetBuffer(first.GetBuffer(), first.GetBufferSize(), true);
    auto group = std::make_unique<Orv_ChannelGroup>();
    cq->LoadChannel(loader, group.get());
    loader.SetBuffer(second.GetBuffer(), second.GetBufferSize(), true);
    cp->LoadChannel(loader, group.get());
}

void SwapBytes(ArrayCell* p, ArrayCell* q) {
    const int32_t size = q->GetCellSize();
    const auto* data = static_cast<const uint8_t*>(q->GetCellData());
    std::vector<uint8_t> copy;
    if (size > 0 && data) copy.assign(data, data + size);
    q->SetCellData(p->GetCellData(), p->GetCellSize());
    p->SetCellData(copy.empty() ? nullptr : copy.data(), size);
}

// Exchanges the content of p and q; for byte content, reportChanges calls
// CellChanged on p, then on q.
void SwapCells(ColumnKind kind, ArrayCell* p, ArrayCell* q, bool reportChanges) {
    switch (kind) {
        case ColumnKind::Reference: {
            auto* rp = static_cast<ArrayCellReference*>(p);
            auto* rq = static_cast<ArrayCellReference*>(q);
            const uint64_t valueQ = rq->GetCellReference();
            const uint64_t valueP = rp->GetCellReference();
            rq->SetCellReference(valueP);
            rp->SetCellReference(valueQ);
            return;
        }
        case ColumnKind::Channel: {
            Orv_Channel* cp = static_cast<ArrayCellChannel*>(p)->GetCellChannel();
            Orv_Channel* cq = static_cast<ArrayCellChannel*>(q)->GetCellChannel();
            if (cp && cq) SwapChannels(cp, cq);
            return;
        }
        default:
            SwapBytes(p, q);
            if (reportChanges) {
                p->CellChanged();
                q->CellChanged();
            }
            return;
    }
}

bool SameChannelType(ArrayColumn* a, ArrayColumn* b) {
    GUID typeA{}, typeB{};
    a->GetColumnChannelType(&typeA);
    b->GetColumnChannelType(&typeB);
    return typeA == typeB;
}

}  // namespace

void WalkCells(const CellWalk& walk, CellOperation operation) {
    const bool ofRows = walk.table != nullptr;
    for (int step = 0; step < (ofRows ? walk.table->GetColumnCount() : walk.first->GetCellCount()); ++step) {
        ArrayColumn* p = ofRows ? walk.table->GetColumnAt(step) : walk.first;
        if (!p) continue;
        ArrayColumn* q = ofRows ? p : walk.second;
        const int32_t rowP = ofRows ? walk.firstRow : step;
        const int32_t rowQ = ofRows ? walk.secondRow : step;
        if (operation != CellOperation::Copy && !p->GetCell(rowP)) p->CreateCell(rowP);
        if (!q->GetCell(rowQ)) q->CreateCell(rowQ);
        const ColumnKind kind = GetColumnKind(p);
        if (!ofRows && kind == ColumnKind::Channel && !SameChannelType(p, q)) continue;
        ArrayCell* cellP = p->GetCell(rowP);
        ArrayCell* cellQ = q->GetCell(rowQ);
        if (!cellP || !cellQ) continue;
        if (operation == CellOperation::Copy)
            CopyCell(kind, cellP, cellQ);
        else
            SwapCells(kind, cellP, cellQ, operation == CellOperation::Swap);
    }
}
