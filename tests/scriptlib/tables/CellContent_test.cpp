// Reading and writing cells from scripts, and copying and exchanging whole
// columns and rows of every column kind.
#include "tests/scriptlib/tables/support/TableHost.h"

namespace {

using CellContentTest = TableHostTest;

TEST_F(CellContentTest, ReadingGivesNumbersAndTextsOnly) {
    struct Case {
        const char* read;
        const char* result;
    } cases[] = {
        {"points:GetContent(0)", "number 3"},
        {"points:GetContent()", "number 3"},  // row 0
        {"points:GetContent('2')", "number 2"},
        {"points:GetContent(1.7)", "number 1"},
        {"points:GetContent(3)", "number 0"},   // a row position without a cell
        {"points:GetContent(99)", "number 0"},  // beyond the column
        {"points:GetContent(-1)", "number 0"},
        {"name:GetContent(1)", "string A"},
        {"name:GetContent(9)", "nil"},
        {"ref:GetContent(0)", "nil"},
        {"node:GetContent(0)", "nil"},
        {"blob:GetContent(0)", "nil"},
        {"scores:GetRow(2):GetContent(points)", "number 2"},
        {"scores:GetRow(3):GetContent(name)", "string d"},
        {"scores:GetRow(3):GetContent(nick)", "nil"},
        {"scores:GetRow(0):GetContent(ref)", "nil"},
        {"other:GetRow(1):GetContent(oName)", "string q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.read);
        ASSERT_EQ(RunOnTables(std::string("found = ") + c.read), "");
        EXPECT_EQ(Global("found"), c.result);
    }
    for (EngineArrayColumn* column : {points, name, nick, ref, node, blob})
        EXPECT_LE(column->GetCellCount(), 4) << "reading made a cell in " << column->GetColumnName();
    EXPECT_EQ(points->GetCell(3), nullptr);
}

TEST_F(CellContentTest, TextCellsAreReadWithinTheirBytes) {
    struct Case {
        std::string bytes;
        std::string result;
    } cases[] = {
        {std::string("abc", 4), "abc"},                 // with its terminating zero
        {"xy", "x"},                                    // the last byte is left off, zero or not
        {std::string("a\0b", 4), std::string("a\0b", 3)},  // inner zero bytes are kept
        {std::string("", 1), ""},
        {"", ""},                                       // emptied
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        SetBytes(name, 0, c.bytes.data(), int32_t(c.bytes.size()));
        ASSERT_EQ(RunOnTables("found = name:GetContent(0)"), "");
        lua_getglobal(L(), "found");
        size_t length = 0;
        const char* text = lua_tolstring(L(), -1, &length);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text, length), c.result);
        lua_pop(L(), 1);
    }
}

TEST_F(CellContentTest, NumberCellsShorterThanAFloatReadAsZero) {
    SetBytes(points, 0, "\x01\x02", 2);
    ASSERT_EQ(RunOnTables("found = points:GetContent(0)"), "");
    EXPECT_EQ(Global("found"), "number 0");
}

TEST_F(CellContentTest, EachColumnReadOfANumberColumnShowsGetData) {
    engine.generalMessage.ClearShown();
    ASSERT_EQ(RunOnTables("points:GetContent(0) points:GetContent(3)"), "");
    EXPECT_EQ(GetDataShown(), 2u);
    engine.generalMessage.ClearShown();
    ASSERT_EQ(RunOnTables("scores:GetRow(0):GetContent(points) name:GetContent(0) ref:GetContent(0)"), "");
    EXPECT_EQ(engine.generalMessage.GetShown().size(), 0u);
}

