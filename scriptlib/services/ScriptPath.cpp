// Resolving script paths against the group file of the script channel.

#include "scriptlib/services/ScriptPath.h"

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

}  // namespace

bool ResolveScriptPath(FilePathFind& finder, Orv_Channel* owner, const char* givenPath, ScriptPathBuffers& out) {
    out.given[0] = '\0';
    out.resolved[0] = '\0';
    if (!owner || !givenPath) return false;
    Orv_ChannelGroup* group = owner->GetChannelGroup();
    // Without a group there is no file to resolve against.
    if (!group) return false;
    if (!CopyWhole(out.given, givenPath)) return false;
    finder.SetSourcePath(group->GetChannelGroupFileName());
    const char* resolved = finder.GetCorrectFilePath(out.given);
    if (!resolved || !CopyWhole(out.resolved, resolved)) {
        out.resolved[0] = '\0';
        return false;
    }
    return true;
}
