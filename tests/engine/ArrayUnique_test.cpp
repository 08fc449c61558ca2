// The engine's array-table channel: cells of every kind, rows, reordering,
// and saving and loading its tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvFile.h"

namespace {

constexpr GUID kOtherType = GuidFromText("{0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9}");

class ArrayUniqueTest : public ::testing::Test {
protected:
    void SetUp() override {
        tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        ASSERT_NE(tables, nullptr);
        table = tables->AddTable("Sheet");
        numbers = tables->AddColumn(table, "Numbers", guids::NumberColumn);
        texts = tables->AddColumn(table, "Texts", guids::TextColumn);
        refs = tables->AddColumn(table, "Refs", guids::ReferenceColumn);
        nodes = tables->AddColumn(table, "Nodes", guids::ChannelColumn, engine_types::TextType);
        others = tables->AddColumn(table, "Others", kOtherType);
    }

    static std::string BytesAt(ArrayColumn* column, int row) {
        ArrayCell* cell = column->GetCell(row);
        if (!cell) return "<none>";
        const auto* data = static_cast<const char*>(cell->GetCellData());
        return data ? std::string(data, size_t(cell->GetCellSize())) : std::string();
    }
    static void Put(ArrayColumn* column, int row, const std::string& bytes) {
        column->CreateCell(row);
        column->GetCell(row)->SetCellData(bytes.data(), int32_t(bytes.size()));
    }
    static Kel_TextChannel* Node(ArrayColumn* column, int row) {
        auto* cell = static_cast<ArrayCellChannel*>(column->GetCell(row));
        return cell ? dynamic_cast<Kel_TextChannel*>(cell->GetCellChannel()) : nullptr;
    }
    // Row contents of a column as one text, "-" for rows without a cell.
    static std::string Column(ArrayColumn* column) {
        std::string out;
        for (int row = 0; row < column->GetCellCount(); ++row) {
            ArrayCell* cell = column->GetCell(row);
            out += cell ? BytesAt(column, row) : "-";
            out += "|";
        }
        return out;
    }

    Orv_Engine engine;
    Kel_ArrayTables* tables = nullptr;
    EngineArrayTable* table = nullptr;
    EngineArrayColumn *numbers, *texts, *refs, *nodes, *others;
};

TEST_F(ArrayUniqueTest, IsTheEnginesUniqueArrayTableChannel) {
    EXPECT_EQ(tables->GetChannelType().typeGuid, guids::ArrayUniqueType);
    EXPECT_EQ(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0), tables);
    EXPECT_STREQ(engine.FindType(guids::ArrayUniqueType)->typeName, "Array Tables");
}

TEST_F(ArrayUniqueTest, CreateCellMakesTheEmptyContentOfEachKind) {
    struct Case {
        EngineArrayColumn* column;
        std::string bytes;
    } cases[] = {
        {numbers, std::string(4, '\0')},
        {texts, std::string(1, '\0')},
        {refs, std::string(8, '\0')},
        {nodes, ""},
        {others, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column->GetColumnName());
        c.column->CreateCell(2);
        EXPECT_EQ(c.column->GetCellCount(), 3);
        EXPECT_EQ(c.column->GetCell(0), nullptr);
        EXPECT_EQ(c.column->GetCell(1), nullptr);
        EXPECT_EQ(BytesAt(c.column, 2), c.bytes);
        EXPECT_EQ(c.column->GetChangedCount(), 0);
    }
    EXPECT_EQ(static_cast<ArrayCellReference*>(refs->GetCell(2))->GetCellReference(), 0u);
    Orv_Channel* channel = static_cast<ArrayCellChannel*>(nodes->GetCell(2))->GetCellChannel();
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetChannelType().typeGuid, engine_types::TextType);
}

TEST_F(ArrayUniqueTest, CreateCellKeepsAnExistingCellAndIgnoresImpossibleRows) {
    Put(texts, 1, "kept");
    ArrayCell* before = texts->GetCell(1);
    texts->CreateCell(1);
    texts->CreateCell(-3);
    texts->CreateCell(EngineArrayColumn::kMaxRows);  // would need gigabytes of row positions
    texts->CreateCell(INT32_MAX);
    EXPECT_EQ(texts->GetCell(1), before);
    EXPECT_EQ(BytesAt(texts, 1), "kept");
    EXPECT_EQ(texts->GetCellCount(), 2);
    EXPECT_EQ(texts->GetCell(-1), nullptr);
    EXPECT_EQ(texts->GetCell(2), nullptr);
}

