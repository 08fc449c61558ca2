// A channel group: the channels of one loaded group file, named by a pool
// name and a pool number. The engine owns every registered group; a group
// made with the public constructor is unregistered (the context of a
// LoadChannel) and belongs to whoever made it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ChannelRecords.h"
#include "OrvString.h"

class Orv_Channel;
class Orv_Engine;
class EngineInterface;
class OrvFileSaver;
class OrvFileLoader;

class Orv_ChannelGroup {
public:
    Orv_ChannelGroup();
    ~Orv_ChannelGroup();
    Orv_ChannelGroup(const Orv_ChannelGroup&) = delete;
    Orv_ChannelGroup& operator=(const Orv_ChannelGroup&) = delete;

    // Index of the group in its engine; -1 for an unregistered group.
    int GetGroupIndex() const { return groupIndex_; }
    int GetChannelCount() const { return static_cast<int>(channels_.size()); }
    // The channel at a position, or none (an empty position or out of range).
    Orv_Channel* GetChannel(int index) const;
    // The public channel the record asks for, or none.
    Orv_Channel* GetPublicChannel(PublicCallInfo& info);
    // Pool name, or none.
    const char* GetPoolName() const { return poolName_.GetString(); }
    int GetPoolNr() const { return poolNr_; }
    // Brings the list of public channels up to date.
    void CheckPublicChannels();
    // The file the group was loaded from or saved to; "" when none.
    const char* GetChannelGroupFileName() const;

    // Reads a channel group file and makes its channels in this group.
    // False when the file cannot be read or is not a channel group file; the
    // group then holds no channels.
    bool LoadChannelGroupFromFile(const char* path, bool flag);
    // Writes the group's channels to a channel group file.
    bool SaveChannelGroupToFile(const char* path);
    // The same, into and from memory.
    bool SaveChannelGroup(OrvFileSaver& saver);
    bool LoadChannelGroup(OrvFileLoader& loader);

    // Engine side.
    // Adds a channel the group then owns; gives its index.
    int AddChannel(std::unique_ptr<Orv_Channel> channel);
    // Puts a channel into an empty position (or at the end when `index` is
    // the count), so it takes the place of a deleted one. Gives the index,
    // or -1 when the position is taken or out of range.
    int PlaceChannel(int index, std::unique_ptr<Orv_Channel> channel);
    // Destroys the channel at a position, leaving the position empty.
    void DeleteChannel(int index);
    // The group's public channels (interface type 1), in position order, as
    // CheckPublicChannels last found them.
    const std::vector<Orv_Channel*>& GetPublicChannels() const { return publicChannels_; }
    // Looks up a channel by name (ASCII case-insensitive): the first in
    // position order; none if none.
    Orv_Channel* FindChannelByName(const char* name) const;
    // The first public channel of that name (ASCII case-insensitive) in
    // position order, among those CheckPublicChannels last found that are
    // still public; none if none. GetPublicChannel asks this with the
    // record's channel name.
    Orv_Channel* FindPublicChannelByName(const char* name) const;
    // A registered group's engine finds it under its new name and number.
    void SetPoolName(const char* name);
    void SetPoolNr(int nr);
    void SetGroupIndex(int index) { groupIndex_ = index; }
    void SetChannelGroupFileName(const char* path) { fileName_.SetString(path); }

private:
    friend class Orv_Channel;
    friend class Orv_Engine;
    // Called by a channel of the group around a change of its name or
    // interface type, so that the name indexes follow it.
    void ChannelChanging(const Orv_Channel* channel);
    void ChannelChanged(const Orv_Channel* channel);
    void BuildIndexes() const;
    void IndexPosition(size_t position) const;
    void UnindexPosition(size_t position) const;

    // The channels by name, and the public ones by name (engine side),
    // built at the first look-up by name; until then a channel's change
    // has nothing to tell the group.
    struct Indexes;
    std::unique_ptr<Indexes> indexes_;
    mutable bool indexesBuilt_ = false;
    // The engine the group is registered in; none when unregistered.
    Orv_Engine* registry_ = nullptr;
    int groupIndex_ = -1;
    int poolNr_ = 0;
    Orv_String poolName_;
    Orv_String fileName_;
    std::vector<std::unique_ptr<Orv_Channel>> channels_;
    std::vector<Orv_Channel*> publicChannels_;
};
