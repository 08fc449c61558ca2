// Positions in what the tool shows of a script's errors. Lua names a
// script's lines after its chunk, the channel's name (`[string "main"]:3:`);
// editors and terminals jump to `file:line:`. This maps each chunk to the
// file where its lines stand (the script file, or the scene for a source)
// and rewrites the positions in a text. The channel's own texts stay as they
// are; only what the tool prints is rewritten.
#pragma once

#include <string>
#include <unordered_map>

namespace tessark {

struct ScriptOrigin {
    std::string file;    // as shown: relative to the current folder when under it
    int firstLine = 1;   // the file's line that is the script's line 1
};

class ScriptPositions {
public:
    // The script of the channel named `chunk` stands in `file` from line
    // `firstLine` on. A name given twice with different origins is left
    // ambiguous: only a caller that knows the channel rewrites it. A
    // script of no file (empty) keeps Lua's positions.
    void Add(const std::string& chunk, const std::string& file, int firstLine);

    // The text with each `[string "chunk"]:N` of a known chunk given as
    // `file:M`. `current` (when not null) is the origin of the chunk
    // `currentChunk`, taken before the table (one of no file keeps Lua's).
    std::string Rewrite(const std::string& text, const std::string* currentChunk = nullptr,
                        const ScriptOrigin* current = nullptr) const;

private:
    struct Entry {
        ScriptOrigin origin;
        bool ambiguous = false;
    };
    std::unordered_map<std::string, Entry> byChunkId_;   // keyed by Lua's `[string "..."]` text
};

// How Lua 5.1 shows a chunk named `name` in positions: `[string "name"]`,
// cut at the first line break or at Lua's limit with "...".
std::string ChunkId(const std::string& name);

// The path as shown: normalised, and relative to the current folder when
// it lies under it.
std::string ShownPath(const std::string& path);

}  // namespace tessark
