// The built-in text channel. It keeps one text and gives it in both forms:
// narrow (8-bit bytes, read as UTF-8) and wide (UTF-16).
//
// The narrow bytes are the text itself; the wide form is made from them.
// - Narrow to wide: well-formed UTF-8 sequences become their code points;
//   every byte that does not begin a well-formed sequence (a stray
//   continuation byte, an overlong form, an encoded surrogate, a value above
//   U+10FFFF, a sequence cut short) becomes one U+FFFD, and reading goes on
//   at the next byte. So any byte string converts, and valid UTF-8 comes
//   back unchanged.
// - Wide to narrow: surrogate pairs become their code point; an unpaired
//   surrogate becomes U+FFFD. The wide form is then made again from the
//   narrow bytes, so both forms always hold the same text.
// A new channel holds no text (both forms none); setting none goes back there.
//
// Saved data: the common channel data, then, when there is a text, the
// block "TEXT" holding the narrow bytes without a terminator.

#include <cstring>
#include <memory>
#include <string>

#include "engine/BuiltInTypes.h"
#include "engine/ByteBlock.h"
#include "host/ChannelRecords.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvFile.h"

Kel_TextChannel::~Kel_TextChannel() = default;

namespace {

constexpr const char* kTextTag = "TEXT";
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Reads one well-formed UTF-8 sequence at text[pos]; gives its length and
// code point, or 0 when the byte there begins none.
size_t DecodeUtf8(const std::string& text, size_t pos, char32_t* cp) {
    const auto at = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const size_t left = text.size() - pos;
    const unsigned char b0 = at(0);
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
        if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) lo = 0x90;  // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (at(1) < lo || at(1) > hi) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!IsContinuation(at(i))) return 0;
    }
    char32_t value = b0 & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) value = (value << 6) | (at(i) & 0x3F);
    *cp = value;
    return length;
}

std::u16string NarrowToWide(const std::string& narrow) {
    std::u16string wide;
    wide.reserve(narrow.size());
    for (size_t pos = 0; pos < narrow.size();) {
        char32_t cp = 0;
        size_t used = DecodeUtf8(narrow, pos, &cp);
        if (used == 0) {
            cp = kReplacement;
            used = 1;
        }
        pos += used;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(cp));
        }
    }
    return wide;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// `wide` is zero-terminated.
std::string WideToNarrow(const char16_t* wide) {
    std::string narrow;
    for (size_t i = 0; wide[i] != 0; ++i) {
        const char16_t u = wide[i];
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(wide[i + 1]) - 0xDC00);
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            cp = kReplacement;  // unpaired
        }
        AppendUtf8(narrow, cp);
    }
    return narrow;
}

ChannelType TextTypeRecord() {
    return ChannelType("Text", engine_types::TextType, guids::TextFamily);
}

class Kel_EngineTextChannel final : public Kel_TextChannel {
public:
    Kel_EngineTextChannel() {
        SetChannelTypeRecord(TextTypeRecord());
    }

    const char* GetTextNarrow() override { return hasText_ ? narrow_.c_str() : nullptr; }
    void SetTextNarrow(const char* text) override {
        if (!text) return Clear();
        std::string narrow(text);
        std::u16string wide = NarrowToWide(narrow);
        Store(std::move(narrow), std::move(wide));
    }
    const char16_t* GetTextWide() override { return hasText_ ? wide_.c_str() : nullptr; }
    void SetTextWide(const char16_t* text) override {
        if (!text) return Clear();
        std::string narrow = WideToNarrow(text);
        std::u16string wide = NarrowToWide(narrow);
        Store(std::move(narrow), std::move(wide));
    }

    bool SaveChannel(OrvFileSaver& saver) override {
        if (!Orv_Channel::SaveChannel(saver)) return false;
        if (!hasText_) return true;
        return SaveBlock(saver, kTextTag, narrow_.data(), narrow_.size());
    }

    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override {
        if (!Orv_Channel::LoadChannel(loader, group)) return false;
        if (!loader.GetInfoIfTag(kTextTag)) {
            Clear();
            return true;
        }
        // The loader hands out only blocks that lie inside its data; a zero
        // byte inside the block ends the text.
        const auto* data = reinterpret_cast<const char*>(loader.GetCurrentTagData());
        const uint64_t size = loader.GetCurrentTagSize();
        if (!data || size == 0) {
            Store(std::string(), std::u16string());
            return true;
        }
        const void* zero = std::memchr(data, 0, size);
        const size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : size;
        std::string narrow(data, length);
        std::u16string wide = NarrowToWide(narrow);
        Store(std::move(narrow), std::move(wide));
        return true;
    }

private:
    void Store(std::string narrow, std::u16string wide) {
        narrow_ = std::move(narrow);
        wide_ = std::move(wide);
        hasText_ = true;
    }
    void Clear() {
        narrow_.clear();
        wide_.clear();
        hasText_ = false;
    }

    bool hasText_ = false;
    std::string narrow_;
    std::u16string wide_;
};

}  // namespace

Orv_Channel* NewTextChannel() { return std::make_unique<Kel_EngineTextChannel>().release(); }
