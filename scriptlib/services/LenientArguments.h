// How the loading functions of the `k` table read their arguments: they do
// nothing on a missing argument instead of raising an error. Only a channel
// argument raises, the standard error, when it is not a channel object.
#pragma once

#include <cstdint>

#include "scriptlib/core/Binding.h"

// A string, or a number in its text form (converted in place); none for any
// other value or a missing argument (pushes 0).
inline const char* LenientText(lua_State* L, int arg) { return lua_tolstring(L, arg, nullptr); }

// Optional numbers are read with OptInt32 (Binding.h).

// The arguments of a group load: (path, poolName [, poolNr [, entryName]]).
struct GroupLoadArguments {
    const char* path;
    const char* poolName;
    int32_t poolNr;         // 0 when not a number
    const char* entryName;  // read only for a queued load
    bool Complete() const { return path && poolName; }
};

// Reads them in their order, the entry name only when `withEntryName`
// (pushes 0).
inline GroupLoadArguments ReadGroupLoadArguments(lua_State* L, bool withEntryName) {
    GroupLoadArguments args{};
    args.path = LenientText(L, 1);
    args.poolName = LenientText(L, 2);
    args.poolNr = OptInt32(L, 3, 0);
    args.entryName = withEntryName ? LenientText(L, 4) : nullptr;
    return args;
}

// The arguments of a file load into a channel: (path, channel [, text]).
struct FileLoadArguments {
    const char* path;
    Orv_Channel* channel;  // none for a channel object whose channel is gone
    const char* text;      // read only when asked for: a queue entry name, or accepted and unused
    bool Complete() const { return path && channel; }
};

// Reads them in their order, the third only when `withText`. Raises the
// standard argument error for a second argument that is not a channel
// object (pushes 0).
inline FileLoadArguments ReadFileLoadArguments(lua_State* L, bool withText) {
    FileLoadArguments args{};
    args.path = LenientText(L, 1);
    args.channel = ResolveChannel(L, 2);
    args.text = withText ? LenientText(L, 3) : nullptr;
    return args;
}
