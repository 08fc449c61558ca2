// Orv_String: an owned, zero-terminated 8-bit text that may be none.
#include "host/OrvString.h"

#include <cstring>

Orv_String::Orv_String() = default;

Orv_String::Orv_String(const char* text) { SetString(text); }

Orv_String::Orv_String(const Orv_String& other) {
    if (other.kind_ != Kind::None) SetString(other.GetString(), other.length_);
}

Orv_String& Orv_String::operator=(const Orv_String& other) {
    if (this == &other) return *this;
    if (other.kind_ != Kind::None) {
        SetString(other.GetString(), other.length_);
    } else {
        SetNone();
    }
    return *this;
}

Orv_String::Orv_String(Orv_String&& other) noexcept { *this = std::move(other); }

Orv_String& Orv_String::operator=(Orv_String&& other) noexcept {
    if (this == &other) return *this;
    heap_ = std::move(other.heap_);
    if (other.kind_ == Kind::Inline) std::memcpy(inline_, other.inline_, other.length_ + 1);
    kind_ = other.kind_;
    length_ = other.length_;
    other.SetNone();
    return *this;
}

Orv_String::~Orv_String() = default;

void Orv_String::SetNone() {
    heap_.reset();
    kind_ = Kind::None;
    length_ = 0;
}

void Orv_String::SetString(const char* text) {
    if (!text) {
        SetNone();
        return;
    }
    SetString(text, std::strlen(text));
}

void Orv_String::SetString(const char* text, size_t length) {
    if (!text) {
        SetNone();
        return;
    }
    if (length < kInlineSize) {
        // `text` may point into our own text: memmove, and the old buffer
        // goes only after the copy.
        if (length) std::memmove(inline_, text, length);
        inline_[length] = '\0';
        heap_.reset();
        kind_ = Kind::Inline;
        length_ = length;
        return;
    }
    // Copy into a new buffer first: `text` may point into our own text.
    auto copy = std::make_unique_for_overwrite<char[]>(length + 1);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    heap_ = std::move(copy);
    kind_ = Kind::Heap;
    length_ = length;
}

const char* Orv_String::GetString() const {
    switch (kind_) {
        case Kind::Inline: return inline_;
        case Kind::Heap: return heap_.get();
        case Kind::None: break;
    }
    return nullptr;
}

size_t Orv_String::GetLength() const { return kind_ == Kind::None ? 0 : length_; }
