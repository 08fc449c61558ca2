// ASCII case folding for names on the engine's side: letters A-Z fold to
// a-z, every other byte stands as it is, whatever the locale. Every name the
// engine compares or indexes (channels, groups, pools, types) goes through
// these, so a name found by a comparison is the name found by an index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace engine_ascii {

inline constexpr unsigned char Fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

inline constexpr char Fold(char c) { return static_cast<char>(Fold(static_cast<unsigned char>(c))); }

// True when the two byte strings are equal once folded.
inline bool SameFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// Orders two byte strings by their folded bytes (as unsigned), a shorter
// prefix first: negative, zero or positive.
inline int CompareFolded(std::string_view a, std::string_view b) {
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// Zero-terminated texts; none equals nothing (not even none).
inline bool NamesEqual(const char* a, const char* b) {
    if (!a || !b) return false;
    for (;; ++a, ++b) {
        const char x = Fold(*a);
        if (x != Fold(*b)) return false;
        if (x == '\0') return true;
    }
}

// The folded copy of a name: the key under which indexes keep it.
inline std::string Folded(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = Fold(c);
    return key;
}

// Folds `name` into `out`, reusing its storage (for look-ups on a hot path).
inline void FoldInto(std::string& out, std::string_view name) {
    out.assign(name);
    for (char& c : out) c = Fold(c);
}

// Hash and equality of names without case, for unordered indexes keyed by
// name. Both are transparent: a look-up takes any string_view, folded or not,
// without making a key.
struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded bytes
        for (char c : name) {
            hash ^= Fold(static_cast<unsigned char>(c));
            hash *= 1099511628211ull;
        }
        return static_cast<size_t>(hash);
    }
};

struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return SameFolded(a, b); }
};

}  // namespace engine_ascii
