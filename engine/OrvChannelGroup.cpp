// Orv_ChannelGroup: the channels of one group by position, its public
// channels, and channel group files.
//
// A channel group file is a sequence of blocks:
//   "CGRP"  4 bytes: the format version (1), little-endian
//   "CHNL"  one per position, in position order; nested:
//             "TYPE"  16 bytes: the channel's type GUID (absent: an empty position)
//             "DATA"  the channel's own SaveChannel data
//             "LINK"  one signed 32-bit position per child link: the position
//                     of the linked channel in the same group, or -1
// The whole structure is checked before any channel is made, so a damaged
// file makes nothing; a channel of an unknown type leaves its position empty.
#include "host/OrvChannelGroup.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/AsciiCase.h"
#include "engine/ByteBlock.h"
#include "engine/Engine.h"
#include "engine/EngineInternal.h"
#include "engine/FaultInjection.h"
#include "engine/TaggedBlocks.h"
#include "host/OrvChannel.h"
#include "host/OrvFile.h"

namespace {

constexpr const char* kHeaderTag = "CGRP";
constexpr const char* kChannelTag = "CHNL";
constexpr const char* kTypeTag = "TYPE";
constexpr const char* kDataTag = "DATA";
constexpr const char* kLinkTag = "LINK";
constexpr uint32_t kVersion = 1;

using engine_blocks::Block;
constexpr uint32_t kHeaderWord = engine_blocks::TagWord(kHeaderTag);
constexpr uint32_t kChannelWord = engine_blocks::TagWord(kChannelTag);
constexpr uint32_t kTypeWord = engine_blocks::TagWord(kTypeTag);
constexpr uint32_t kDataWord = engine_blocks::TagWord(kDataTag);
constexpr uint32_t kLinkWord = engine_blocks::TagWord(kLinkTag);

struct Bytes {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
};

// One "CHNL" block, checked; its data and links stay in the file's bytes.
struct SavedChannel {
    bool hasType = false;
    GUID type{};
    Bytes data;
    Bytes links;  // a whole number of signed 32-bit positions
};

// The layout SaveChannelGroup writes for a channel: "TYPE" of 16 bytes,
// "DATA", "LINK" of whole positions, and nothing after. False, with nothing
// read, for any other.
bool ReadWrittenOrder(const uint8_t* data, uint64_t size, SavedChannel& out) {
    Block type, own, links;
    if (!engine_blocks::BlockAt(data, 0, size, type) || type.tag != kTypeWord || type.size != sizeof(GUID) ||
        !engine_blocks::BlockAt(data, type.End(), size, own) || own.tag != kDataWord ||
        !engine_blocks::BlockAt(data, own.End(), size, links) || links.tag != kLinkWord || links.End() != size ||
        links.size % sizeof(int32_t) != 0)
        return false;
    out.hasType = true;
    std::memcpy(&out.type, data + type.begin, sizeof(GUID));
    out.data = Bytes{data + own.begin, own.size};
    out.links = Bytes{data + links.begin, links.size};
    return true;
}

// Checks a "CHNL" block's bytes: a sequence of whole blocks, of which the
// first of each tag counts (a "TYPE" of 16 bytes, a "LINK" of whole
// positions). One walk both checks and reads; the layout the engine writes
// is read without one.
bool ReadSavedChannel(const uint8_t* data, uint64_t size, SavedChannel& out) {
    if (ReadWrittenOrder(data, size, out)) return true;
    bool typeSeen = false, dataSeen = false, linksSeen = false, damaged = false;
    const uint64_t stop = engine_blocks::Walk(data, 0, size, [&](const Block& block) {
        if (!typeSeen && block.tag == kTypeWord) {
            typeSeen = true;
            if (block.size != sizeof(GUID)) {
                damaged = true;
                return false;
            }
            std::memcpy(&out.type, data + block.begin, sizeof(GUID));
            out.hasType = true;
        } else if (!dataSeen && block.tag == kDataWord) {
            dataSeen = true;
            out.data = Bytes{data + block.begin, block.size};
        } else if (!linksSeen && block.tag == kLinkWord) {
            linksSeen = true;
            if (block.size % sizeof(int32_t) != 0) {
                damaged = true;
                return false;
            }
            out.links = Bytes{data + block.begin, block.size};
        }
        return true;
    });
    return !damaged && stop == size;
}

// Checks the channel blocks of a group file's bytes after its header: every
// block whole, every "CHNL" block as ReadSavedChannel reads it. Gives their
// number and whether any of them links a channel.
bool CheckSavedChannels(const uint8_t* data, uint64_t size, size_t& count, bool& anyLinks) {
    count = 0;
    anyLinks = false;
    bool whole = true;
    const uint64_t stop = engine_blocks::Walk(data, 0, size, [&](const Block& block) {
        if (block.tag != kChannelWord) return true;
        SavedChannel one;
        whole = ReadSavedChannel(data + block.begin, block.size, one);
        ++count;
        anyLinks = anyLinks || one.links.size != 0;
        return whole;
    });
    return whole && stop == size;
}

// Calls `visit(saved channel)` for each "CHNL" block of bytes that
// CheckSavedChannels has passed, in position order.
template <class F>
void ForEachSavedChannel(const uint8_t* data, uint64_t size, F&& visit) {
    engine_blocks::Walk(data, 0, size, [&](const Block& block) {
        if (block.tag != kChannelWord) return true;
        SavedChannel one;
        ReadSavedChannel(data + block.begin, block.size, one);
        visit(static_cast<const SavedChannel&>(one));
        return true;
    });
}

// Positions by folded name, each list ascending: its front is the first
// match in position order.
using NameBuckets =
    std::unordered_map<std::string, std::vector<int>, engine_ascii::FoldedHash, engine_ascii::FoldedEqual>;

void InsertPosition(NameBuckets& buckets, std::string_view name, int position) {
    auto it = buckets.find(name);
    if (it == buckets.end()) it = buckets.emplace(engine_ascii::Folded(name), std::vector<int>{}).first;
    std::vector<int>& positions = it->second;
    if (positions.empty() || positions.back() < position)
        positions.push_back(position);  // channels are mostly added at the end
    else
        positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
}

void ErasePosition(NameBuckets& buckets, std::string_view name, int position) {
    auto it = buckets.find(name);
    if (it == buckets.end()) return;
    std::vector<int>& positions = it->second;
    auto at = std::lower_bound(positions.begin(), positions.end(), position);
    if (at != positions.end() && *at == position) positions.erase(at);
    if (positions.empty()) buckets.erase(it);
}

Orv_Channel* FirstIn(const NameBuckets& buckets, const char* name,
                     const std::vector<std::unique_ptr<Orv_Channel>>& channels) {
    if (!name) return nullptr;
    auto it = buckets.find(std::string_view(name));
    return it == buckets.end() ? nullptr : channels[size_t(it->second.front())].get();
}

}  // namespace

