// Watches files for changes with inotify, for `tessark run --watch`.
// Editors save in place or write a new file and rename it over the old one,
// so the folders are watched, and a file counts as changed when a write to
// it is closed or a file is moved to its name.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessark {

// A path as the watch compares it: absolute and normalised.
std::string WatchedPath(const std::string& path);

class FileWatch {
public:
    FileWatch();
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // False with the reason when inotify is not available.
    bool Ready(std::string* reason) const;
    // The descriptor to wait on (poll): readable when a change came.
    int Descriptor() const { return fd_; }

    // Watches these files from now on (and no others).
    void WatchOnly(const std::vector<std::string>& paths);
    // The watched files that changed since the last call, as given to
    // WatchOnly; never blocks. `overflowed` tells whether inotify's queue
    // ran over since the last call, so that changes may have been lost.
    std::vector<std::string> TakeChanges(bool* overflowed = nullptr);

private:
    int fd_ = -1;
    int error_ = 0;
    std::map<int, std::string> folders_;          // watch descriptor -> folder (absolute)
    std::map<std::string, std::string> files_;    // absolute path -> as given
};

}  // namespace tessark
