// The load limit's count (LoadBudget.h).

#include "scriptlib/services/LoadBudget.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "host/EngineInterface.h"
#include "host/OrvChannelGroup.h"
#include "plugin/ScriptGuards.h"

namespace {

struct CountedLoad {
    std::string poolName;
    int32_t poolNr;
    uint64_t bytes;
    bool seen;  // its group has stood in the engine
};

std::vector<CountedLoad> counted;

uint64_t LimitBytes() {
    const double mib = GetScriptGuardLimits().loadLimitMiB;
    if (!(mib > 0)) return 0;
    const double bytes = std::ceil(mib * 1048576.0);
    return bytes >= 1.8e19 ? UINT64_MAX : uint64_t(bytes);
}

Orv_ChannelGroup* GroupOf(EngineInterface* engine, const CountedLoad& load) {
    return load.poolNr != 0 ? engine->GetChannelGroupByName(load.poolName.c_str(), load.poolNr)
                            : engine->GetFirstChannelGroupByName(load.poolName.c_str());
}

// Whether `bytes` fit under `limit` beside the loads still counted.
bool GroupLoadFits(EngineInterface* engine, uint64_t bytes, uint64_t limit) noexcept {
    uint64_t held = 0;
    try {
        // A group that stood and is gone gives its bytes back; a queued one
        // counts until its group has come and gone.
        std::vector<CountedLoad> kept;
        for (CountedLoad& load : counted) {
            const bool stands = GroupOf(engine, load) != nullptr;
            if (load.seen && !stands) continue;
            load.seen = load.seen || stands;
            held += load.bytes;
            kept.push_back(std::move(load));
        }
        counted.swap(kept);
    } catch (...) {
        return false;
    }
    return held <= limit && bytes <= limit - held;
}

}  // namespace

bool GroupLoadFitsOrReport(EngineInterface* engine, uint64_t bytes, const char* shownPath) noexcept {
    const uint64_t limit = LimitBytes();
    if (limit == 0 || GroupLoadFits(engine, bytes, limit)) return true;
    char message[128];
    std::snprintf(message, sizeof message, "%s (%g MiB)", kLoadLimitReached, GetScriptGuardLimits().loadLimitMiB);
    try {
        engine->loadErrorMessage(message, shownPath);
    } catch (...) {
        // The refusal stands even when it cannot be reported.
    }
    return false;
}

void CountGroupLoad(const char* poolName, int32_t poolNr, uint64_t bytes, bool loaded) noexcept {
    if (LimitBytes() == 0 || !poolName) return;
    try {
        counted.push_back({poolName, poolNr, bytes, loaded});
    } catch (...) {
    }
}

uint64_t LoadFileSize(const char* path) noexcept {
    struct stat info {};
    if (!path || stat(path, &info) != 0 || info.st_size < 0) return 0;
    return uint64_t(info.st_size);
}