// Every channel of the group is in `byName` under its name; a channel is in
// `publicByName` when CheckPublicChannels last listed it (`listed`) and its
// interface type is still 1. The channels tell the group before and after
// they change either (ChannelChanging, ChannelChanged). The two are built
// at the first look-up by name, so that a group loaded and never searched
// pays nothing for them; from then on every change keeps them in step.
struct Orv_ChannelGroup::Indexes {
    NameBuckets byName;
    NameBuckets publicByName;
    std::vector<uint8_t> listed;  // by position: 1 listed, 0 not (bytes, not bits: set in every check)
};

Orv_ChannelGroup::Orv_ChannelGroup() : indexes_(std::make_unique<Indexes>()) {}

Orv_ChannelGroup::~Orv_ChannelGroup() {
    // Take the channels out first: while they are destroyed the group holds none.
    std::vector<std::unique_ptr<Orv_Channel>> channels = std::move(channels_);
    channels_.clear();
    publicChannels_.clear();
    indexes_->byName.clear();
    indexes_->publicByName.clear();
    indexes_->listed.clear();
    indexesBuilt_ = false;
    for (auto& channel : channels) channel.reset();
}

void Orv_ChannelGroup::BuildIndexes() const {
    if (indexesBuilt_) return;
    indexesBuilt_ = true;
    for (size_t position = 0; position < channels_.size(); ++position)
        if (channels_[position]) IndexPosition(position);
}

void Orv_ChannelGroup::IndexPosition(size_t position) const {
    if (!indexesBuilt_) return;
    const Orv_Channel* channel = channels_[position].get();
    const std::string_view name = channel->GetChannelName();
    InsertPosition(indexes_->byName, name, int(position));
    if (indexes_->listed[position] && channel->GetChannelInterfaceType() == 1)
        InsertPosition(indexes_->publicByName, name, int(position));
}

void Orv_ChannelGroup::UnindexPosition(size_t position) const {
    if (!indexesBuilt_) return;
    const Orv_Channel* channel = channels_[position].get();
    const std::string_view name = channel->GetChannelName();
    ErasePosition(indexes_->byName, name, int(position));
    if (indexes_->listed[position] && channel->GetChannelInterfaceType() == 1)
        ErasePosition(indexes_->publicByName, name, int(position));
}

void Orv_ChannelGroup::ChannelChanging(const Orv_Channel* channel) {
    UnindexPosition(size_t(channel->GetChannelIDIndexNr()));
}

void Orv_ChannelGroup::ChannelChanged(const Orv_Channel* channel) {
    IndexPosition(size_t(channel->GetChannelIDIndexNr()));
}

