// Resolving a path that a script gives against the file of the calling
// script channel's group.
#pragma once

#include <cstddef>
#include <cstdint>

class FilePathFind;
class Orv_Channel;

// Both the given and the resolved path pass through a buffer of this size
// (terminating zero included). A longer path is refused, never cut: a cut
// path could name another file.
inline constexpr size_t kScriptPathBufferSize = 300;

// The largest file a load takes: the host's loaders count bytes in a signed
// 32-bit integer.
inline constexpr uint64_t kLargestLoadableFile = INT32_MAX;

struct ScriptPathBuffers {
    char given[kScriptPathBufferSize];
    char resolved[kScriptPathBufferSize];
    // The path to name in a message: the resolved one where it is known (in
    // `resolved` or the finder's own text), else the given one. Valid while
    // the finder and the given text are.
    const char* named;
};

enum class ScriptPathResult {
    // out.resolved holds the path to load.
    Usable,
    // No owner, no path, or an owner in no group (no file to resolve
    // against): nothing to load and nothing to say.
    NothingToResolve,
    // A path that does not fit its buffer, or one that names something a
    // load cannot take (not a regular file, or a file larger than
    // kLargestLoadableFile): the load fails as for a file that cannot be
    // read, without reading anything.
    Refused,
};

// What the host's loaders show for a file they cannot load; the library
// shows the same for a path it refuses.
inline constexpr const char* kGroupLoadFailed = "Channel group failed to load";
inline constexpr const char* kTextureLoadFailed = "Texture failed to load";
inline constexpr const char* kBufferLoadFailed = "Buffer failed to load";

// Sets the finder's source path to the file of the owner's group and writes
// the path to use into out.resolved. A path that names nothing is Usable:
// the host's read then fails as it does for any missing file. No Lua calls:
// safe to use from the plain C++ helpers that own the finder.
ScriptPathResult ResolveScriptPath(FilePathFind& finder, Orv_Channel* owner, const char* givenPath,
                                   ScriptPathBuffers& out);