TEST_F(ArrayUniqueTest, SetCellDataCopiesAndTakesTheCellsOwnBytes) {
    std::string source = "abcdef";
    Put(others, 0, source);
    source[0] = 'X';  // the cell holds a copy
    EXPECT_EQ(BytesAt(others, 0), "abcdef");

    ArrayCell* cell = others->GetCell(0);
    cell->SetCellData(cell->GetCellData(), cell->GetCellSize());
    EXPECT_EQ(BytesAt(others, 0), "abcdef");
    cell->SetCellData(static_cast<const char*>(cell->GetCellData()) + 2, 3);  // part of its own bytes
    EXPECT_EQ(BytesAt(others, 0), "cde");

    for (int32_t size : {0, -1, -100}) {
        cell->SetCellData("zz", 2);
        cell->SetCellData("zz", size);
        EXPECT_EQ(cell->GetCellSize(), 0) << size;
        EXPECT_EQ(cell->GetCellData(), nullptr) << size;
    }
    cell->SetCellData(nullptr, 5);
    EXPECT_EQ(cell->GetCellSize(), 0);
}

TEST_F(ArrayUniqueTest, ReferenceCellsHoldTheirValueAndReadZeroWhenEmptied) {
    refs->CreateCell(0);
    auto* cell = static_cast<ArrayCellReference*>(refs->GetCell(0));
    cell->SetCellReference(0x0123456789ABCDEFull);
    EXPECT_EQ(cell->GetCellReference(), 0x0123456789ABCDEFull);
    cell->SetCellData(nullptr, 0);
    EXPECT_EQ(cell->GetCellReference(), 0u);
    cell->SetCellData("\x01\x02", 2);
    EXPECT_EQ(cell->GetCellReference(), 0u);
}

TEST_F(ArrayUniqueTest, CellChangedIsCountedPerCellAndPerColumn) {
    numbers->CreateCell(0);
    numbers->CreateCell(3);
    numbers->GetCell(3)->CellChanged();
    numbers->GetCell(3)->CellChanged();
    numbers->GetCell(0)->CellChanged();
    EXPECT_EQ(numbers->GetCellChangedCount(3), 2);
    EXPECT_EQ(numbers->GetCellChangedCount(0), 1);
    EXPECT_EQ(numbers->GetCellChangedCount(1), 0);
    EXPECT_EQ(numbers->GetCellChangedCount(99), 0);
    EXPECT_EQ(numbers->GetChangedCount(), 3);
    EXPECT_EQ(texts->GetChangedCount(), 0);
}

TEST_F(ArrayUniqueTest, DeleteRowMovesLaterRowsUpInEveryColumn) {
    for (int row = 0; row < 4; ++row) Put(texts, row, std::string(1, char('a' + row)));
    Put(others, 1, "B");
    Put(others, 3, "D");
    table->DeleteRow(1);
    EXPECT_EQ(Column(texts), "a|c|d|");
    EXPECT_EQ(Column(others), "-|-|D|");
    table->DeleteRow(7);
    table->DeleteRow(-1);
    EXPECT_EQ(Column(texts), "a|c|d|");
    EXPECT_EQ(table->GetTableRowCount(), 3);
}

TEST_F(ArrayUniqueTest, RowCountIsTheLongestColumnAndClearingKeepsTheColumns) {
    texts->CreateCell(6);
    numbers->CreateCell(2);
    EXPECT_EQ(table->GetTableRowCount(), 7);
    table->ClearTable();
    EXPECT_EQ(table->GetTableRowCount(), 0);
    EXPECT_EQ(table->GetColumnCount(), 5);
    EXPECT_EQ(texts->GetCell(6), nullptr);
}

