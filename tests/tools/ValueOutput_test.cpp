// The value table's formats: aligned columns that never run together,
// CSV and JSON lines that readers take whatever the values and labels, and
// the display widths the columns are measured by.
#include "tools/tessark/ValueOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

using tessark::ValueCell;
using tessark::ValueFormat;

class ValueOutput : public ::testing::Test {
protected:
    // What the writer of the format writes for the labels and rows.
    static std::string Written(ValueFormat format, const std::vector<std::string>& labels,
                               const std::vector<std::vector<ValueCell>>& rows) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        {
            const std::unique_ptr<tessark::ValueWriter> writer = tessark::MakeValueWriter(format, out);
            writer->Header(labels);
            for (size_t i = 0; i < rows.size(); ++i) writer->Row(long(i + 1), rows[i]);
        }
        std::fclose(out);
        std::string text(buffer, size);
        std::free(buffer);
        return text;
    }
};

ValueCell Cell(float value) { return ValueCell{value, true}; }

// Each column is as wide as the widest text it has shown; numbers stand
// right-aligned with two spaces between columns, so that no two touch,
// also when a value is wider than its label.
TEST_F(ValueOutput, TableColumnsGrowToTheirWidestValue) {
    const std::string text = Written(ValueFormat::Table, {"Main/a", "Main/b"},
                                     {{Cell(1), Cell(2)},
                                      {Cell(-1.2345678e-30f), Cell(1.2345678e8f)},
                                      {Cell(3), ValueCell{}},
                                      {Cell(NAN), Cell(-INFINITY)}});
    EXPECT_EQ(text,
              "frame    Main/a    Main/b\n"
              "    1         1         2\n"
              "    2  -1.234568e-30  1.234568e+08\n"
              "    3              3             -\n"
              "    4            nan          -inf\n");
}

// A frame number wider than "frame" widens its column too.
TEST_F(ValueOutput, TheFrameColumnGrowsWithTheFrameNumber) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    {
        const auto writer = tessark::MakeValueWriter(ValueFormat::Table, out);
        writer->Header({"x"});
        writer->Row(99999, {Cell(1)});
        writer->Row(1234567, {Cell(2)});
        writer->Row(1234568, {Cell(3)});
    }
    std::fclose(out);
    EXPECT_EQ(std::string(buffer, size),
              "frame         x\n"
              "99999         1\n"
              "1234567         2\n"
              "1234568         3\n");
    std::free(buffer);
}

// NaN and infinities are texts in CSV (without a sign on NaN) and strings
// in JSON, where null stands for a gone channel; every JSON line parses,
// also with labels that are no UTF-8 or hold quotes and control characters.
TEST_F(ValueOutput, OddValuesAndLabelsStayReadable) {
    const std::vector<std::string> labels = {"Main/a", "Main/\xff\xfe bad", "Main/\"q\"\t\x01", "Main/\xe9t\xc3\xa9"};
    const std::vector<std::vector<ValueCell>> rows = {
        {Cell(NAN), Cell(INFINITY), Cell(-INFINITY), Cell(0.1f)},
        {Cell(-NAN), ValueCell{}, Cell(-2), Cell(1e20f)},
    };
    EXPECT_EQ(Written(ValueFormat::Csv, {"a", "b", "c", "d"}, rows),
              "frame,a,b,c,d\n1,nan,inf,-inf,0.1\n2,nan,,-2,1e+20\n");
    std::istringstream lines(Written(ValueFormat::Json, labels, rows));
    std::vector<nlohmann::json> parsed;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_NO_THROW(parsed.push_back(nlohmann::json::parse(line))) << line;
    }
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["frame"], 1);
    EXPECT_EQ(parsed[0]["Main/a"], "nan");
    EXPECT_EQ(parsed[0]["Main/\xef\xbf\xbd\xef\xbf\xbd bad"], "inf");
    EXPECT_EQ(parsed[0]["Main/\"q\"\t\x01"], "-inf");
    EXPECT_EQ(parsed[0]["Main/\xef\xbf\xbdt\xc3\xa9"], 0.1);
    EXPECT_EQ(parsed[1]["Main/a"], "nan");
    EXPECT_TRUE(parsed[1]["Main/\xef\xbf\xbd\xef\xbf\xbd bad"].is_null());
    EXPECT_EQ(parsed[1]["Main/\"q\"\t\x01"].dump(), "-2");
    EXPECT_EQ(parsed[1]["Main/\xef\xbf\xbdt\xc3\xa9"], 1e20);
}

struct WidthCase {
    const char* text;
    size_t width;
};

// Widths as a terminal shows them: combining marks (Hebrew points, Thai
// vowel signs) none, East Asian and emoji two, a stray byte one.
TEST_F(ValueOutput, DisplayWidthsComeFromTheCharacterTables) {
    const WidthCase cases[] = {
        {"abc", 3},
        {"\xd7\xa9\xd6\xb0", 1},          // U+05E9 U+05B0
        {"\xe0\xb8\x81\xe0\xb8\xb1", 1},  // U+0E01 U+0E31
        {"\xf0\x9f\x9a\x80", 2},          // U+1F680
        {"\xe9\x80\x9f\xe5\xba\xa6", 4},  // two CJK ideographs
        {"e\xcc\x81", 1},                 // e and a combining acute
        {"\xff" "a", 2},
    };
    for (const WidthCase& c : cases) EXPECT_EQ(tessark::DisplayWidth(c.text), c.width) << c.text;
}

struct ShortenCase {
    const char* text;
    size_t width;
    const char* shortened;
};

TEST_F(ValueOutput, LongTextsAreShortenedInTheirMiddleAtWholeCharacters) {
    const ShortenCase cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"Main/a-long-channel-name", 10, "Main/\u2026name"},
        {"\xe9\x80\x9f\xe5\xba\xa6\xe9\x80\x9f\xe5\xba\xa6\xe9\x80\x9f", 6, "\xe9\x80\x9f\u2026\xe9\x80\x9f"},
        {"abcdef", 1, "\u2026"},
    };
    for (const ShortenCase& c : cases) {
        const std::string shortened = tessark::ShortenedMiddle(c.text, c.width);
        EXPECT_EQ(shortened, c.shortened) << c.text;
        EXPECT_LE(tessark::DisplayWidth(shortened), c.width) << c.text;
    }
}

}  // namespace
