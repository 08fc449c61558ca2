// inotify watches on the folders of the watched files.
#include "tools/tessark/FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tessark {

std::string WatchedPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return (error ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

namespace {

std::string FolderOf(const std::string& absolute) {
    return std::filesystem::path(absolute).parent_path().string();
}

}  // namespace

FileWatch::FileWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) error_ = errno;
}

FileWatch::~FileWatch() {
    if (fd_ >= 0) close(fd_);
}

bool FileWatch::Ready(std::string* reason) const {
    if (fd_ >= 0) return true;
    *reason = std::string("inotify: ") + std::strerror(error_);
    return false;
}

void FileWatch::WatchOnly(const std::vector<std::string>& paths) {
    if (fd_ < 0) return;
    files_.clear();
    std::set<std::string> folders;
    for (const std::string& path : paths) {
        const std::string absolute = WatchedPath(path);
        files_[absolute] = path;
        folders.insert(FolderOf(absolute));
    }
    // A folder watched before keeps its watch: changes already queued on it
    // are still taken.
    for (auto at = folders_.begin(); at != folders_.end();) {
        if (folders.erase(at->second) > 0) {
            ++at;
            continue;
        }
        inotify_rm_watch(fd_, at->first);
        at = folders_.erase(at);
    }
    for (const std::string& folder : folders) {
        const int wd = inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
        if (wd >= 0) folders_[wd] = folder;
    }
}

std::vector<std::string> FileWatch::TakeChanges(bool* overflowed) {
    if (overflowed) *overflowed = false;
    std::set<std::string> changed;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n <= 0) break;   // EAGAIN: nothing more now
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) && overflowed) *overflowed = true;
            const auto folder = folders_.find(event->wd);
            if (folder == folders_.end() || event->len == 0) continue;
            const std::string path = folder->second + "/" + event->name;
            if (const auto file = files_.find(path); file != files_.end()) changed.insert(file->second);
        }
    }
    return {changed.begin(), changed.end()};
}

}  // namespace tessark
