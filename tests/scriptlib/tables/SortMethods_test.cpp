// The table methods SortAscending and SortDescending and the row method
// SwapContent, driven from scripts.
#include "tests/scriptlib/tables/support/TableHost.h"

namespace {

class SortMethodsTest : public TableHostTest {
protected:
    // Name, then Points, of every row of "Scores".
    std::string Rows() {
        std::string out;
        for (int row = 0; row < 4; ++row) {
            std::optional<std::string> text = Bytes(name, row);
            std::optional<float> number = Number(points, row);
            out += (text ? text->c_str() : "-");
            out += "=" + (number ? std::to_string(int(*number)) : std::string("-")) + " ";
        }
        return out;
    }
};

TEST_F(SortMethodsTest, SortsByNumbersAndTextsInBothDirections) {
    // Scores: b=3 A=1 c=2 d=- (Points has no cell in row 3).
    struct Case {
        const char* sort;
        const char* rows;
    } cases[] = {
        {"scores:SortAscending(points)", "d=- b=3 c=2 A=1 "},
        {"scores:SortDescending(points)", "A=1 c=2 b=3 d=- "},
        {"scores:SortAscending(name)", "d=- c=2 b=3 A=1 "},
        {"scores:SortDescending(name)", "A=1 b=3 c=2 d=- "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sort);
        tables->RemoveAllTables();
        BuildTables();
        ASSERT_EQ(RunOnTables(c.sort), "");
        EXPECT_EQ(Rows(), c.rows);
    }
}

TEST_F(SortMethodsTest, EveryColumnMovesWithItsRow) {
    ASSERT_EQ(RunOnTables("scores:SortDescending(points)"), "");
    // Rows now hold the old rows 1, 2, 0, 3.
    EXPECT_EQ(Ref(ref, 0), 20u);
    EXPECT_EQ(Ref(ref, 2), 10u);
    EXPECT_EQ(Ref(ref, 3), std::nullopt);
    EXPECT_EQ(NodeText(node, 0), "n1");
    EXPECT_EQ(NodeText(node, 1), "n2");
    EXPECT_EQ(NodeText(node, 2), "n0");
    EXPECT_EQ(Bytes(blob, 1), "B2");
    EXPECT_EQ(Bytes(blob, 2), "B0");
    EXPECT_EQ(Bytes(nick, 2), std::string("x", 2));
    EXPECT_EQ(points->GetChangedCount() + name->GetChangedCount(), 0);
}

TEST_F(SortMethodsTest, AColumnOfAnotherTableIsIgnored) {
    ASSERT_EQ(RunOnTables("scores:SortAscending(oPoints) other:SortDescending(points)"), "");
    EXPECT_EQ(Rows(), "b=3 A=1 c=2 d=- ");
    EXPECT_EQ(Number(otherPoints, 0), 7.0f);
}

TEST_F(SortMethodsTest, RowSwapExchangesEveryColumnWithoutCellChanged) {
    ASSERT_EQ(RunOnTables("scores:GetRow(0):SwapContent(scores:GetRow(2))"), "");
    EXPECT_EQ(Rows(), "c=2 A=1 b=3 d=- ");
    EXPECT_EQ(Ref(ref, 0), 30u);
    EXPECT_EQ(NodeText(node, 0), "n2");
    EXPECT_EQ(NodeText(node, 2), "n0");
    EXPECT_EQ(Bytes(blob, 0), "B2");
    EXPECT_EQ(Bytes(nick, 2), std::string("x", 2));
    EXPECT_EQ(Bytes(nick, 0), std::string("", 1));  // made for the exchange
    for (EngineArrayColumn* column : {points, name, nick, ref, node, blob})
        EXPECT_EQ(column->GetChangedCount(), 0) << column->GetColumnName();
}

TEST_F(SortMethodsTest, RowSwapWithItselfChangesNothing) {
    ASSERT_EQ(RunOnTables("local r = scores:GetRow(3) r:SwapContent(scores:GetRow(3))"), "");
    EXPECT_EQ(points->GetCell(3), nullptr);
    EXPECT_EQ(nick->GetCell(3), nullptr);
    EXPECT_EQ(Rows(), "b=3 A=1 c=2 d=- ");
}

}  // namespace
