// The engine's owned 8-bit text.
#pragma once

#include <cstddef>
#include <memory>

class Orv_String {
public:
    Orv_String();
    explicit Orv_String(const char* text);
    Orv_String(const Orv_String& other);
    Orv_String& operator=(const Orv_String& other);
    Orv_String(Orv_String&& other) noexcept;
    Orv_String& operator=(Orv_String&& other) noexcept;
    ~Orv_String();

    // Copies the text up to its terminating zero; none makes the string none.
    void SetString(const char* text);
    // Copies exactly `length` bytes and adds a terminating zero.
    void SetString(const char* text, size_t length);
    // The text, or none when none was set. An empty text gives "", not none.
    const char* GetString() const;
    // Bytes before the terminating zero; 0 for none.
    size_t GetLength() const;

private:
    // A short text (a channel's name, mostly) is kept in the string itself,
    // so that setting it allocates nothing; a longer one in `heap_`.
    static constexpr size_t kInlineSize = 15;  // bytes, the terminating zero included
    enum class Kind : unsigned char { None, Inline, Heap };
    void SetNone();

    std::unique_ptr<char[]> heap_;
    size_t length_ = 0;
    char inline_[kInlineSize];
    Kind kind_ = Kind::None;
};
