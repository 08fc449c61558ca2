// Rewriting Lua's chunk positions into file positions.
#include "tools/tessark/ScriptPositions.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>

namespace tessark {

namespace {

// Lua 5.1's LUA_IDSIZE less what `[string "..."]` around the name takes.
constexpr size_t kChunkNameRoom = 60 - sizeof(" [string \"...\"] ");

// The line of the file that the script's line written in text[from, to)
// is, given the file's line of the script's line 1; false when either
// does not fit.
bool LineInFile(const std::string& text, size_t from, size_t to, int firstLine, long long* line) {
    long long scriptLine = 0;
    const auto [end, error] = std::from_chars(text.data() + from, text.data() + to, scriptLine);
    if (error != std::errc() || end != text.data() + to) return false;
    return !__builtin_add_overflow(scriptLine, static_cast<long long>(firstLine) - 1, line);
}

}  // namespace

std::string ChunkId(const std::string& name) {
    size_t length = std::strcspn(name.c_str(), "\n\r");
    if (length > kChunkNameRoom) length = kChunkNameRoom;
    if (length < name.size()) return "[string \"" + name.substr(0, length) + "...\"]";
    return "[string \"" + name + "\"]";
}

std::string ShownPath(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path shown = fs::path(path).lexically_normal();
    if (shown.is_absolute()) {
        std::error_code error;
        const fs::path here = fs::current_path(error);
        if (!error) {
            const fs::path relative = shown.lexically_relative(here);
            if (!relative.empty() && *relative.begin() != "..") shown = relative;
        }
    }
    return shown.string();
}

void ScriptPositions::Add(const std::string& chunk, const std::string& file, int firstLine) {
    // A name that Lua shows with '=' or '@' is not a string chunk.
    if (!chunk.empty() && (chunk[0] == '=' || chunk[0] == '@')) return;
    // A script of no file keeps Lua's positions.
    if (file.empty()) return;
    const ScriptOrigin origin{ShownPath(file), firstLine};
    auto [at, added] = byChunkId_.try_emplace(ChunkId(chunk), Entry{origin, false});
    if (!added && (at->second.origin.file != origin.file || at->second.origin.firstLine != origin.firstLine))
        at->second.ambiguous = true;
}

std::string ScriptPositions::Rewrite(const std::string& text, const std::string* currentChunk,
                                     const ScriptOrigin* current) const {
    static const std::string opening = "[string \"";
    const std::string currentId = currentChunk ? ChunkId(*currentChunk) : std::string();
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t start = text.find(opening, from);
        if (start == std::string::npos) break;
        const size_t close = text.find("\"]", start + opening.size());
        if (close == std::string::npos) break;
        const size_t afterId = close + 2;
        size_t digits = afterId + 1;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
        const bool hasLine = afterId < text.size() && text[afterId] == ':' && digits > afterId + 1;
        const std::string id = text.substr(start, afterId - start);
        const ScriptOrigin* origin = nullptr;
        if (current && id == currentId) {
            if (!current->file.empty()) origin = current;
        } else if (auto found = byChunkId_.find(id); found != byChunkId_.end() && !found->second.ambiguous) {
            origin = &found->second.origin;
        }
        // A line that does not fit (an error text can say anything) is
        // left as the text gives it.
        long long line = 0;
        const bool lineFits = hasLine && LineInFile(text, afterId + 1, digits, origin ? origin->firstLine : 1, &line);
        if (!origin || !lineFits) {
            out.append(text, from, afterId - from);
            from = afterId;
            continue;
        }
        out.append(text, from, start - from);
        out += origin->file + ":" + std::to_string(line);
        from = digits;
    }
    out.append(text, from, std::string::npos);
    return out;
}

}  // namespace tessark
