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

bool ReadRegularFile(const char* path, std::vector<uint8_t>& out, uint64_t limit) noexcept {
    out.clear();
    RegularFile file;
    if (!file.Open(path, limit)) return false;
    try {
        out.resize(size_t(file.Size()));
    } catch (const std::bad_alloc&) {
        out = std::vector<uint8_t>();
        return false;
    }
    size_t got = 0;
    while (got < out.size()) {
        const int64_t n = file.Read(out.data() + got, out.size() - got);
        if (n < 0) {
            out = std::vector<uint8_t>();
            return false;
        }
        if (n == 0) break;  // shrunk since it was opened
        got += size_t(n);
    }
    out.resize(got);
    return true;
}

}  // namespace engine_internal