TEST_F(CellContentTest, WritingStoresNumbersAsFloatsAndTextsWithTheirZero) {
    struct Case {
        const char* write;
        const char* column;  // of "Scores"
        int row;
        std::optional<std::string> bytes;  // nullopt: the row has no cell afterwards
        int changes;
    };
    const float five = 5, twelve = 12, point1 = 0.1f, zero = 0;
    auto floatBytes = [](const float& f) { return std::string(reinterpret_cast<const char*>(&f), 4); };
    const Case cases[] = {
        {"points:SetContent(0, 5)", "Points", 0, floatBytes(five), 1},
        {"points:SetContent(1, '12')", "Points", 1, floatBytes(twelve), 1},
        {"points:SetContent(2, 0.1)", "Points", 2, floatBytes(point1), 1},
        {"points:SetContent(3, 'x')", "Points", 3, floatBytes(zero), 0},  // made, nothing stored
        {"points:SetContent(6, 5)", "Points", 6, floatBytes(five), 1},
        {"points:SetContent(-1, 5)", "Points", -1, std::nullopt, 0},
        {"points:SetContent(1e9, 5)", "Points", 1000000000, std::nullopt, 0},  // no such row can be made
        {"name:SetContent(0, 'hello')", "Name", 0, std::string("hello", 6), 1},
        {"name:SetContent(1, 5)", "Name", 1, std::string("5", 2), 1},
        {"name:SetContent(2, 'a\\0b')", "Name", 2, std::string("a", 2), 1},
        {"name:SetContent(3, '')", "Name", 3, std::string("", 1), 1},
        {"nick:SetContent(2, {})", "Nick", 2, std::string("", 1), 0},  // made, nothing stored
        {"ref:SetContent(3, 5)", "Ref", 3, std::nullopt, 0},
        {"blob:SetContent(1, 'x')", "Blob", 1, std::nullopt, 0},
        {"scores:GetRow(1):SetContent(points, 6)", "Points", 1, floatBytes(6.0f), 1},
        {"scores:GetRow(3):SetContent(nick, 'z')", "Nick", 3, std::string("z", 2), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write);
        tables->RemoveAllTables();
        BuildTables();
        ASSERT_EQ(RunOnTables(c.write), "");
        EngineArrayColumn* column = ScoresColumn(c.column);
        EXPECT_EQ(Bytes(column, c.row), c.bytes);
        EXPECT_EQ(column->GetChangedCount(), c.changes);
    }
}

TEST_F(CellContentTest, NumbersComeBackInSinglePrecision) {
    ASSERT_EQ(RunOnTables("points:SetContent(0, 0.1) back = points:GetContent(0)"), "");
    EXPECT_EQ(GlobalNumber("back"), double(0.1f));
    EXPECT_NE(GlobalNumber("back"), 0.1);
}

TEST_F(CellContentTest, RowMethodsRefuseColumnsOfAnotherTable) {
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"scores:GetRow(0):GetContent(oPoints)",
         "Get content of the row error the column does not belong to this row"},
        {"scores:GetRow(0):SetContent(oPoints, 1)",
         "Set content of the row error the column does not belong to this row"},
        {"scores:GetRow(0):Copy(other:GetRow(1))",
         "CopyRow Row error the target row table does not belong to source row table"},
        {"scores:GetRow(0):SwapContent(other:GetRow(0))",
         "SwapRow error the target row table does not belong to source row table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(RunOnTables(c.call), c.error);
    }
    EXPECT_EQ(Number(otherPoints, 0), 7.0f);
    EXPECT_EQ(Number(otherPoints, 1), 8.0f);
    EXPECT_EQ(Number(points, 0), 3.0f);
    EXPECT_EQ(otherPoints->GetChangedCount() + points->GetChangedCount(), 0);
}

TEST_F(CellContentTest, ColumnCopyAcrossTablesCopiesEachRowAndMakesMissingCells) {
    // Other's Name (p, q) onto Scores' Nick (x, y, -, -): two source rows.
    ASSERT_EQ(RunOnTables("oName:Copy(nick)"), "");
    EXPECT_EQ(Bytes(nick, 0), std::string("p", 2));
    EXPECT_EQ(Bytes(nick, 1), std::string("q", 2));
    EXPECT_EQ(nick->GetCellCount(), 2);
    EXPECT_EQ(nick->GetChangedCount(), 2);

    // Scores' Name (4 rows) onto Other's Name (2 rows): missing target cells made.
    ASSERT_EQ(RunOnTables("name:Copy(oName)"), "");
    EXPECT_EQ(Bytes(otherName, 0), std::string("b", 2));
    EXPECT_EQ(Bytes(otherName, 3), std::string("d", 2));
    EXPECT_EQ(otherName->GetChangedCount(), 4);
    EXPECT_EQ(otherName->GetCellChangedCount(0), 1);
}

