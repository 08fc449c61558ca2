// A temporary folder for one test, and small file helpers.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

// A folder made for one test (mkdtemp) and removed with its content afterwards.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/tessark-test-XXXXXX";
        if (const char* made = mkdtemp(pattern)) path_ = made;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // Makes a subfolder (and those above it) and gives its path.
    std::string Folder(const std::string& name) const {
        std::error_code ignored;
        std::filesystem::create_directories(File(name), ignored);
        return File(name);
    }

private:
    std::string path_;
};

// Bytes that differ from position to position, so a shifted or cut copy shows.
inline std::vector<uint8_t> PatternBytes(size_t count, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(seed + i * 7 + (i >> 8));
    return bytes;
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

}  // namespace test_support
