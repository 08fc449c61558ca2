#include "engine/AsciiCase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FoldCase {
    const char* a;
    const char* b;
    bool same;
    int order;  // sign of CompareFolded(a, b)
};

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    const std::string bytes("AZaz@[`{09 \xC0\xC9\xE0\xFF", 16);
    EXPECT_EQ(engine_ascii::Folded(bytes), std::string("azaz@[`{09 \xC0\xC9\xE0\xFF", 16));
    std::string reused = "something longer than the name";
    engine_ascii::FoldInto(reused, "MiXeD");
    EXPECT_EQ(reused, "mixed");
}

TEST(AsciiCase, ComparesAndOrdersFoldedBytes) {
    const FoldCase cases[] = {
        {"Pool", "pOOL", true, 0},
        {"pool", "pool2", false, -1},
        {"b", "A", false, 1},
        {"_", "a", false, -1},        // '_' (0x5F) sorts before 'a' once 'A'..'Z' fold
        {"\xC9", "\xE9", false, -1},  // bytes above ASCII stand as they are
        {"", "", true, 0},
    };
    for (const FoldCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(engine_ascii::SameFolded(c.a, c.b), c.same);
        EXPECT_EQ(engine_ascii::NamesEqual(c.a, c.b), c.same);
        const int order = engine_ascii::CompareFolded(c.a, c.b);
        EXPECT_EQ((order > 0) - (order < 0), c.order);
    }
    // A zero byte is a byte like any other for lengths, and an end for texts.
    EXPECT_FALSE(engine_ascii::SameFolded(std::string_view("a\0b", 3), "a"));
    EXPECT_FALSE(engine_ascii::NamesEqual(nullptr, nullptr));
    EXPECT_FALSE(engine_ascii::NamesEqual("a", nullptr));
}

}  // namespace