void Orv_ChannelGroup::SetPoolName(const char* name) {
    Orv_Engine* engine = registry_;
    if (engine) engine->GroupKeysChanging(this);
    poolName_.SetString(name);
    if (engine) engine->GroupKeysChanged(this);
}

void Orv_ChannelGroup::SetPoolNr(int nr) {
    Orv_Engine* engine = registry_;
    if (engine) engine->GroupKeysChanging(this);
    poolNr_ = nr;
    if (engine) engine->GroupKeysChanged(this);
}

Orv_Channel* Orv_ChannelGroup::GetChannel(int index) const {
    if (index < 0 || size_t(index) >= channels_.size()) return nullptr;
    return channels_[size_t(index)].get();
}

Orv_Channel* Orv_ChannelGroup::GetPublicChannel(PublicCallInfo& info) {
    char name[sizeof info.channelName + 1] = {};
    std::memcpy(name, info.channelName, strnlen(info.channelName, sizeof info.channelName));
    return FindPublicChannelByName(name);
}

Orv_Channel* Orv_ChannelGroup::FindPublicChannelByName(const char* name) const {
    // A channel made private since the last check is no longer in the index.
    BuildIndexes();
    return FirstIn(indexes_->publicByName, name, channels_);
}

void Orv_ChannelGroup::CheckPublicChannels() {
    publicChannels_.clear();
    uint8_t* listed = indexes_->listed.data();
    const size_t count = channels_.size();
    for (size_t position = 0; position < count; ++position) {
        Orv_Channel* channel = channels_[position].get();
        const bool isPublic = channel && channel->GetChannelInterfaceType() == 1;
        if (isPublic) {
            publicChannels_.push_back(channel);
            // Only a channel listed anew enters the public index: one listed
            // before and still public is there already, one no longer public is not.
            if (!listed[position] && indexesBuilt_)
                InsertPosition(indexes_->publicByName, channel->GetChannelName(), int(position));
        }
        listed[position] = isPublic;
    }
}

const char* Orv_ChannelGroup::GetChannelGroupFileName() const {
    const char* name = fileName_.GetString();
    return name ? name : "";
}

int Orv_ChannelGroup::AddChannel(std::unique_ptr<Orv_Channel> channel) {
    if (!channel) return -1;
    const int index = static_cast<int>(channels_.size());
    Orv_Channel* raw = channel.get();
    channels_.push_back(std::move(channel));
    indexes_->listed.push_back(0);
    raw->SetChannelGroup(this);
    raw->SetChannelIDIndexNr(index);
    IndexPosition(size_t(index));
    return index;
}

int Orv_ChannelGroup::PlaceChannel(int index, std::unique_ptr<Orv_Channel> channel) {
    if (!channel || index < 0 || size_t(index) > channels_.size()) return -1;
    if (size_t(index) == channels_.size()) return AddChannel(std::move(channel));
    if (channels_[size_t(index)]) return -1;
    Orv_Channel* raw = channel.get();
    channels_[size_t(index)] = std::move(channel);
    indexes_->listed[size_t(index)] = 0;
    raw->SetChannelGroup(this);
    raw->SetChannelIDIndexNr(index);
    IndexPosition(size_t(index));
    return index;
}

void Orv_ChannelGroup::DeleteChannel(int index) {
    if (index < 0 || size_t(index) >= channels_.size() || !channels_[size_t(index)]) return;
    UnindexPosition(size_t(index));
    indexes_->listed[size_t(index)] = 0;
    std::unique_ptr<Orv_Channel> channel = std::move(channels_[size_t(index)]);
    publicChannels_.erase(std::remove(publicChannels_.begin(), publicChannels_.end(), channel.get()),
                          publicChannels_.end());
    channel.reset();
    for (const auto& other : channels_)
        if (other) other->CheckIndexNrRemoval(index);
}

Orv_Channel* Orv_ChannelGroup::FindChannelByName(const char* name) const {
    BuildIndexes();
    return FirstIn(indexes_->byName, name, channels_);
}

bool Orv_ChannelGroup::SaveChannelGroupToFile(const char* path) {
    OrvFileSaver saver;
    if (!saver.OpenFile(path)) return false;
    if (!SaveChannelGroup(saver)) return false;
    if (!saver.CloseFile()) return false;
    fileName_.SetString(path);
    return true;
}

