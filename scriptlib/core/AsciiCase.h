// ASCII case folding for names on the script library's side: letters A-Z
// fold to a-z, every other byte stands as it is, whatever the locale.
#pragma once

#include <cstddef>

inline constexpr unsigned char FoldAsciiCase(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Orders two byte strings by their folded bytes, a shorter prefix first:
// negative, zero or positive.
inline int CompareFoldedAscii(const char* a, size_t aLength, const char* b, size_t bLength) {
    const size_t common = aLength < bLength ? aLength : bLength;
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = FoldAsciiCase(static_cast<unsigned char>(a[i]));
        const unsigned char y = FoldAsciiCase(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (aLength == bLength) return 0;
    return aLength < bLength ? -1 : 1;
}

// True when the two byte strings are equal once folded.
inline bool SameFoldedAscii(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i)
        if (FoldAsciiCase(static_cast<unsigned char>(a[i])) != FoldAsciiCase(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}
