// Bounded reads of regular files.
#include "tools/tessark/FileRead.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessark {

namespace {

// Closes the descriptor when the read ends, whichever way.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

std::string TooLarge(size_t limit) { return "larger than " + SizeText(limit); }

// Opens without blocking (a FIFO with no writer would wait for ever) and
// checks that a regular file of at most `limit` bytes is there; the
// descriptor or -1 with the reason.
int OpenRegular(const std::string& path, size_t limit, std::string* reason, off_t* size) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        *reason = std::strerror(errno);
        close(fd);
        return -1;
    }
    if (S_ISDIR(info.st_mode)) {
        *reason = std::strerror(EISDIR);
        close(fd);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = "not a regular file";
        close(fd);
        return -1;
    }
    if (info.st_size < 0 || uint64_t(info.st_size) > limit) {
        *reason = TooLarge(limit);
        close(fd);
        return -1;
    }
    *size = info.st_size;
    return fd;
}

// Reads to the end; a file that grows past the limit while it is read is
// refused too.
std::optional<std::string> ReadAll(int fd, size_t expected, size_t limit, std::string* reason) {
    std::string bytes;
    bytes.reserve(expected);
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                // Standard input that is a non-blocking pipe: wait for data.
                fd_set set;
                FD_ZERO(&set);
                FD_SET(fd, &set);
                select(fd + 1, &set, nullptr, nullptr, nullptr);
                continue;
            }
            *reason = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) return bytes;
        if (bytes.size() + size_t(n) > limit) {
            *reason = TooLarge(limit);
            return std::nullopt;
        }
        bytes.append(chunk, size_t(n));
    }
}

}  // namespace

std::string SizeText(size_t bytes) {
    if (bytes >= (size_t(1) << 30) && bytes % (size_t(1) << 30) == 0) return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (size_t(1) << 20) && bytes % (size_t(1) << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::string* reason, size_t limit) {
    off_t size = 0;
    FileDescriptor fd(OpenRegular(path, limit, reason, &size));
    if (fd.Get() < 0) return std::nullopt;
    return ReadAll(fd.Get(), size_t(size), limit, reason);
}

std::optional<std::string> ReadStandardInput(std::string* reason, size_t limit) {
    return ReadAll(STDIN_FILENO, 0, limit, reason);
}

bool CheckReadableFile(const std::string& path, std::string* reason, size_t limit) {
    off_t size = 0;
    FileDescriptor fd(OpenRegular(path, limit, reason, &size));
    return fd.Get() >= 0;
}

}  // namespace tessark
