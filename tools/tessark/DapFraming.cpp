// Reading and writing the protocol's frames (see DapFraming.h).
#include "tools/tessark/DapFraming.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <strings.h>

namespace tessark {

namespace {

// Cuts a byte stream into length-prefixed message bodies and writes such messages out. Next works
// on a buffer that Fill extends from the descriptor, and bytes left after a frame stay there for
// the next call. Each damage is reported by one return, after enough of the buffer is dropped that
// the following call makes progress, so a caller goes on calling until it gets End.
constexpr char kLengthField[] = "Content-Length:";
// Without the literal's closing zero byte, this is 15.
constexpr size_t kLengthFieldSize = sizeof kLengthField - 1;
constexpr size_t kLongestHeader = 4096;

// Where the next "Content-Length:" starts (ASCII case ignored), or npos.
size_t FindLengthField(const std::string& text, size_t from) {
    // Adding on the left avoids an underflow: a text shorter than the field gives no iteration.
    for (size_t at = from; at + kLengthFieldSize <= text.size(); ++at)
        if (strncasecmp(text.data() + at, kLengthField, kLengthFieldSize) == 0) return at;
    return std::string::npos;
}

// Looks at the first `end` bytes only; blanks and tabs count as harmless too.
bool OnlyLineBreaks(const std::string& text, size_t end) {
    for (size_t i = 0; i < end; ++i)
        if (text[i] != '\r' && text[i] != '\n' && text[i] != ' ' && text[i] != '\t') return false;
    return true;
}

}  // namespace

bool FrameReader::Fill() {
    // The end is final: once seen, the descriptor is not read again.
    if (ended_) return false;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, size_t(n));
            return true;
        }
        // A signal interrupted the read before any data came; that is no end of the stream. Other
        // errors are treated as the end.
        if (n < 0 && errno == EINTR) continue;
        ended_ = true;
        return false;
    }
}

FrameReader::Got FrameReader::Next(std::string* body, std::string* error) {
    for (;;) {
        // Bytes before a header are no frame: dropped, and said once.
        const size_t field = FindLengthField(buffer_, 0);
        if (field == std::string::npos) {
            // The last 15 bytes are kept, because they may hold the beginning of a field name
            // whose rest has not arrived. Of 5000 bytes of noise, 4985 are dropped.
            if (buffer_.size() > kLongestHeader && !OnlyLineBreaks(buffer_, buffer_.size() - kLengthFieldSize)) {
                *error = "no Content-Length header in " + std::to_string(buffer_.size() - kLengthFieldSize) +
                         " bytes: they were dropped";
                buffer_.erase(0, buffer_.size() - kLengthFieldSize);
                return Got::Damaged;
            }
            if (!Fill()) {
                // Stray line breaks after the last frame still make a clean end; anything else is
                // a header cut short.
                if (OnlyLineBreaks(buffer_, buffer_.size())) return Got::End;
                *error = "the stream ended inside a frame's header";
                buffer_.clear();
                return Got::Damaged;
            }
            continue;
        }
        if (field > 0) {
            const bool noise = !OnlyLineBreaks(buffer_, field);
            const size_t dropped = field;
            buffer_.erase(0, field);
            // The header now stands at the buffer's front, so the next call reads that frame
            // normally. Mere line breaks between frames are dropped without a report.
            if (noise) {
                *error = std::to_string(dropped) + " bytes before a Content-Length header are no frame: dropped";
                return Got::Damaged;
            }
        }
        const size_t headerEnd = buffer_.find("\r\n\r\n");
        if (headerEnd == std::string::npos) {
            if (buffer_.size() > kLongestHeader) {
                *error = "a frame's header has no end (an empty line) within 4096 bytes: dropped";
                // Removing just the field name is enough to keep this header from being found
                // again, while a real header further on in the buffer survives.
                buffer_.erase(0, kLengthFieldSize);
                return Got::Damaged;
            }
            if (!Fill()) {
                *error = "the stream ended inside a frame's header";
                buffer_.clear();
                return Got::Damaged;
            }
            continue;
        }
        // The length: digits after the field name and spaces, up to the line's end.
        size_t at = kLengthFieldSize;
        while (at < headerEnd && buffer_[at] == ' ') ++at;
        // This is found at headerEnd at the latest, since the empty line's own CR LF matches.
        // Further header lines up to headerEnd are ignored.
        const size_t lineEnd = buffer_.find("\r\n", at);
        size_t length = 0;
        const auto [stop, problem] = std::from_chars(buffer_.data() + at, buffer_.data() + lineEnd, length);
        // The digits must fill the whole rest of the line: "12x" stops early, "-5" and an empty
        // value do not parse, and a number too large for size_t is out of range.
        if (problem != std::errc() || stop != buffer_.data() + lineEnd || at == lineEnd) {
            *error = "Content-Length is not a number: '" + buffer_.substr(at, std::min<size_t>(lineEnd - at, 40)) + "'";
            buffer_.erase(0, headerEnd + 4);
            return Got::Damaged;
        }
        // Checked before any of the body is awaited, so a false claim cannot make the buffer grow
        // without bound, nor the sum below overflow.
        if (length > kLargestFrameBody) {
            *error = "Content-Length " + std::to_string(length) + " is larger than a frame may be (" +
                     std::to_string(kLargestFrameBody) + " bytes): the frame is refused";
            // Only the header goes. Body bytes that follow are treated by later calls as noise
            // before the next header.
            buffer_.erase(0, headerEnd + 4);
            return Got::Damaged;
        }
        const size_t bodyStart = headerEnd + 4;
        // One read may bring part of a body or several frames, so the loop counts what is
        // buffered, not what was read.
        while (buffer_.size() < bodyStart + length) {
            if (!Fill()) {
                *error = "the stream ended " + std::to_string(bodyStart + length - buffer_.size()) +
                         " bytes short of the Content-Length " + std::to_string(length);
                buffer_.clear();
                return Got::Damaged;
            }
        }
        body->assign(buffer_, bodyStart, length);
        buffer_.erase(0, bodyStart + length);
        // A body that runs into the start of the next frame's header had a
        // length too long: the next frame is taken from that header on.
        const size_t next = body->find("Content-");
        if (next != std::string::npos) {
            buffer_.insert(0, *body, next, std::string::npos);
            *error = "the frame's Content-Length (" + std::to_string(length) +
                     ") runs past its body into the next frame: the frame is dropped";
            body->clear();
            return Got::Damaged;
        }
        return Got::Frame;
    }
}

bool WriteFrame(int fd, const std::string& body) {
    // The length counts bytes, not characters, as the reading side does.
    const std::string frame = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = write(fd, frame.data() + done, frame.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure too, or the loop might never end. Part of the frame may already
        // have been written by then.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace tessark
