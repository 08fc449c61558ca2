// GUIDs in the standard 16-byte layout: a 32-bit and two 16-bit groups
// (little-endian on the platforms we build for), then 8 bytes in order.
// Made from their braced text at compile time, compared as 16 bytes.
#pragma once

#include <cstdint>
#include <cstring>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID must be 16 bytes");

namespace guid_detail {

constexpr bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr unsigned HexValue(char c) {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
    return 0;
}

// Reads `count` hex characters from text[pos]. In strict mode a character
// that is not a hex digit is a compile-time error (the throw is not a
// constant expression); in lenient mode it reads as 0.
constexpr uint32_t ReadHex(const char* text, int pos, int count, bool lenient) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (!IsHex(c) && !lenient) throw "GUID text holds a character that is not a hex digit";
        v = (v << 4) | HexValue(c);
    }
    return v;
}

constexpr GUID Parse(const char* text, bool lenient) {
    // Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" or the same without braces.
    int p = (text[0] == '{') ? 1 : 0;
    if (text[p + 8] != '-' || text[p + 13] != '-' || text[p + 18] != '-' || text[p + 23] != '-')
        throw "GUID text is not in the braced 8-4-4-4-12 form";
    GUID g{};
    g.Data1 = ReadHex(text, p, 8, lenient);
    g.Data2 = uint16_t(ReadHex(text, p + 9, 4, lenient));
    g.Data3 = uint16_t(ReadHex(text, p + 14, 4, lenient));
    g.Data4[0] = uint8_t(ReadHex(text, p + 19, 2, lenient));
    g.Data4[1] = uint8_t(ReadHex(text, p + 21, 2, lenient));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = uint8_t(ReadHex(text, p + 24 + 2 * i, 2, lenient));
    return g;
}

}  // namespace guid_detail

// Strict: every character must be a hex digit.
consteval GUID GuidFromText(const char* text) { return guid_detail::Parse(text, false); }

// Lenient: a character that is not a hex digit reads as 0. Only for type
// texts that are kept as written but are not pure hex.
consteval GUID GuidFromTextLenient(const char* text) { return guid_detail::Parse(text, true); }

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Writes the braced upper-case text form (39 bytes with the terminator).
void GuidToText(const GUID& g, char (&out)[39]);

namespace guids {
// Families (second GUID of a ChannelType).
inline constexpr GUID ValueFamily = GuidFromText("{BE69CCC4-CFC1-4362-AC81-767D199BBFC3}");
inline constexpr GUID TextFamily = GuidFromText("{6E6FB247-4627-4FBE-8973-48344F23881E}");
inline constexpr GUID BufferFamily = GuidFromText("{E34823CE-646E-46FE-8B36-0B9483ABB6F5}");

// Types.
inline constexpr const char* LuaScriptTypeText = "6514DI12-88DI-480V-I3V8-7730A0DA23D3";
inline constexpr GUID LuaScriptType = GuidFromTextLenient("{6514DI12-88DI-480V-I3V8-7730A0DA23D3}");
inline constexpr GUID QueuedLoaderType = GuidFromText("{EACC7F74-0344-4C1F-9BC2-400EC0C7C499}");
inline constexpr GUID ArrayUniqueType = GuidFromText("{2346A6DF-5942-4CB5-9908-E59CEC72841F}");
inline constexpr GUID TickSourceType = GuidFromText("{5FE055B0-4269-4B25-9F31-157C835EC678}");
inline constexpr GUID Wildcard = GuidFromText("{11111111-1111-1111-1111-111111111111}");

// Array-table column kinds.
inline constexpr GUID NumberColumn = GuidFromText("{DF5BF7F7-C204-4F6E-BDB8-666A53DFCC58}");
inline constexpr GUID TextColumn = GuidFromText("{BED6EA12-2615-49CB-BBBF-67EE0EC7AF8B}");
inline constexpr GUID ReferenceColumn = GuidFromText("{5D03BA32-FF90-4969-95BC-046D089B3C92}");
inline constexpr GUID ChannelColumn = GuidFromText("{7A4813B2-0BE6-408B-BD46-8A20E747A47E}");
}  // namespace guids
