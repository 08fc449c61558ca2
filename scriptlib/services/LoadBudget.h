// The bytes that scripts' group loads (k.LoadChannelGroup,
// k.LoadChannelGroupDQ) have brought into the engine, against the guards'
// load limit (ScriptGuardLimits::loadLimitMiB; 0: none). A group counts
// with the size of its file from its load until it is gone from the engine;
// a queued load counts from the moment it is queued. On the host's thread;
// no Lua calls.
#pragma once

#include <cstddef>
#include <cstdint>

class EngineInterface;

// What a script's load shows when the limit refuses it, as "<this> (<limit>
// MiB)".
inline constexpr const char* kLoadLimitReached = "Channel group failed to load: load limit reached";

// Whether a group file of `bytes` fits under the limit now; the groups
// counted before that are gone from the engine give their bytes back first.
// True without a limit. When it does not fit, the engine's load error says
// "<kLoadLimitReached> (<limit> MiB)" for `shownPath`.
bool GroupLoadFitsOrReport(EngineInterface* engine, uint64_t bytes, const char* shownPath) noexcept;

// Counts a group that a script loaded or queued, under its pool name and
// number (0: any number of the name), with `loaded` when it stands already.
// Nothing without a limit.
void CountGroupLoad(const char* poolName, int32_t poolNr, uint64_t bytes, bool loaded) noexcept;

// The size of the file at `path`, 0 when it cannot be asked.
uint64_t LoadFileSize(const char* path) noexcept;
