// Table, column and row objects: finding tables and columns by name, row
// objects, row counts, clearing, erasing and deleting, argument errors, and
// objects whose positions have changed or gone.
#include "tests/scriptlib/tables/support/TableHost.h"

namespace {

using TableObjectsTest = TableHostTest;

TEST_F(TableObjectsTest, GetTableFindsTheFirstTableWhoseNameMatchesIgnoringLetterCase) {
    struct Case {
        const char* argument;
        const char* rowCount;  // of the table found, or "nil" for nothing
    } cases[] = {
        {"'Scores'", "number 4"},
        {"'scores'", "number 4"},   // "Scores" (index 0) before "SCORES" (index 1)
        {"'SCORES'", "number 4"},
        {"'other'", "number 2"},
        {"12", "number 1"},         // a number is looked for as its text
        {"'12'", "number 1"},
        {"'Score'", "nil"},         // a prefix is not the name
        {"'Scoresx'", "nil"},
        {"'Sc\\0ores'", "nil"},
        {"nil", "nil"},
        {"{}", "nil"},
        {"true", "nil"},
        {"", "nil"},                // no argument
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        ASSERT_EQ(Run(std::string("local t = k.GetTable(") + c.argument +
                      ")\n"
                      "found = t and t:GetRowCount()"),
                  "");
        EXPECT_EQ(Global("found"), c.rowCount);
    }
}

TEST_F(TableObjectsTest, GetColumnFindsColumnsByNameInItsOwnTable) {
    // Each column found is told apart by what its row 0 reads.
    struct Case {
        const char* table;
        const char* argument;
        const char* row0;
    } cases[] = {
        {"Scores", "'points'", "number 3"},
        {"Scores", "'NAME'", "string b"},
        {"Other", "'Name'", "string p"},
        {"Scores", "'Buf'", "nil"},  // a column of another table
        {"Scores", "'Point'", "nil"},
        {"Scores", "7", "nil"},
        {"Scores", "nil", "nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.argument);
        ASSERT_EQ(Run(std::string("local c = k.GetTable('") + c.table + "'):GetColumn(" + c.argument +
                      ")\n"
                      "found = c and c:GetContent(0)"),
                  "");
        EXPECT_EQ(Global("found"), c.row0);
    }
}

TEST_F(TableObjectsTest, TableNamedAsANumberIsFoundByThatNumberAsText) {
    ASSERT_EQ(Run("found = k.GetTable(12):GetColumn('Points'):GetContent()"), "");
    EXPECT_EQ(Global("found"), "number 12");
}

TEST_F(TableObjectsTest, GetRowTakesTheIndexTruncatedAndRowZeroWithoutANumber) {
    // Name holds b, A, c, d in rows 0 to 3.
    struct Case {
        const char* argument;
        const char* name;
    } cases[] = {
        {"", "string b"},     {"2.9", "string c"}, {"'3'", "string d"}, {"'x'", "string b"},
        {"{}", "string b"},   {"1", "string A"},   {"-1.5", "nil"},     {"1000", "nil"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        ASSERT_EQ(RunOnTables(std::string("local r = scores:GetRow(") + c.argument +
                              ")\n"
                              "kind = type(r)\n"
                              "found = r:GetContent(name)"),
                  "");
        EXPECT_EQ(Global("kind"), "string userdata");
        EXPECT_EQ(Global("found"), c.name);
    }
}

TEST_F(TableObjectsTest, GetRowCountGivesTheTablesRowCount) {
    ASSERT_EQ(Run("a = k.GetTable('Scores'):GetRowCount()\n"
                  "b = k.GetTable('Other'):GetRowCount()\n"
                  "c = k.GetTable(12):GetRowCount()"),
              "");
    EXPECT_EQ(Global("a"), "number 4");
    EXPECT_EQ(Global("b"), "number 2");
    EXPECT_EQ(Global("c"), "number 1");
}

TEST_F(TableObjectsTest, ClearEmptiesOnlyItsOwnTable) {
    ASSERT_EQ(RunOnTables("scores:Clear()\n"
                          "count = scores:GetRowCount()\n"
                          "kept = name and scores:GetColumn('Name') ~= nil"),
              "");
    EXPECT_EQ(Global("count"), "number 0");
    EXPECT_EQ(Global("kept"), "boolean");  // the columns stay
    EXPECT_EQ(points->GetCell(0), nullptr);
    EXPECT_EQ(name->GetCellCount(), 0);
    EXPECT_EQ(Number(otherPoints, 1), 8.0f);
    EXPECT_EQ(tables->GetEngineTable(1)->GetTableRowCount(), 5);
}

TEST_F(TableObjectsTest, ColumnEraseEmptiesEveryCellAndMakesNone) {
    // Blob has cells in rows 0 and 2, none in rows 1 and 3.
    ASSERT_EQ(RunOnTables("blob:Erase()"), "");
    EXPECT_EQ(Bytes(blob, 0), "");
    EXPECT_EQ(Bytes(blob, 1), std::nullopt);
    EXPECT_EQ(Bytes(blob, 2), "");
    EXPECT_EQ(blob->GetCellChangedCount(0), 1);
    EXPECT_EQ(blob->GetCellChangedCount(2), 1);
    EXPECT_EQ(blob->GetChangedCount(), 2);
    EXPECT_EQ(blob->GetCellCount(), 3);
    EXPECT_EQ(Bytes(name, 0), std::string("b", 2));  // other columns untouched
    EXPECT_EQ(name->GetChangedCount(), 0);
}

TEST_F(TableObjectsTest, ErasedCellsReadAsZeroAndEmptyText) {
    ASSERT_EQ(RunOnTables("points:Erase() name:Erase() ref:Erase()\n"
                          "n, s = points:GetContent(1), name:GetContent(1)"),
              "");
    EXPECT_EQ(Global("n"), "number 0");
    EXPECT_EQ(Global("s"), "string ");
    EXPECT_EQ(Ref(ref, 1), 0u);
    EXPECT_EQ(points->GetChangedCount(), 3);  // rows 0 to 2; row 3 has no cell
    EXPECT_EQ(Bytes(points, 3), std::nullopt);
}

TEST_F(TableObjectsTest, RowEraseEmptiesTheRowInEveryColumnAndKeepsTheRow) {
    ASSERT_EQ(RunOnTables("scores:GetRow(1):Erase()"), "");
    EXPECT_EQ(Bytes(points, 1), "");
    EXPECT_EQ(Bytes(name, 1), "");
    EXPECT_EQ(Bytes(nick, 1), "");
    EXPECT_EQ(Ref(ref, 1), 0u);
    EXPECT_EQ(Bytes(blob, 1), std::nullopt);  // had no cell, got none
    for (EngineArrayColumn* column : {points, name, nick, ref, node})
        EXPECT_EQ(column->GetCellChangedCount(1), 1) << column->GetColumnName();
    EXPECT_EQ(Bytes(name, 2), std::string("c", 2));
    EXPECT_EQ(tables->GetEngineTable(0)->GetTableRowCount(), 4);
}

TEST_F(TableObjectsTest, RowEraseBeyondTheRowsChangesNothing) {
    ASSERT_EQ(RunOnTables("scores:GetRow(1000):Erase() scores:GetRow(-1):Erase()"), "");
    for (EngineArrayColumn* column : {points, name, nick, ref, node, blob}) {
        EXPECT_EQ(column->GetChangedCount(), 0) << column->GetColumnName();
        EXPECT_LE(column->GetCellCount(), 4);
    }
}

TEST_F(TableObjectsTest, RowDeleteRemovesTheRowAndTheObjectKeepsItsIndex) {
    ASSERT_EQ(RunOnTables("local r = scores:GetRow(1)\n"
                          "r:Delete()\n"
                          "now = r:GetContent(name)\n"
                          "count = scores:GetRowCount()"),
              "");
    EXPECT_EQ(Global("now"), "string c");  // the row that moved up
    EXPECT_EQ(Global("count"), "number 3");
    EXPECT_EQ(Number(points, 1), 2.0f);
    EXPECT_EQ(Ref(ref, 1), 30u);
    EXPECT_EQ(NodeText(node, 1), "n2");
    EXPECT_EQ(Bytes(blob, 1), "B2");
    EXPECT_EQ(Number(otherPoints, 1), 8.0f);
}

TEST_F(TableObjectsTest, WrongObjectsRaiseTheStandardArgumentErrors) {
    // Lua's own messages, with the position of the call (line 7 of the
    // script); a method call does not count its object.
    struct Case {
        const char* call;
        const char* error;
    } cases[] = {
        {"scores.GetColumn('Points')", "bad argument #1 to 'GetColumn' (Tessark.table expected, got string)"},
        {"scores.GetRowCount(points)", "bad argument #1 to 'GetRowCount' (Tessark.table expected, got userdata)"},
        {"scores:SortAscending(scores:GetRow(0))",
         "bad argument #1 to 'SortAscending' (Tessark.column expected, got userdata)"},
        {"scores:GetRow(0):GetContent(scores:GetRow(1))",
         "bad argument #1 to 'GetContent' (Tessark.column expected, got userdata)"},
        {"points:Copy(7)", "bad argument #1 to 'Copy' (Tessark.column expected, got number)"},
        {"points:SwapContent()", "bad argument #1 to 'SwapContent' (Tessark.column expected, got no value)"},
        {"scores:GetRow(0):SwapContent(nil)", "bad argument #1 to 'SwapContent' (Tessark.row expected, got nil)"},
        {"scores:GetRow(0):Copy(points)", "bad argument #1 to 'Copy' (Tessark.row expected, got userdata)"},
        {"points.GetContent(scores:GetRow(0), 1)",
         "bad argument #1 to 'GetContent' (Tessark.column expected, got userdata)"},
        {"local o = {Delete = getmetatable(scores:GetRow(0)).Delete} o:Delete()",
         "calling 'Delete' on bad self (Tessark.row expected, got table)"},
        {"local o = {Erase = getmetatable(points).Erase} o:Erase()",
         "calling 'Erase' on bad self (Tessark.column expected, got table)"},
        // A userdata that carries the metatable but is too small for the record.
        {"local o = newproxy() debug.setmetatable(o, getmetatable(scores)) o:Clear()",
         "calling 'Clear' on bad self (Tessark.table expected, got userdata)"},
        {"local o = newproxy() debug.setmetatable(o, getmetatable(points)) scores:SortAscending(o)",
         "bad argument #1 to 'SortAscending' (Tessark.column expected, got userdata)"},
        {"local o = newproxy() debug.setmetatable(o, getmetatable(scores:GetRow(0))) o:Erase()",
         "calling 'Erase' on bad self (Tessark.row expected, got userdata)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(RunOnTables(c.call), std::string("[string \"Lua Script\"]:7: ") + c.error);
    }
    EXPECT_EQ(points->GetChangedCount(), 0);
}

TEST_F(TableObjectsTest, FirstRunOfTheScriptHasNoOwnerAndFindsNothing) {
    ASSERT_TRUE(owner->SetScript("early = k.GetTable('Scores')\n"
                                 "function GetValue() later = k.GetTable('Scores') return 1 end\n"))
        << owner->GetError();
    EXPECT_EQ(Global("early"), "nil");
    EXPECT_EQ(Again(), "");
    EXPECT_EQ(Global("later"), "userdata");
}

TEST_F(TableObjectsTest, ObjectsAddressWhateverStandsAtTheirIndicesLater) {
    // One Lua state throughout: the first GetValue keeps objects, the later
    // ones use them after the host has changed the tables.
    ASSERT_TRUE(owner->SetScript(
        "phase = 0\n"
        "function GetValue()\n"
        "  phase = phase + 1\n"
        "  if phase == 1 then\n"
        "    local t = k.GetTable('Scores')\n"
        "    keptTable, keptColumn, keptRow, keptRow0 = t, t:GetColumn('Name'), t:GetRow(1), t:GetRow(0)\n"
        "  elseif phase == 2 then\n"
        "    a = keptTable:GetRowCount()\n"
        "    b = keptTable:GetColumn('Name')\n"
        "    c = keptTable:GetRow(0)\n"
        "    d = keptColumn:GetContent(0)\n"
        "    e = keptRow:GetContent(keptColumn)\n"
        "    keptColumn:SetContent(0, 'z') keptRow:SetContent(keptColumn, 'z')\n"
        "    keptTable:Clear() keptColumn:Erase() keptRow:Erase() keptRow:Delete()\n"
        "    keptTable:SortAscending(keptColumn) keptRow:SwapContent(keptRow0)\n"
        "    keptRow:Copy(keptRow0) keptColumn:Copy(keptColumn) keptColumn:SwapContent(keptColumn)\n"
        "  else\n"
        "    f = keptRow:GetContent(keptColumn)\n"
        "    g = keptTable:GetRowCount()\n"
        "  end\n"
        "  return 1\n"
        "end\n"))
        << owner->GetError();
    ASSERT_EQ(Again(), "");

    tables->RemoveAllTables();
    ASSERT_EQ(Again(), "");
    for (const char* global : {"a", "b", "c", "d", "e"}) EXPECT_EQ(Global(global), "nil") << global;
    EXPECT_EQ(tables->GetTableCount(), 0);

    // New tables: the kept column's index now names the column "Second".
    EngineArrayTable* fresh = tables->AddTable("Fresh");
    EngineArrayColumn* first = tables->AddColumn(fresh, "First", guids::TextColumn);
    EngineArrayColumn* second = tables->AddColumn(fresh, "Second", guids::TextColumn);
    SetText(first, 1, "one");
    SetText(second, 1, "two");
    ASSERT_EQ(Again(), "");
    EXPECT_EQ(Global("f"), "string two");
    EXPECT_EQ(Global("g"), "number 2");
}

TEST_F(TableObjectsTest, WithoutAnArrayTableChannelEverythingGivesNothing) {
    // A script channel whose array-table channel the host takes away; the
    // library asks GetArrayUnique at every call.
    class WithdrawnTables : public Kel_Lua {
    public:
        Kel_Array_Unique* GetArrayUnique() override { return withdrawn ? nullptr : Kel_Lua::GetArrayUnique(); }
        bool withdrawn = false;
    };
    auto* channel = new WithdrawnTables;
    scene->AddChannel(std::unique_ptr<Orv_Channel>(channel));
    owner = channel;
    ASSERT_TRUE(owner->SetScript(
        "phase = 0\n"
        "function GetValue()\n"
        "  phase = phase + 1\n"
        "  if phase == 1 then\n"
        "    local t = k.GetTable('Scores')\n"
        "    keptTable, keptColumn, keptRow, keptRow2 = t, t:GetColumn('Points'), t:GetRow(0), t:GetRow(2)\n"
        "    otherColumn = k.GetTable('Other'):GetColumn('Points')\n"
        "  else\n"
        "    a = k.GetTable('Scores')\n"
        "    b = keptTable:GetRowCount()\n"
        "    c = keptTable:GetColumn('Points')\n"
        "    d = keptTable:GetRow(0)\n"
        "    e = keptColumn:GetContent(0)\n"
        "    keptColumn:SetContent(0, 9) keptRow:SetContent(keptColumn, 9)\n"
        "    keptRow:SetContent(otherColumn, 9)\n"
        "    keptTable:Clear() keptColumn:Erase() keptRow:Erase() keptRow:Delete()\n"
        "    keptTable:SortDescending(keptColumn) keptRow:Copy(keptRow2)\n"
        "    keptColumn:Copy(otherColumn) keptColumn:SwapContent(otherColumn)\n"
        "    keptRow:GetContent(otherColumn)\n"
        "  end\n"
        "  return 1\n"
        "end\n"))
        << owner->GetError();
    ASSERT_EQ(Again(), "");
    channel->withdrawn = true;
    // Only the row's GetContent with a column of another table still raises.
    EXPECT_EQ(Again(), "Get content of the row error the column does not belong to this row");
    for (const char* global : {"a", "b", "c", "d", "e"}) EXPECT_EQ(Global(global), "nil") << global;
    EXPECT_EQ(Number(points, 0), 3.0f);
    EXPECT_EQ(Number(points, 2), 2.0f);
    EXPECT_EQ(Number(otherPoints, 0), 7.0f);
    EXPECT_EQ(tables->GetEngineTable(0)->GetTableRowCount(), 4);
    EXPECT_EQ(points->GetChangedCount(), 0);
}

}  // namespace
