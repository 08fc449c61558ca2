// The order of table, column and text-cell names: bytes compared as unsigned
// values after A to Z are turned into lower case; a text that ends first is
// the smaller.
#pragma once

#include <cstddef>

// Negative when a comes first, 0 when equal, positive when b comes first.
int CompareNames(const char* a, size_t aLength, const char* b, size_t bLength);

// True when `candidate` (zero-terminated, or none) is the same name as the
// `length` bytes at `name`.
bool NameMatches(const char* candidate, const char* name, size_t length);