TEST_F(CellContentTest, ColumnCopyKeepsTargetRowsBeyondTheSource) {
    ASSERT_EQ(RunOnTables("oPoints:Copy(points)"), "");
    EXPECT_EQ(Number(points, 0), 7.0f);
    EXPECT_EQ(Number(points, 1), 8.0f);
    EXPECT_EQ(Number(points, 2), 2.0f);
    EXPECT_EQ(points->GetCell(3), nullptr);
}

TEST_F(CellContentTest, ColumnCopyBetweenDifferentKindsDoesNothing) {
    ASSERT_EQ(RunOnTables("points:Copy(name) name:Copy(points) ref:Copy(points) oNode:Copy(oBuf)"), "");
    EXPECT_EQ(Bytes(name, 0), std::string("b", 2));
    EXPECT_EQ(Number(points, 0), 3.0f);
    EXPECT_EQ(name->GetChangedCount() + points->GetChangedCount(), 0);
}

TEST_F(CellContentTest, ColumnCopyOntoItselfKeepsEveryCell) {
    ASSERT_EQ(RunOnTables("name:Copy(name) points:Copy(points) ref:Copy(ref) node:Copy(node)"), "");
    EXPECT_EQ(Bytes(name, 0), std::string("b", 2));
    EXPECT_EQ(Bytes(name, 3), std::string("d", 2));
    EXPECT_EQ(Number(points, 1), 1.0f);
    EXPECT_EQ(Ref(ref, 2), 30u);
    EXPECT_EQ(NodeText(node, 1), "n1");
    EXPECT_EQ(Bytes(points, 3), std::string(4, '\0'));  // made by the copy, nothing copied into it
}

TEST_F(CellContentTest, ReferenceAndChannelCellsAreCopiedWithoutCellChanged) {
    ASSERT_EQ(RunOnTables("oRef:Copy(ref) oNode:Copy(node)"), "");
    EXPECT_EQ(Ref(ref, 0), 70u);
    EXPECT_EQ(Ref(ref, 1), 80u);
    EXPECT_EQ(Ref(ref, 2), 30u);
    EXPECT_EQ(NodeText(node, 0), "o0");
    EXPECT_EQ(NodeText(node, 1), "o1");
    EXPECT_EQ(NodeText(node, 2), "n2");
    EXPECT_EQ(NodeText(otherNode, 0), "o0");  // the source keeps its content
    EXPECT_EQ(ref->GetChangedCount() + node->GetChangedCount(), 0);
}

TEST_F(CellContentTest, ChannelColumnsOfDifferentChannelTypesOnlyGetTheirMissingCells) {
    // Node holds text channels, Buf buffer channels; Buf has two row positions, no cells.
    ASSERT_EQ(RunOnTables("oNode:Copy(oBuf)"), "");
    ASSERT_NE(otherBuf->GetCell(0), nullptr);
    ASSERT_NE(otherBuf->GetCell(1), nullptr);
    EXPECT_NE(dynamic_cast<Kel_BufferChannel*>(static_cast<ArrayCellChannel*>(otherBuf->GetCell(0))->GetCellChannel()),
              nullptr);
    EXPECT_EQ(NodeText(otherNode, 0), "o0");

    tables->RemoveAllTables();
    BuildTables();
    ASSERT_EQ(RunOnTables("oBuf:SwapContent(oNode)"), "");
    EXPECT_NE(otherBuf->GetCell(1), nullptr);
    EXPECT_EQ(NodeText(otherNode, 0), "o0");
    EXPECT_EQ(NodeText(otherNode, 1), "o1");
}

