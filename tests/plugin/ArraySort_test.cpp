// Kel_Lua::SortArrayTable and Kel_Lua::SwapRows, called as the host calls
// them, on the engine's array-table channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/ArrayTables.h"
#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelSiblingChannels.h"
#include "plugin/Kel_Lua.h"

namespace {

constexpr int kAscending = 0;   // greatest first
constexpr int kDescending = 1;  // smallest first

class ArraySortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
        tables = dynamic_cast<Kel_ArrayTables*>(engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
        ASSERT_NE(tables, nullptr);
        table = tables->AddTable("Sheet");
        value = tables->AddColumn(table, "Value", guids::NumberColumn);
        id = tables->AddColumn(table, "Id", guids::NumberColumn);
        script.reset(static_cast<Kel_Lua*>(InitDLL()));
        ASSERT_NE(script, nullptr);
    }

    static void Put(EngineArrayColumn* column, int row, const void* bytes, int32_t size) {
        column->CreateCell(row);
        column->GetCell(row)->SetCellData(bytes, size);
    }
    static void PutNumber(EngineArrayColumn* column, int row, float number) { Put(column, row, &number, 4); }
    static void PutText(EngineArrayColumn* column, int row, const char* text) {
        Put(column, row, text, int32_t(std::strlen(text) + 1));
    }
    static std::optional<float> NumberAt(EngineArrayColumn* column, int row) {
        ArrayCell* cell = column->GetCell(row);
        if (!cell || cell->GetCellSize() != 4) return std::nullopt;
        float number;
        std::memcpy(&number, cell->GetCellData(), 4);
        return number;
    }
    static std::string TextAt(EngineArrayColumn* column, int row) {
        ArrayCell* cell = column->GetCell(row);
        if (!cell) return "-";
        return std::string(static_cast<const char*>(cell->GetCellData()), size_t(cell->GetCellSize() - 1));
    }
    // Values of rows 0 to count - 1 ("-" for no cell), and their ids.
    static std::string Numbers(EngineArrayColumn* column, int count) {
        std::string out;
        for (int row = 0; row < count; ++row) {
            std::optional<float> n = NumberAt(column, row);
            out += (n ? std::to_string(int(*n)) : std::string("-")) + " ";
        }
        return out;
    }
    // Fills Value and Id for `count` rows: Value from `values`, Id = row.
    void Fill(const std::vector<float>& values) {
        for (size_t row = 0; row < values.size(); ++row) {
            PutNumber(value, int(row), values[row]);
            PutNumber(id, int(row), float(row));
        }
    }
    // Every row still holds the value that came with its id.
    void ExpectRowsMovedTogether(const std::vector<float>& original) {
        std::vector<bool> seen(original.size(), false);
        for (int row = 0; row < int(original.size()); ++row) {
            std::optional<float> which = NumberAt(id, row);
            ASSERT_TRUE(which) << row;
            const size_t from = size_t(*which);
            ASSERT_LT(from, original.size());
            ASSERT_FALSE(seen[from]) << "row " << from << " twice";
            seen[from] = true;
            std::optional<float> v = NumberAt(value, row);
            ASSERT_TRUE(v);
            if (std::isnan(original[from]))
                EXPECT_TRUE(std::isnan(*v)) << row;
            else
                EXPECT_EQ(*v, original[from]) << row;
        }
    }

    Orv_Engine engine;
    Kel_ArrayTables* tables = nullptr;
    EngineArrayTable* table = nullptr;
    EngineArrayColumn* value = nullptr;
    EngineArrayColumn* id = nullptr;
    std::unique_ptr<Kel_Lua> script;
};

