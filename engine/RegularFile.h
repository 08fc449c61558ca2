// Every file the engine reads goes through RegularFile: only a regular file
// is read (a folder, a device such as /dev/zero, a FIFO or a socket is
// refused without a byte read, and opening never waits for a FIFO's
// writer), and only up to the size it had when it was opened, at most
// kLargestReadableFile bytes, so that every size fits the host's 32-bit
// sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>

namespace engine_internal {

inline constexpr uint64_t kLargestReadableFile = uint64_t(std::numeric_limits<int32_t>::max());

class RegularFile {
public:
    RegularFile() = default;
    ~RegularFile() { Close(); }
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    // A moved file keeps its read position (queued loads move with their queue).
    RegularFile(RegularFile&& other) noexcept { *this = std::move(other); }
    RegularFile& operator=(RegularFile&& other) noexcept;

    // Opens the file for reading. False, with nothing open, when the path is
    // none or empty, cannot be opened, is no regular file, or is larger than
    // `limit` bytes.
    bool Open(const char* path, uint64_t limit = kLargestReadableFile);
    bool IsOpen() const { return fd_ >= 0; }
    // The size the file had when it was opened: no read goes past it.
    uint64_t Size() const { return size_; }
    // Reads up to `count` bytes at the read position, never past Size():
    // gives how many were read (0 at the end), or -1 on a read error.
    int64_t Read(void* into, size_t count);
    void Close();

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// A file's bytes, in memory that is not cleared first (the read fills it).
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

// Reads a whole regular file (see RegularFile) into `out`; a file that has
// shrunk since it was opened gives what it still holds. False, with `out`
// empty, when the file is refused, cannot be read or memory runs out.
bool ReadRegularFile(const char* path, FileBytes& out, uint64_t limit = kLargestReadableFile) noexcept;

}  // namespace engine_internal