TEST_F(ArrayUniqueTest, ReorderRowsMovesTheNamedCellsAndLosesNone) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;  // "" for a row position without a cell
        std::vector<int32_t> order;
        int count;
        const char* after;
    } cases[] = {
        {"permutation", {"a", "b", "c"}, {2, 0, 1}, 3, "c|a|b|"},
        {"identity", {"a", "b", "c"}, {0, 1, 2}, 3, "a|b|c|"},
        {"missing cell moves", {"a", "", "c"}, {1, 2, 0}, 3, "-|c|a|"},
        {"shorter count leaves later rows", {"a", "b", "c", "d"}, {1, 0}, 2, "b|a|c|d|"},
        {"count beyond the column grows it", {"a", "b"}, {3, 2, 1, 0}, 4, "-|-|b|a|"},
        {"count beyond, moving nothing in", {"a", "b"}, {1, 0, 2, 3}, 4, "b|a|"},
        {"out of range entries", {"a", "b", "c"}, {9, -1, 0}, 3, "b|c|a|"},
        {"duplicate entries", {"a", "b", "c"}, {2, 2, 2}, 3, "c|a|b|"},
        {"entry naming a row beyond count", {"a", "b", "c", "d"}, {3, 0}, 2, "d|a|c|b|"},  // b fills the place d left
        {"zero count", {"a", "b"}, {1, 0}, 0, "a|b|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        others->SetCellCount(0);
        for (size_t row = 0; row < c.rows.size(); ++row)
            if (!c.rows[row].empty()) Put(others, int(row), c.rows[row]);
        others->SetCellCount(int(c.rows.size()));
        others->ReorderRows(c.order.data(), c.count);
        EXPECT_EQ(Column(others), c.after);
    }
    others->ReorderRows(nullptr, 3);
    EXPECT_EQ(Column(others), "a|b|");
}

TEST_F(ArrayUniqueTest, ReorderRowsMovesChannelCellsWithTheirChannels) {
    nodes->CreateCell(0);
    nodes->CreateCell(1);
    Orv_Channel* first = static_cast<ArrayCellChannel*>(nodes->GetCell(0))->GetCellChannel();
    const int32_t order[] = {1, 0};
    nodes->ReorderRows(order, 2);
    EXPECT_EQ(static_cast<ArrayCellChannel*>(nodes->GetCell(1))->GetCellChannel(), first);
}

class ArrayUniqueSavedTest : public ArrayUniqueTest {
protected:
    void SetUp() override {
        ArrayUniqueTest::SetUp();
        Put(numbers, 0, std::string("\x00\x00\x80\x3f", 4));
        numbers->CreateCell(2);
        numbers->GetCell(2)->SetCellData(nullptr, 0);  // emptied
        numbers->SetCellCount(5);                      // rows 3 and 4 without cells
        Put(texts, 1, std::string("hi", 3));
        refs->CreateCell(0);
        static_cast<ArrayCellReference*>(refs->GetCell(0))->SetCellReference(0xFEEDull);
        nodes->CreateCell(1);
        Node(nodes, 1)->SetTextNarrow("inside");
        nodes->CreateCell(2);
        Put(others, 0, std::string("\x00\x01\x02", 3));
        EngineArrayTable* second = tables->AddTable("Second");
        Put(tables->AddColumn(second, "Only", guids::TextColumn), 0, std::string("x", 2));
        tables->AddTable("Empty");
    }

