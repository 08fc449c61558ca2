// The fault switch of the stand-in engine (FaultInjection.h).
#include "engine/FaultInjection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace engine_faults {

namespace {

constexpr int kPoints = static_cast<int>(Point::Count);

constexpr const char* kNames[kPoints] = {
    "CreateChannelOfType", "GetUniqueChannelOfType", "CreateChannelGroup",
    "GetChannelGroupByIndex", "GetChannelGroupByName", "LoadChannelGroupFromFile", "LoadFile",
    "GetTableAt", "GetColumnAt", "GetCell",
};

// Per point: the call from which it fails (0: never) and the calls so far.
// Counted with relaxed atomics: the stand-in engine runs on one thread, but
// a host's own threads must not make the counts undefined.
std::atomic<long> failFrom[kPoints];
std::atomic<long> calls[kPoints];

void UpdateArmed() {
    bool any = false;
    for (int i = 0; i < kPoints; ++i) any = any || failFrom[i].load(std::memory_order_relaxed) > 0;
    detail::anyArmed.store(any, std::memory_order_relaxed);
}

// Arms the points of TESSARK_ENGINE_FAULTS when the library is loaded.
[[maybe_unused]] const bool armedFromEnvironment = [] {
    const char* text = std::getenv("TESSARK_ENGINE_FAULTS");
    if (!text || !*text) return false;
    if (ArmFromText(text)) return true;
    std::fprintf(stderr, "TESSARK_ENGINE_FAULTS: cannot read \"%s\" (<point>:<n>, comma-separated)\n", text);
    return false;
}();

}  // namespace

namespace detail {
std::atomic<bool> anyArmed{false};

bool CountAndTest(Point point) {
    const int i = static_cast<int>(point);
    if (i < 0 || i >= kPoints) return false;
    const long call = calls[i].fetch_add(1, std::memory_order_relaxed) + 1;
    const long from = failFrom[i].load(std::memory_order_relaxed);
    return from > 0 && call >= from;
}
}  // namespace detail

const char* PointName(Point point) {
    const int i = static_cast<int>(point);
    return i >= 0 && i < kPoints ? kNames[i] : nullptr;
}

void FailFrom(Point point, long n) {
    const int i = static_cast<int>(point);
    if (i < 0 || i >= kPoints) return;
    calls[i].store(0, std::memory_order_relaxed);
    failFrom[i].store(n > 0 ? n : 0, std::memory_order_relaxed);
    UpdateArmed();
}

void Reset() {
    for (int i = 0; i < kPoints; ++i) {
        failFrom[i].store(0, std::memory_order_relaxed);
        calls[i].store(0, std::memory_order_relaxed);
    }
    UpdateArmed();
}

long CallCount(Point point) {
    const int i = static_cast<int>(point);
    return i >= 0 && i < kPoints ? calls[i].load(std::memory_order_relaxed) : 0;
}

bool ArmFromText(const char* text) {
    if (!text) return false;
    struct Entry {
        int point;
        long n;
    };
    Entry entries[kPoints * 4];
    int count = 0;
    const std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        const size_t comma = std::min(all.find(',', start), all.size());
        const std::string entry = all.substr(start, comma - start);
        start = comma + 1;
        if (entry.empty()) continue;
        const size_t colon = entry.find(':');
        if (colon == std::string::npos) return false;
        const std::string name = entry.substr(0, colon);
        const std::string number = entry.substr(colon + 1);
        char* end = nullptr;
        const long n = std::strtol(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || n < 1) return false;
        int point = -1;
        for (int i = 0; i < kPoints; ++i)
            if (name == kNames[i]) point = i;
        if (point < 0 || count == int(sizeof entries / sizeof entries[0])) return false;
        entries[count++] = Entry{point, n};
    }
    for (int i = 0; i < count; ++i) FailFrom(static_cast<Point>(entries[i].point), entries[i].n);
    return count > 0;
}

}  // namespace engine_faults