TEST_F(CellContentTest, ColumnSwapExchangesRowsOfTheFirstColumnsCount) {
    // Name: b, A, c, d; Nick: x, y, -, -.
    ASSERT_EQ(RunOnTables("name:SwapContent(nick)"), "");
    EXPECT_EQ(Bytes(name, 0), std::string("x", 2));
    EXPECT_EQ(Bytes(name, 1), std::string("y", 2));
    EXPECT_EQ(Bytes(name, 2), std::string("", 1));  // what CreateCell gave the Nick cell
    EXPECT_EQ(Bytes(nick, 0), std::string("b", 2));
    EXPECT_EQ(Bytes(nick, 3), std::string("d", 2));
    EXPECT_EQ(name->GetChangedCount(), 4);
    EXPECT_EQ(nick->GetChangedCount(), 4);

    // Now Nick has four rows and Other's Name two: only two rows change.
    ASSERT_EQ(RunOnTables("oName:SwapContent(nick)"), "");
    EXPECT_EQ(Bytes(nick, 0), std::string("p", 2));
    EXPECT_EQ(Bytes(nick, 1), std::string("q", 2));
    EXPECT_EQ(Bytes(nick, 2), std::string("c", 2));
    EXPECT_EQ(Bytes(otherName, 0), std::string("b", 2));
    EXPECT_EQ(otherName->GetCellCount(), 2);
}

TEST_F(CellContentTest, ColumnSwapOfReferencesAndChannelsMovesTheirContent) {
    ASSERT_EQ(RunOnTables("ref:SwapContent(oRef) node:SwapContent(oNode)"), "");
    EXPECT_EQ(Ref(ref, 0), 70u);
    EXPECT_EQ(Ref(ref, 1), 80u);
    EXPECT_EQ(Ref(otherRef, 0), 10u);
    EXPECT_EQ(Ref(otherRef, 2), 30u);  // made in Other's Ref for row 2
    EXPECT_EQ(Ref(ref, 2), 0u);
    EXPECT_EQ(NodeText(node, 0), "o0");
    EXPECT_EQ(NodeText(node, 1), "o1");
    EXPECT_EQ(NodeText(otherNode, 0), "n0");
    EXPECT_EQ(NodeText(otherNode, 1), "n1");
    EXPECT_EQ(NodeText(otherNode, 2), "n2");
    EXPECT_EQ(ref->GetChangedCount() + otherRef->GetChangedCount() + node->GetChangedCount(), 0);
}

TEST_F(CellContentTest, ColumnSwapWithItselfKeepsItsCells) {
    ASSERT_EQ(RunOnTables("name:SwapContent(name) node:SwapContent(node)"), "");
    EXPECT_EQ(Bytes(name, 1), std::string("A", 2));
    EXPECT_EQ(NodeText(node, 2), "n2");
}

TEST_F(CellContentTest, RowCopyCopiesEveryColumnAndMakesMissingCells) {
    ASSERT_EQ(RunOnTables("scores:GetRow(0):Copy(scores:GetRow(3))"), "");
    EXPECT_EQ(Number(points, 3), 3.0f);
    EXPECT_EQ(Bytes(name, 3), std::string("b", 2));
    EXPECT_EQ(Bytes(nick, 3), std::string("x", 2));
    EXPECT_EQ(Ref(ref, 3), 10u);
    EXPECT_EQ(NodeText(node, 3), "n0");
    EXPECT_EQ(Bytes(blob, 3), "B0");
    EXPECT_EQ(points->GetCellChangedCount(3), 1);
    EXPECT_EQ(ref->GetChangedCount() + node->GetChangedCount(), 0);

    // Where the source row has no cell, the target keeps its own.
    ASSERT_EQ(RunOnTables("scores:GetRow(1):Copy(scores:GetRow(2))"), "");
    EXPECT_EQ(Bytes(blob, 2), "B2");
    EXPECT_EQ(Number(points, 2), 1.0f);
}

TEST_F(CellContentTest, RowCopyOntoItselfDoesNothing) {
    ASSERT_EQ(RunOnTables("local r = scores:GetRow(3) r:Copy(scores:GetRow(3))"), "");
    EXPECT_EQ(points->GetCell(3), nullptr);
    EXPECT_EQ(nick->GetCell(3), nullptr);
}

}  // namespace
