// Reading regular files only, and bounded (RegularFile.h).
#include "engine/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace engine_internal {

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        size_ = other.size_;
        position_ = other.position_;
        other.fd_ = -1;
        other.size_ = 0;
        other.position_ = 0;
    }
    return *this;
}

bool RegularFile::Open(const char* path, uint64_t limit) {
    Close();
    if (!path || !*path) return false;
    // Non-blocking, so that a FIFO without a writer does not hold the caller;
    // it is refused below like any file that is not regular.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
        uint64_t(status.st_size) > limit) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    size_ = uint64_t(status.st_size);
    position_ = 0;
    return true;
}

int64_t RegularFile::Read(void* into, size_t count) {
    if (fd_ < 0) return -1;
    const uint64_t left = size_ - position_;
    if (count > left) count = size_t(left);
    if (count == 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, into, count);
        if (n >= 0) {
            position_ += uint64_t(n);
            return n;
        }
        if (errno != EINTR) return -1;
    }
}

void RegularFile::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = 0;
    position_ = 0;
}

bool ReadRegularFile(const char* path, FileBytes& out, uint64_t limit) noexcept {
    out = FileBytes{};
    RegularFile file;
    if (!file.Open(path, limit)) return false;
    FileBytes bytes;
    if (file.Size() == 0) return true;  // an empty file: no memory, no bytes
    try {
        bytes.data = std::make_unique_for_overwrite<uint8_t[]>(size_t(file.Size()));
    } catch (const std::bad_alloc&) {
        return false;
    }
    while (bytes.size < file.Size()) {
        const int64_t n = file.Read(bytes.data.get() + bytes.size, size_t(file.Size()) - bytes.size);
        if (n < 0) return false;
        if (n == 0) break;  // shrunk since it was opened
        bytes.size += size_t(n);
    }
    out = std::move(bytes);
    return true;
}

}  // namespace engine_internal
