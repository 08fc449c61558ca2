// The frames of the Debug Adapter Protocol on a byte stream: a header
// ("Content-Length: N", lines ending in CR LF, an empty line) and N bytes of
// JSON. Reading keeps going past a damaged frame: it says what was wrong and
// takes up again at the next header.
#pragma once

#include <cstddef>
#include <string>

namespace tessark {

// The largest body taken (a frame that claims more is refused whole).
inline constexpr size_t kLargestFrameBody = 16u << 20;

class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}

    enum class Got { Frame, Damaged, End };
    // The next frame's body; Damaged with what was wrong in `error` (the
    // damaged bytes are dropped); End when the stream has ended.
    Got Next(std::string* body, std::string* error);

private:
    // Reads more of the stream into the buffer; false at its end.
    bool Fill();

    int fd_;
    std::string buffer_;
    bool ended_ = false;
};

// Writes one frame with `body` whole (retrying short writes); false when
// the stream is closed.
bool WriteFrame(int fd, const std::string& body);

}  // namespace tessark
