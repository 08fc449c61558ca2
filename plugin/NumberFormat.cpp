// Four-significant-digit number text (see NumberFormat.h). There is no
// _gcvt on this platform, so the digits are taken from the value's exact
// decimal expansion and rounded here: printf would round exact halves to
// even (12345 -> 1.234e+04), _gcvt rounds them away from zero.

#include "plugin/NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Enough digits for the exact expansion of every double (at most 767
// significant digits), so the digit after the fourth is never itself rounded.
constexpr int kExactDigits = 770;

// The value's first four significant digits, rounded half away from zero,
// as an integer 1000..9999, and the decimal exponent of the first digit
// after rounding. `magnitude` is finite and above 0.
void RoundToFourDigits(double magnitude, int* digits, int* exponent) {
    char text[kExactDigits + 16];
    std::snprintf(text, sizeof text, "%.*e", kExactDigits, magnitude);
    // text: "D.DDDDDD...e+XX"
    int four = (text[0] - '0') * 1000 + (text[2] - '0') * 100 + (text[3] - '0') * 10 + (text[4] - '0');
    const bool roundUp = text[5] >= '5';
    const char* e = text + 2;
    while (*e != 'e') ++e;
    int exp = std::atoi(e + 1);
    if (roundUp && ++four == 10000) {
        four = 1000;
        ++exp;
    }
    *digits = four;
    *exponent = exp;
}

void StripTrailingZeros(std::string& text) {
    while (!text.empty() && text.back() == '0') text.pop_back();
}

}  // namespace

std::string FormatFourDigits(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    int digits = 0;
    int exponent = 0;
    if (value != 0) RoundToFourDigits(std::fabs(value), &digits, &exponent);

    char d[12];
    std::snprintf(d, sizeof d, "%04d", digits);

    std::string out = value < 0 ? "-" : "";
    if (exponent >= -1 && exponent <= 3) {
        std::string number;
        if (exponent == -1) {
            number = std::string("0.") + d;
        } else if (exponent == 3) {
            // No digits after the point, so no point either.
            number = d;
            out += number;
            return out;
        } else {
            number.assign(d, size_t(exponent) + 1);
            number += '.';
            number.append(d + exponent + 1);
        }
        StripTrailingZeros(number);
        out += number;
    } else {
        std::string mantissa(1, d[0]);
        mantissa += '.';
        mantissa.append(d + 1);
        StripTrailingZeros(mantissa);
        char tail[16];
        std::snprintf(tail, sizeof tail, "e%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += mantissa;
        out += tail;
    }
    return out;
}