    std::vector<uint8_t> Save() {
        OrvFileSaver saver;
        EXPECT_TRUE(saver.OpenMemory());
        EXPECT_TRUE(tables->SaveChannel(saver));
        return std::vector<uint8_t>(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
    }
    static bool Load(Kel_ArrayTables& into, const std::vector<uint8_t>& bytes) {
        OrvFileLoader loader;
        EXPECT_TRUE(loader.SetBuffer(bytes.data(), bytes.size(), true));
        Orv_ChannelGroup group;
        return into.LoadChannel(loader, &group);
    }
    std::unique_ptr<Kel_ArrayTables> Fresh() {
        std::unique_ptr<Orv_Channel> made = engine.MakeChannel(guids::ArrayUniqueType);
        auto* fresh = dynamic_cast<Kel_ArrayTables*>(made.get());
        EXPECT_NE(fresh, nullptr);
        made.release();
        return std::unique_ptr<Kel_ArrayTables>(fresh);
    }

    // Everything a loaded copy must hold.
    void ExpectSameContent(Kel_ArrayTables& copy) {
        ASSERT_EQ(copy.GetTableCount(), 3);
        EXPECT_STREQ(copy.GetTableAt(1)->GetTableName(), "Second");
        EXPECT_STREQ(copy.GetTableAt(2)->GetTableName(), "Empty");
        EXPECT_EQ(copy.GetTableAt(2)->GetColumnCount(), 0);
        EngineArrayTable* sheet = copy.GetEngineTable(0);
        ASSERT_EQ(sheet->GetColumnCount(), 5);
        for (int c = 0; c < 5; ++c) {
            EngineArrayColumn* a = table->GetEngineColumn(c);
            EngineArrayColumn* b = sheet->GetEngineColumn(c);
            SCOPED_TRACE(a->GetColumnName());
            EXPECT_STREQ(b->GetColumnName(), a->GetColumnName());
            EXPECT_EQ(b->Type(), a->Type());
            EXPECT_EQ(b->ChannelType(), a->ChannelType());
            EXPECT_EQ(Column(b), Column(a));
        }
        EXPECT_EQ(sheet->GetEngineColumn(0)->GetCellCount(), 5);
        EXPECT_EQ(static_cast<ArrayCellReference*>(sheet->GetColumnAt(2)->GetCell(0))->GetCellReference(), 0xFEEDull);
        Kel_TextChannel* loaded = Node(sheet->GetColumnAt(3), 1);
        ASSERT_NE(loaded, nullptr);
        EXPECT_STREQ(loaded->GetTextNarrow(), "inside");
        EXPECT_NE(loaded, Node(nodes, 1));
        EXPECT_EQ(BytesAt(copy.GetTableAt(1)->GetColumnAt(0), 0), std::string("x", 2));
    }
};

TEST_F(ArrayUniqueSavedTest, TablesComeBackFromTheirSavedImage) {
    std::unique_ptr<Kel_ArrayTables> copy = Fresh();
    ASSERT_TRUE(Load(*copy, Save()));
    ExpectSameContent(*copy);
}

TEST_F(ArrayUniqueSavedTest, TablesLiveInProjectFiles) {
    const std::string path = std::string(TESSARK_BINARY_DIR) + "/ArrayUnique_test.project";
    ASSERT_TRUE(engine.SaveProject(path.c_str()));
    // A second engine of its own, loading the project into its channel.
    {
        Orv_Engine other;
        ASSERT_TRUE(other.LoadProject(path.c_str()));
        auto* loaded = dynamic_cast<Kel_ArrayTables*>(other.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        ASSERT_NE(loaded, nullptr);
        ExpectSameContent(*loaded);
    }
    std::remove(path.c_str());
}

TEST_F(ArrayUniqueSavedTest, WithoutTheCommonChannelDataNothingIsRead) {
    // The tables' block alone, without the common data in front of it.
    const std::vector<uint8_t> image = Save();
    OrvFileLoader whole;
    ASSERT_TRUE(whole.SetBuffer(image.data(), image.size(), false));
    ASSERT_TRUE(whole.GetInfoIfTag("ATAB"));
    OrvFileSaver saver;
    ASSERT_TRUE(saver.OpenMemory());
    saver.SaveTag("ATAB");
    saver.SaveBlockSize(whole.GetCurrentTagSize());
    saver.SaveDataToFile(whole.GetCurrentTagData(), whole.GetCurrentTagSize());
    const std::vector<uint8_t> tablesOnly(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());

    std::unique_ptr<Kel_ArrayTables> copy = Fresh();
    copy->AddTable("Before");
    EXPECT_FALSE(Load(*copy, tablesOnly));
    ASSERT_EQ(copy->GetTableCount(), 1);
    EXPECT_STREQ(copy->GetTableAt(0)->GetTableName(), "Before");
}

TEST_F(ArrayUniqueSavedTest, DamagedImagesNeverLoadPastTheirBytes) {
    const std::vector<uint8_t> image = Save();
    std::unique_ptr<Kel_ArrayTables> copy = Fresh();
    // Every cut-off image: either loaded whole or refused, keeping what was there.
    for (size_t length = 0; length < image.size(); ++length) {
        copy->RemoveAllTables();
        copy->AddTable("Before");
        std::vector<uint8_t> cut(image.begin(), image.begin() + long(length));
        if (!Load(*copy, cut)) {
            ASSERT_EQ(copy->GetTableCount(), 1) << length;
            EXPECT_STREQ(copy->GetTableAt(0)->GetTableName(), "Before") << length;
        }
    }
}

TEST_F(ArrayUniqueSavedTest, ImpossibleRowsAreRefused) {
    std::vector<uint8_t> image = Save();
    // The first column's row positions, and the row of its first cell.
    auto patchAfter = [&](std::vector<uint8_t> bytes, const char* tag, int32_t value) {
        for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
            if (std::memcmp(&bytes[at], tag, 4) == 0) {
                std::memcpy(&bytes[at + 12], &value, 4);
                return bytes;
            }
        }
        ADD_FAILURE() << tag << " not found";
        return bytes;
    };
    struct Case {
        const char* tag;
        int32_t value;
    } cases[] = {
        {"ACRC", -1}, {"ACRC", Kel_ArrayTables::kMaxLoadedRows + 1}, {"ACRC", 0},  // its cell lies beyond
        {"ACRW", 5}, {"ACRW", -2},
    };
    auto refused = [&](const std::vector<uint8_t>& bytes) {
        std::unique_ptr<Kel_ArrayTables> copy = Fresh();
        copy->AddTable("Before");
        EXPECT_FALSE(Load(*copy, bytes));
        ASSERT_EQ(copy->GetTableCount(), 1);
        EXPECT_STREQ(copy->GetTableAt(0)->GetTableName(), "Before");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.value));
        refused(patchAfter(image, c.tag, c.value));
    }
    // Each column alone may have the most row positions, but not all of them
    // together: a small file must not make every column take that memory.
    {
        SCOPED_TRACE("every column at the most row positions");
        std::vector<uint8_t> bytes = image;
        int patchedColumns = 0;
        for (size_t at = 0; at + 16 <= bytes.size(); ++at) {
            if (std::memcmp(&bytes[at], "ACRC", 4) == 0) {
                std::memcpy(&bytes[at + 12], &Kel_ArrayTables::kMaxLoadedRows, 4);
                ++patchedColumns;
            }
        }
        ASSERT_GE(patchedColumns, 5);
        refused(bytes);
    }
    // A nested block whose size runs past its enclosing block.
    for (const char* tag : {"ATNM", "ACOL", "ACTY", "ACEL", "ACDT", "ACCH"}) {
        SCOPED_TRACE(tag);
        std::vector<uint8_t> bytes = image;
        bool patched = false;
        for (size_t at = 0; at + 12 <= bytes.size() && !patched; ++at) {
            if (std::memcmp(&bytes[at], tag, 4) != 0) continue;
            const uint64_t huge = 0x00FFFFFFFFFFFFFFull;
            std::memcpy(&bytes[at + 4], &huge, 8);
            patched = true;
        }
        ASSERT_TRUE(patched);
        refused(bytes);
    }
}