TEST_F(ArraySortTest, NumbersSortGreatestFirstAscendingAndSmallestFirstDescending) {
    struct Case {
        int mode;
        const char* values;
        const char* ids;
    } cases[] = {
        {kAscending, "3 2 1 ", "0 2 1 "},
        {kDescending, "1 2 3 ", "1 2 0 "},
        {2, "3 1 2 ", "0 1 2 "},   // another mode keeps the rows in order
        {-1, "3 1 2 ", "0 1 2 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Fill({3, 1, 2});
        script->SortArrayTable(c.mode, 0, 0);
        EXPECT_EQ(Numbers(value, 3), c.values);
        EXPECT_EQ(Numbers(id, 3), c.ids);
    }
}

TEST_F(ArraySortTest, TextsSortIgnoringTheCaseOfLetters) {
    EngineArrayColumn* text = tables->AddColumn(table, "Text", guids::TextColumn);
    for (int mode : {kAscending, kDescending}) {
        SCOPED_TRACE(mode);
        const char* texts[] = {"b", "A", "c", "ab", "a"};
        for (int row = 0; row < 5; ++row) PutText(text, row, texts[row]);
        script->SortArrayTable(mode, 0, 2);
        std::string order;
        for (int row = 0; row < 5; ++row) order += TextAt(text, row) + " ";
        // "a" and "A" compare equal; their order between them is not fixed.
        if (mode == kAscending) {
            EXPECT_EQ(order.substr(0, 6), "c b ab");
            EXPECT_TRUE(order == "c b ab A a " || order == "c b ab a A ") << order;
        } else {
            EXPECT_EQ(order.substr(4), "ab b c ");
            EXPECT_TRUE(order == "a A ab b c " || order == "A a ab b c ") << order;
        }
    }
}

TEST_F(ArraySortTest, TextCellsAreComparedWithinTheirBytes) {
    // Cells without a terminating zero, or with a zero inside, compare by
    // the bytes before the first zero or the end of the cell.
    EngineArrayColumn* text = tables->AddColumn(table, "Text", guids::TextColumn);
    Put(text, 0, "bb", 2);
    Put(text, 1, "a\0z", 3);
    Put(text, 2, "c", 1);
    script->SortArrayTable(kDescending, 0, 2);
    EXPECT_EQ(std::string(static_cast<const char*>(text->GetCell(0)->GetCellData()), 3), std::string("a\0z", 3));
    EXPECT_EQ(std::string(static_cast<const char*>(text->GetCell(1)->GetCellData()), 2), "bb");
    EXPECT_EQ(std::string(static_cast<const char*>(text->GetCell(2)->GetCellData()), 1), "c");
}

TEST_F(ArraySortTest, RowsWithoutACellGoFirstAscendingAndLastDescending) {
    // Value: 5, none, 7, none, and an emptied cell (reads as 0) in row 4.
    struct Case {
        int mode;
        const char* values;
    } cases[] = {
        {kAscending, "- - 7 5 0 "},
        {kDescending, "0 5 7 - - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        value->SetCellCount(0);
        PutNumber(value, 0, 5);
        PutNumber(value, 2, 7);
        value->CreateCell(4);
        value->GetCell(4)->SetCellData(nullptr, 0);
        script->SortArrayTable(c.mode, 0, 0);
        std::string values;
        for (int row = 0; row < 5; ++row) {
            ArrayCell* cell = value->GetCell(row);
            values += !cell ? std::string("-") : cell->GetCellSize() == 0 ? std::string("0")
                                                                           : std::to_string(int(*NumberAt(value, row)));
            values += " ";
        }
        EXPECT_EQ(values, c.values);
    }
}

TEST_F(ArraySortTest, SortByAColumnThatCannotBeComparedOnlyMovesRowsWithoutCells) {
    EngineArrayColumn* refs = tables->AddColumn(table, "Refs", guids::ReferenceColumn);
    EngineArrayColumn* nodes = tables->AddColumn(table, "Nodes", guids::ChannelColumn, engine_types::TextType);
    Fill({1, 2, 3, 4});
    for (int row : {0, 2, 3}) refs->CreateCell(row);
    refs->SetCellCount(4);
    for (int row : {1, 3}) nodes->CreateCell(row);
    nodes->SetCellCount(4);
    struct Case {
        int column;
        int mode;
        int missingRow;  // where the rows without a cell must stand
        int withoutCell;
    } cases[] = {
        {2, kAscending, 0, 1},
        {2, kDescending, 3, 1},
        {3, kAscending, 0, 2},
        {3, kDescending, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column * 10 + c.mode);
        script->SortArrayTable(c.mode, 0, c.column);
        EngineArrayColumn* sortColumn = table->GetEngineColumn(c.column);
        for (int k = 0; k < c.withoutCell; ++k) EXPECT_EQ(sortColumn->GetCell(c.missingRow + k), nullptr);
        int cells = 0;
        for (int row = 0; row < 4; ++row) cells += sortColumn->GetCell(row) ? 1 : 0;
        EXPECT_EQ(cells, 4 - c.withoutCell);
        ExpectRowsMovedTogether({1, 2, 3, 4});
    }
}

TEST_F(ArraySortTest, NothingHappensWithoutATableColumnOrRows) {
    Fill({3, 1, 2});
    EngineArrayColumn* empty = tables->AddColumn(table, "Empty", guids::NumberColumn);
    ASSERT_EQ(empty->GetCellCount(), 0);
    script->SortArrayTable(kAscending, 0, 2);   // no row positions
    script->SortArrayTable(kAscending, 0, 9);   // no such column
    script->SortArrayTable(kAscending, 5, 0);   // no such table
    script->SortArrayTable(kAscending, -1, 0);
    EXPECT_EQ(Numbers(value, 3), "3 1 2 ");
}

TEST_F(ArraySortTest, NotANumberCellsKeepEveryRowIntact) {
    // NaN compares equal to every number, so the answers are not a strict
    // weak order; the sort must still only permute rows.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> any(-1000, 1000);
    std::vector<float> values(20000);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = (i % 3 == 0) ? std::numeric_limits<float>::quiet_NaN() : any(random);
    for (int mode : {kAscending, kDescending}) {
        SCOPED_TRACE(mode);
        tables->RemoveAllTables();
        table = tables->AddTable("Sheet");
        value = tables->AddColumn(table, "Value", guids::NumberColumn);
        id = tables->AddColumn(table, "Id", guids::NumberColumn);
        Fill(values);
        script->SortArrayTable(mode, 0, 0);
        ExpectRowsMovedTogether(values);
    }
}

TEST_F(ArraySortTest, ManyRowsSortInOrder) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> any(-50000, 50000);
    std::vector<float> values(100000);
    for (float& v : values) v = float(any(random));
    Fill(values);
    script->SortArrayTable(kDescending, 0, 0);
    ExpectRowsMovedTogether(values);
    for (int row = 1; row < int(values.size()); ++row) ASSERT_LE(*NumberAt(value, row - 1), *NumberAt(value, row));
    script->SortArrayTable(kAscending, 0, 0);
    for (int row = 1; row < int(values.size()); ++row) ASSERT_GE(*NumberAt(value, row - 1), *NumberAt(value, row));
    ExpectRowsMovedTogether(values);
}

// The order the sort gives, stated plainly: a stable merge of runs of 1, 2,
// 4, ... rows that takes the left row unless the right one comes strictly
// first, asking the cells at every comparison. Greater first: rows without
// a cell, then greater numbers, then texts that come last (A to Z as a to
// z, bytes unsigned); smaller first answers the other way round.
std::vector<int> ReferenceOrder(ArrayColumn* column, bool isText, int mode) {
    auto name = [](ArrayCell* cell) {
        const char* data = static_cast<const char*>(cell->GetCellData());
        std::string text(data ? data : "", data ? size_t(std::max(cell->GetCellSize(), 0)) : 0);
        text = text.substr(0, text.find('\0'));
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return text;
    };
    auto number = [](ArrayCell* cell) {
        float value = 0;
        if (cell->GetCellData() && cell->GetCellSize() >= 4) std::memcpy(&value, cell->GetCellData(), 4);
        return value;
    };
    auto greaterFirst = [&](int a, int b) {
        ArrayCell* x = column->GetCell(a);
        ArrayCell* y = column->GetCell(b);
        if (!x) return -1;
        if (!y) return 1;
        if (!isText) return number(x) > number(y) ? -1 : number(y) > number(x) ? 1 : 0;
        const std::string p = name(x), q = name(y);
        const int order = std::lexicographical_compare(p.begin(), p.end(), q.begin(), q.end(),
                                                       [](char c, char d) { return uint8_t(c) < uint8_t(d); })
                              ? -1
                              : p == q ? 0 : 1;
        return -order;
    };
    std::vector<int> rows(size_t(column->GetCellCount()));
    std::iota(rows.begin(), rows.end(), 0);
    for (size_t width = 1; width < rows.size(); width *= 2) {
        std::vector<int> merged;
        for (size_t low = 0; low < rows.size(); low += 2 * width) {
            const size_t middle = std::min(low + width, rows.size()), high = std::min(low + 2 * width, rows.size());
            size_t left = low, right = middle;
            while (left < middle || right < high) {
                const bool takeLeft = right == high || (left < middle && (mode == kAscending ? 1 : -1) *
                                                                              greaterFirst(rows[left], rows[right]) <= 0);
                merged.push_back(takeLeft ? rows[left++] : rows[right++]);
            }
        }
        rows = merged;
    }
    return rows;
}

TEST_F(ArraySortTest, SortMatchesTheReferenceOrderOnRandomRows) {
    EngineArrayColumn* text = tables->AddColumn(table, "Text", guids::TextColumn);
    std::mt19937 random(19);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f};
    // Short and long names around the 8 bytes that the sort keeps beside
    // each row, sharing long prefixes, differing in case, with bytes above
    // 127, zeros inside and cells without a terminating zero.
    const char* pieces[] = {"a", "A", "b", "Z", "_", "\xe9", "prefix__", "PREFIX__", "abcdefgh", "abcdefg"};
    auto randomText = [&] {
        std::string out;
        const int parts = int(random() % 4);
        for (int k = 0; k < parts; ++k) out += pieces[random() % std::size(pieces)];
        return out;
    };
    for (int rows : {1, 2, 3, 17, 1000, 4099}) {
        for (int round = 0; round < 4; ++round) {
            std::vector<float> values;
            value->SetCellCount(0);
            id->SetCellCount(0);
            text->SetCellCount(0);
            for (int row = 0; row < rows; ++row) {
                PutNumber(id, row, float(row));
                const unsigned pick = random() % 20;
                if (pick == 0) {
                    // no cell
                } else if (pick == 1) {
                    Put(value, row, nullptr, 0);  // emptied: reads as 0
                } else if (pick < 5) {
                    PutNumber(value, row, specials[random() % std::size(specials)]);
                } else {
                    PutNumber(value, row, float(int(random() % 40) - 20) / 4);  // many equal values
                }
                const unsigned textPick = random() % 20;
                std::string name = randomText();
                if (textPick == 0) {
                    // no cell
                } else if (textPick == 1) {
                    Put(text, row, nullptr, 0);
                } else if (textPick == 2) {
                    name += '\0' + randomText();
                    Put(text, row, name.data(), int32_t(name.size()));  // a zero inside, none at the end
                } else {
                    PutText(text, row, name.c_str());
                }
            }
            for (EngineArrayColumn* column : {value, id, text}) column->SetCellCount(rows);
            for (int mode : {kAscending, kDescending}) {
                for (int sortColumn : {0, 2}) {
                    SCOPED_TRACE(testing::Message() << rows << " rows, round " << round << ", mode " << mode
                                                    << ", column " << sortColumn);
                    EngineArrayColumn* column = table->GetEngineColumn(sortColumn);
                    std::vector<int> before(static_cast<size_t>(rows));
                    for (int row = 0; row < rows; ++row) before[size_t(row)] = int(*NumberAt(id, row));
                    std::vector<int> expected;
                    for (int row : ReferenceOrder(column, sortColumn == 2, mode)) expected.push_back(before[size_t(row)]);
                    script->SortArrayTable(mode, 0, sortColumn);
                    std::vector<int> ids;
                    for (int row = 0; row < rows; ++row) ids.push_back(int(*NumberAt(id, row)));
                    ASSERT_EQ(ids, expected);
                }
            }
        }
    }
}

