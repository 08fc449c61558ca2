// Names compared with the script library's one ASCII case folding.
#include "scriptlib/tables/NameOrder.h"

#include <cstring>

#include "scriptlib/core/AsciiCase.h"

int CompareNames(const char* a, size_t aLength, const char* b, size_t bLength) {
    return CompareFoldedAscii(a, aLength, b, bLength);
}

bool NameMatches(const char* candidate, const char* name, size_t length) {
    return candidate && SameFoldedAscii(candidate, std::strlen(candidate), name, length);
}