// A saved image in which a cell's channel is itself an array-table channel,
// `depth` times over: every level adds one table, column, cell and image.
std::vector<uint8_t> NestedTablesImage(int depth) {
    std::vector<uint8_t> out;
    auto header = [&](const char* tag, uint64_t size) {
        out.insert(out.end(), tag, tag + 4);
        for (int i = 0; i < 8; ++i) out.push_back(uint8_t(size >> (8 * i)));
    };
    auto leaf = [&](const char* tag, const void* bytes, uint64_t size) {
        header(tag, size);
        out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
    };
    uint8_t types[32];
    std::memcpy(types, &guids::ChannelColumn, 16);
    std::memcpy(types + 16, &guids::ArrayUniqueType, 16);
    const int32_t one = 1, zero = 0;
    constexpr uint64_t kInnermost = 24;  // the common data and no tables
    constexpr uint64_t kLevel = 186;     // what each level adds before the image it holds
    for (int level = depth; level > 0; --level) {
        const uint64_t inner = kInnermost + kLevel * uint64_t(level - 1);
        header("ORVC", 0);
        header("ATAB", 162 + inner);
        header("ATBL", 150 + inner);
        leaf("ATNM", "t", 1);
        header("ACOL", 125 + inner);
        leaf("ACNM", "c", 1);
        leaf("ACTY", types, sizeof types);
        leaf("ACRC", &one, 4);
        header("ACEL", 40 + inner);
        leaf("ACRW", &zero, 4);
        leaf("ACDT", "", 0);
        header("ACCH", inner);
    }
    header("ORVC", 0);
    header("ATAB", 0);
    EXPECT_EQ(out.size(), kInnermost + kLevel * uint64_t(depth));
    return out;
}

// A cell holding an array-table channel would let a saved image nest tables
// without bound, each level loading (and copying) all the levels below it.
TEST_F(ArrayUniqueSavedTest, ACellNeverHoldsArrayTables) {
    EngineArrayColumn* nested = tables->AddColumn(table, "Nested", guids::ChannelColumn, guids::ArrayUniqueType);
    nested->CreateCell(0);
    auto* made = static_cast<ArrayCellChannel*>(nested->GetCell(0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetCellChannel(), nullptr);

    std::unique_ptr<Kel_ArrayTables> copy = Fresh();
    ASSERT_TRUE(Load(*copy, NestedTablesImage(20000)));
    ASSERT_EQ(copy->GetTableCount(), 1);
    EngineArrayColumn* column = copy->GetEngineTable(0)->GetEngineColumn(0);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->ChannelType(), guids::ArrayUniqueType);
    auto* cell = static_cast<ArrayCellChannel*>(column->GetCell(0));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->GetCellChannel(), nullptr);
}

}  // namespace