TEST_F(ArraySortTest, ShorterColumnsMoveWithTheSortColumnsRows) {
    // Id has only rows 0 and 1; the sort column has four.
    Fill({1, 2, 3, 4});
    id->SetCellCount(2);
    script->SortArrayTable(kAscending, 0, 0);
    EXPECT_EQ(Numbers(value, 4), "4 3 2 1 ");
    EXPECT_EQ(Numbers(id, 4), "- - 1 0 ");
}

TEST_F(ArraySortTest, SwapRowsExchangesEveryKindWithoutCellChanged) {
    EngineArrayColumn* text = tables->AddColumn(table, "Text", guids::TextColumn);
    EngineArrayColumn* refs = tables->AddColumn(table, "Refs", guids::ReferenceColumn);
    EngineArrayColumn* nodes = tables->AddColumn(table, "Nodes", guids::ChannelColumn, engine_types::TextType);
    Fill({1, 2, 3});
    PutText(text, 0, "zero");
    PutText(text, 2, "two");
    refs->CreateCell(0);
    static_cast<ArrayCellReference*>(refs->GetCell(0))->SetCellReference(77);
    nodes->CreateCell(0);
    nodes->CreateCell(2);
    auto nodeText = [&](int row) -> Kel_TextChannel* {
        return dynamic_cast<Kel_TextChannel*>(static_cast<ArrayCellChannel*>(nodes->GetCell(row))->GetCellChannel());
    };
    nodeText(0)->SetTextNarrow("first");
    nodeText(2)->SetTextNarrow("third");
    Orv_Channel* channelAt0 = static_cast<ArrayCellChannel*>(nodes->GetCell(0))->GetCellChannel();

    script->SwapRows(0, 0, 2);
    EXPECT_EQ(Numbers(value, 3), "3 2 1 ");
    EXPECT_EQ(TextAt(text, 0), "two");
    EXPECT_EQ(TextAt(text, 2), "zero");
    EXPECT_EQ(static_cast<ArrayCellReference*>(refs->GetCell(2))->GetCellReference(), 77u);
    EXPECT_EQ(static_cast<ArrayCellReference*>(refs->GetCell(0))->GetCellReference(), 0u);
    EXPECT_STREQ(nodeText(0)->GetTextNarrow(), "third");
    EXPECT_STREQ(nodeText(2)->GetTextNarrow(), "first");
    // The channels stay in their cells; their content moved.
    EXPECT_EQ(static_cast<ArrayCellChannel*>(nodes->GetCell(0))->GetCellChannel(), channelAt0);
    for (EngineArrayColumn* column : {value, id, text, refs, nodes}) EXPECT_EQ(column->GetChangedCount(), 0);
}

