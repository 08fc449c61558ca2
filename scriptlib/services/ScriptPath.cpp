// Resolving script paths against the group file of the script channel.

#include "scriptlib/services/ScriptPath.h"

#include <sys/stat.h>

#include <cstring>

#include "host/EngineHelpers.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"

namespace {

// Copies a zero-terminated text into a fixed buffer. False, and nothing
// copied, when it does not fit with its terminator.
bool CopyWhole(char (&buffer)[kScriptPathBufferSize], const char* text) {
    size_t length = strnlen(text, kScriptPathBufferSize);
    if (length >= kScriptPathBufferSize) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

// True when the path names something a load must not read: a device, a
// folder, a pipe, or a file too large to load. Asked before any read, so a
// device without end is never read at all. A path that names nothing is not
// refused here.
bool NamesUnloadable(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0) return false;
    return !S_ISREG(info.st_mode) || info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kLargestLoadableFile;
}

}  // namespace

ScriptPathResult ResolveScriptPath(FilePathFind& finder, Orv_Channel* owner, const char* givenPath,
                                   ScriptPathBuffers& out) {
    out.given[0] = '\0';
    out.resolved[0] = '\0';
    out.named = givenPath;
    if (!owner || !givenPath) return ScriptPathResult::NothingToResolve;
    Orv_ChannelGroup* group = owner->GetChannelGroup();
    // Without a group there is no file to resolve against.
    if (!group) return ScriptPathResult::NothingToResolve;
    if (!CopyWhole(out.given, givenPath)) return ScriptPathResult::Refused;
    finder.SetSourcePath(group->GetChannelGroupFileName());
    const char* resolved = finder.GetCorrectFilePath(out.given);
    if (!resolved) return ScriptPathResult::Refused;
    out.named = resolved;
    if (!CopyWhole(out.resolved, resolved)) {
        out.resolved[0] = '\0';
        return ScriptPathResult::Refused;
    }
    out.named = out.resolved;
    if (NamesUnloadable(out.resolved)) return ScriptPathResult::Refused;
    return ScriptPathResult::Usable;
}