bool Orv_ChannelGroup::SaveChannelGroup(OrvFileSaver& saver) {
    const uint32_t version = kVersion;
    if (!SaveBlock(saver, kHeaderTag, &version, sizeof version)) return false;
    for (const auto& channel : channels_) {
        saver.BeginBlock(kChannelTag);
        if (channel) {
            const GUID type = channel->GetChannelType().typeGuid;
            SaveBlock(saver, kTypeTag, &type, sizeof type);
            // The channel writes into a saver of its own, so that whatever it
            // writes stays inside its block.
            OrvFileSaver own;
            own.OpenMemory();
            if (channel->SaveChannel(own)) SaveBlock(saver, kDataTag, own.GetBuffer(), own.GetBufferSize());
            std::vector<int32_t> links;
            for (int i = 0; i < channel->GetChildCreationCount(); ++i) {
                Orv_Channel* target = channel->GetInternalChild(i);
                int32_t position = -1;
                if (target && target->GetChannelGroup() == this && GetChannel(target->GetChannelIDIndexNr()) == target)
                    position = target->GetChannelIDIndexNr();
                links.push_back(position);
            }
            SaveBlock(saver, kLinkTag, links.data(), links.size() * sizeof(int32_t));
        }
        saver.EndBlock();
    }
    return true;
}

bool Orv_ChannelGroup::LoadChannelGroupFromFile(const char* path, bool) {
    if (engine_faults::Fails(engine_faults::Point::LoadChannelGroupFromFile)) return false;
    OrvFileLoader loader;
    if (!path || !loader.LoadFile(path)) return false;
    // Known while the channels load, so that they can resolve paths.
    Orv_String previous = fileName_;
    fileName_.SetString(path);
    if (!LoadChannelGroup(loader)) {
        fileName_ = previous;
        return false;
    }
    return true;
}

bool Orv_ChannelGroup::LoadChannelGroup(OrvFileLoader& loader) {
    uint64_t size = 0;
    const uint8_t* data = loader.GetRemainingData(&size);
    if (!data) return false;

    // The header must come first: version 1, in a block of 4 bytes.
    Block header;
    if (!engine_blocks::BlockAt(data, 0, size, header) || header.tag != kHeaderWord || header.size != sizeof(uint32_t))
        return false;
    uint32_t version = 0;
    std::memcpy(&version, data + header.begin, sizeof version);
    if (version != kVersion) return false;

    const uint8_t* const blocks = data + header.End();
    const uint64_t blocksSize = size - header.End();
    size_t count = 0;
    bool anyLinks = false;
    if (!CheckSavedChannels(blocks, blocksSize, count, anyLinks)) return false;

    auto* engine = dynamic_cast<Orv_Engine*>(globalEngine);
    if (!engine) return false;

    // One loader reads each channel's own data, so that its memory is made once.
    OrvFileLoader own;
    const size_t base = channels_.size();
    channels_.reserve(base + count);
    indexes_->listed.reserve(base + count);
    ForEachSavedChannel(blocks, blocksSize, [&](const SavedChannel& one) {
        if (!one.hasType) {
            channels_.push_back(nullptr);
            indexes_->listed.push_back(0);
            return;
        }
        std::unique_ptr<Orv_Channel> made = engine->MakeChannel(one.type);
        if (!made) {
            char text[39];
            GuidToText(one.type, text);
            engine->loadErrorMessage(engine->FindType(one.type) ? "Channel could not be made" : "Unknown channel type",
                                     text);
            channels_.push_back(nullptr);
            indexes_->listed.push_back(0);
            return;
        }
        Orv_Channel* channel = made.get();
        AddChannel(std::move(made));
        Orv_List dependencies;
        channel->DoDependencyInit(&dependencies);
        // The unique channels a channel depends on exist before it starts.
        for (int i = 0; i < dependencies.GetCount(); ++i) engine->GetUniqueChannelOfType(dependencies.GetAt(i), 0);
        channel->OneTimeInitialize();
        // Each channel reads from a loader over its own data only.
        own.SetBuffer(one.data.data, one.data.size, false);
        if (!channel->LoadChannel(own, this)) {
            const ChannelType type = channel->GetChannelType();
            char name[sizeof type.typeName + 1] = {};
            std::memcpy(name, type.typeName, strnlen(type.typeName, sizeof type.typeName));
            engine->loadErrorMessage("Channel failed to load", name);
        }
    });

    // Links, once every channel stands; a group without any is not walked again.
    if (anyLinks) {
        size_t at = 0;
        ForEachSavedChannel(blocks, blocksSize, [&](const SavedChannel& one) {
            Orv_Channel* channel = GetChannel(int(base + at++));
            if (!channel) return;
            for (size_t link = 0; link < size_t(one.links.size / sizeof(int32_t)); ++link) {
                int32_t target = -1;
                std::memcpy(&target, one.links.data + link * sizeof(int32_t), sizeof target);
                if (target < 0 || size_t(target) >= count) continue;
                if (Orv_Channel* linked = GetChannel(int(base + size_t(target))))
                    channel->SetChildChannel(int(link), linked);
            }
        });
    }
    CheckPublicChannels();
    return true;
}