TEST_F(ArraySortTest, SwapRowsMakesMissingCellsAndNothingForTheSameRow) {
    EngineArrayColumn* text = tables->AddColumn(table, "Text", guids::TextColumn);
    script->SwapRows(0, 4, 4);
    EXPECT_EQ(text->GetCellCount(), 0);
    EXPECT_EQ(value->GetCellCount(), 0);
    script->SwapRows(0, 1, 3);
    ASSERT_NE(text->GetCell(1), nullptr);
    ASSERT_NE(text->GetCell(3), nullptr);
    EXPECT_EQ(TextAt(text, 1), "");
    EXPECT_EQ(NumberAt(value, 3), 0.0f);
    script->SwapRows(3, 0, 1);  // no such table: nothing made
    EXPECT_EQ(value->GetCell(0), nullptr);
}

TEST_F(ArraySortTest, TheSortAndTheSwapAskTheChannelsOwnGetArrayUnique) {
    // Sorting takes the table from the channel's field first, then hands the
    // row order to the columns of the table that GetArrayUnique gives; a
    // derived channel that gives none changes nothing.
    class NoTables : public Kel_Lua {
    public:
        Kel_Array_Unique* GetArrayUnique() override { return nullptr; }
    };
    NoTables derived;
    Fill({3, 1, 2});
    derived.SortArrayTable(kAscending, 0, 0);
    derived.SwapRows(0, 0, 1);
    EXPECT_EQ(Numbers(value, 3), "3 1 2 ");
    script->SortArrayTable(kAscending, 0, 0);
    EXPECT_EQ(Numbers(value, 3), "3 2 1 ");
}

}  // namespace
