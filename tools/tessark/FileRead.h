// Reading whole files for the command-line host. Every read is of a regular
// file (or standard input) and bounded, so a device, a FIFO or a huge file
// gives a clear reason instead of a hang or an exhausted memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tessark {

// What a scene, a script and a saved file may hold.
inline constexpr size_t kMaxTextFileBytes = size_t(64) << 20;
inline constexpr size_t kMaxDataFileBytes = size_t(1) << 30;

// The whole file, or none with the reason ("No such file or directory",
// "Is a directory", "not a regular file", "larger than 64 MiB").
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* reason,
                                         size_t limit = kMaxTextFileBytes);
// Standard input up to its end, bounded alike.
std::optional<std::string> ReadStandardInput(std::string* reason, size_t limit = kMaxTextFileBytes);
// Whether the file can be opened and is a regular file within the limit,
// without reading it; false with the reason.
bool CheckReadableFile(const std::string& path, std::string* reason, size_t limit = kMaxDataFileBytes);

// "64 MiB", "1 GiB": the limit as a message shows it.
std::string SizeText(size_t bytes);

}  // namespace tessark
