// Fault injection: makes chosen engine operations give none (or false) from
// their Nth call on, as an engine that has run out of groups, channels or
// memory would. Tests arm it with FailFrom; a host can arm it for a whole
// run with the environment variable TESSARK_ENGINE_FAULTS, read when the
// engine library is loaded: a comma-separated list of <point>:<n>, for
// instance "CreateChannelGroup:3,GetCell:1".
//
// Each point is checked by one line at the top of its operation. While no
// point is armed the check is one relaxed load.
#pragma once

#include <atomic>

namespace engine_faults {

enum class Point : int {
    CreateChannelOfType,
    GetUniqueChannelOfType,
    CreateChannelGroup,
    GetChannelGroupByIndex,
    GetChannelGroupByName,  // both look-ups by pool name
    LoadChannelGroupFromFile,
    LoadFile,       // OrvFileLoader::LoadFile
    GetTableAt,     // the array-table channel's tables
    GetColumnAt,    // a table's columns
    GetCell,        // a column's cells
    Count
};

// The point's name as written above ("LoadFile"), or none for Count.
const char* PointName(Point point);

// From the nth call of the point on, counted from now (1: the next call),
// the operation fails. n <= 0 disarms the point.
void FailFrom(Point point, long n);
// Disarms every point and clears every count.
void Reset();
// Calls of the point since it was last armed or reset (failed ones included).
long CallCount(Point point);
// Reads a list as TESSARK_ENGINE_FAULTS takes it and arms its points; false
// (nothing armed) when an entry does not read.
bool ArmFromText(const char* text);

namespace detail {
extern std::atomic<bool> anyArmed;
bool CountAndTest(Point point);
}  // namespace detail

// Counts the call; true when the operation must fail.
inline bool Fails(Point point) {
    return detail::anyArmed.load(std::memory_order_relaxed) && detail::CountAndTest(point);
}

}  // namespace engine_faults
