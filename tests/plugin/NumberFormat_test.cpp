// The four-significant-digit text that RunScriptValue reports.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "plugin/NumberFormat.h"

namespace {

struct FormatCase {
    double value;
    const char* text;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.value << " -> " << c.text; }

class NumberFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(NumberFormatTest, GivesTheFourDigitText) {
    EXPECT_EQ(FormatFourDigits(GetParam().value), GetParam().text) << "value " << GetParam().value;
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Values, NumberFormatTest,
    ::testing::Values(
        // plain notation for exponents -1 to 3, the point always kept
        FormatCase{0.5, "0.5"}, FormatCase{2, "2."}, FormatCase{1234, "1234"}, FormatCase{3.14159, "3.142"},
        FormatCase{0.1f, "0.1"}, FormatCase{0.125, "0.125"}, FormatCase{0.12345678, "0.1235"},
        FormatCase{99.99, "99.99"}, FormatCase{100, "100."},
        // exponential notation outside, mantissa zeros stripped, three exponent digits
        FormatCase{0.05, "5.e-002"}, FormatCase{0.05f, "5.e-002"}, FormatCase{12345, "1.235e+004"},
        FormatCase{123456789, "1.235e+008"}, FormatCase{1e-10, "1.e-010"}, FormatCase{1e300, "1.e+300"},
        // exact halves round away from zero; a decimal half that binary cannot
        // hold is judged by the value actually stored (0.0012345 lies below it)
        FormatCase{0.0012345, "1.234e-003"},
        FormatCase{10.125, "10.13"}, FormatCase{2.0625, "2.063"},
        // rounding that carries into the next power of ten picks the notation after rounding
        FormatCase{9999.5, "1.e+004"}, FormatCase{999.96, "1000"}, FormatCase{0.099996, "0.1"},
        FormatCase{0.0999949, "9.999e-002"},
        // sign, zero and the values without digits
        FormatCase{-2.5, "-2.5"}, FormatCase{-0.05, "-5.e-002"}, FormatCase{-12345, "-1.235e+004"},
        FormatCase{0, "0."}, FormatCase{-0.0, "0."}, FormatCase{kInf, "inf"}, FormatCase{-kInf, "-inf"},
        FormatCase{std::nan(""), "nan"}));

}  // namespace
