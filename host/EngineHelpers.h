// Small engine helpers that channels use: SmartChannel, channelInternal and
// FilePathFind.
#pragma once

#include <string>

#include "OrvChannel.h"

// Holds a channel for the length of one use. GetChannel gives the channel
// while it is still alive in the engine, else none.
//
// Cost: SetChannel(Orv_Channel*) asks the engine's register of live
// channels whether the address is a live channel's (a lock and a look-up,
// once). SetChannel(ChannelHandle) and GetChannel take no lock and do no
// look-up: they compare the handle's serial with its slot's. A caller on
// the frame thread that has a channel it knows to be alive (one just taken
// from its group by position) passes channel->GetChannelHandle().
class SmartChannel {
public:
    SmartChannel();
    ~SmartChannel();
    SmartChannel(const SmartChannel&) = delete;
    SmartChannel& operator=(const SmartChannel&) = delete;

    // False (and none held) when the channel is none or no longer alive.
    bool SetChannel(Orv_Channel* channel);
    // The same for the channel a handle names: false (and none held) when
    // that channel has gone, or the handle names none.
    bool SetChannel(ChannelHandle handle);
    Orv_Channel* GetChannel() const;

private:
    ChannelHandle handle_;
};

// The engine's helper for channel internals.
class ChannelInternal {
public:
    // The internal child of `channel` at the link index, or none.
    Orv_Channel* GetInternalChild(Orv_Channel* channel, int index);
    // Asks a link channel (interface type 3) for the public channel number
    // its GetChild resolves to. Does nothing for none.
    void SetRequestedPublicChannelNr(Orv_Channel* child, int nr);
};
extern ChannelInternal channelInternal;

// Resolves a path against the file it was found in: a relative path is
// taken relative to the folder of the source path; an absolute path stays.
class FilePathFind {
public:
    FilePathFind();
    ~FilePathFind();
    FilePathFind(const FilePathFind&) = delete;
    FilePathFind& operator=(const FilePathFind&) = delete;

    void SetSourcePath(const char* path);
    // The path to use; zero-terminated, owned by the finder, valid until the
    // next call or the finder's destruction.
    const char* GetCorrectFilePath(const char* path);

private:
    std::string source_;
    std::string result_;
};
