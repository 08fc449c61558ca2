// Resolving a path that a script gives against the file of the calling
// script channel's group.
#pragma once

#include <cstddef>

class FilePathFind;
class Orv_Channel;

// Both the given and the resolved path pass through a buffer of this size
// (terminating zero included). A longer path is refused, never cut: a cut
// path could name another file.
inline constexpr size_t kScriptPathBufferSize = 300;

struct ScriptPathBuffers {
    char given[kScriptPathBufferSize];
    char resolved[kScriptPathBufferSize];
};

// Sets the finder's source path to the file of the owner's group and writes
// the path to use into out.resolved. False (nothing to load) when the owner
// is in no group, or when the given or the resolved path does not fit its
// buffer. No Lua calls: safe to use from the plain C++ helpers that own the
// finder.
bool ResolveScriptPath(FilePathFind& finder, Orv_Channel* owner, const char* givenPath, ScriptPathBuffers& out);
