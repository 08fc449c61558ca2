// The readable number form of RunScriptValue: four significant digits, in
// the style of the runtime function _gcvt with 4 digits.
#pragma once

#include <string>

// Rounds to 4 significant digits (halves away from zero). With e the decimal
// exponent of the first significant digit after rounding:
//   -1 <= e <= 3: plain decimal with 3 - e digits after the point (no
//                 point when that is none: 1234 -> "1234");
//   otherwise:    d.ddde+XXX / d.ddde-XXX (three exponent digits).
// Then trailing zeros after the point are removed; the point stays. A
// negative value gets a leading minus. Zero (also -0) gives "0.", infinities
// give "inf" and "-inf", any NaN gives "nan".
// Examples: 0.5 -> "0.5", 2 -> "2.", 0.05 -> "5.e-002", 12345 -> "1.235e+004".
std::string FormatFourDigits(double value);
