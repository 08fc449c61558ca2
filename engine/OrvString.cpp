// Orv_String: an owned, zero-terminated 8-bit text that may be none.
#include "host/OrvString.h"

#include <cstring>

Orv_String::Orv_String() = default;

Orv_String::Orv_String(const char* text) { SetString(text); }

Orv_String::Orv_String(const Orv_String& other) {
    if (other.text_) SetString(other.text_.get(), other.length_);
}

Orv_String& Orv_String::operator=(const Orv_String& other) {
    if (this == &other) return *this;
    if (other.text_) {
        SetString(other.text_.get(), other.length_);
    } else {
        text_.reset();
        length_ = 0;
    }
    return *this;
}

Orv_String::Orv_String(Orv_String&& other) noexcept : text_(std::move(other.text_)), length_(other.length_) {
    other.length_ = 0;
}

Orv_String& Orv_String::operator=(Orv_String&& other) noexcept {
    if (this == &other) return *this;
    text_ = std::move(other.text_);
    length_ = other.length_;
    other.length_ = 0;
    return *this;
}

Orv_String::~Orv_String() = default;

void Orv_String::SetString(const char* text) {
    if (!text) {
        text_.reset();
        length_ = 0;
        return;
    }
    SetString(text, std::strlen(text));
}

void Orv_String::SetString(const char* text, size_t length) {
    if (!text) {
        text_.reset();
        length_ = 0;
        return;
    }
    // Copy into a new buffer first: `text` may point into our own text.
    auto copy = std::make_unique<char[]>(length + 1);
    if (length) std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    text_ = std::move(copy);
    length_ = length;
}

const char* Orv_String::GetString() const { return text_.get(); }

size_t Orv_String::GetLength() const { return text_ ? length_ : 0; }
