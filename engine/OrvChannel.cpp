// Orv_Channel: the common part of every channel. Each channel is in the
// register of live channels (engine/LiveChannels.h) for its whole life, with
// the channels that link to it, so that its links are cut when it goes
// instead of left dangling.
#include "host/OrvChannel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/ByteBlock.h"
#include "engine/EngineInternal.h"
#include "engine/LiveChannels.h"
#include "engine/TaggedBlocks.h"
#include "host/EngineInterface.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"

namespace {

using engine_internal::LiveChannels;

// With the register locked: `from` links to `to` once more, or once less.
void AddLinkRef(LiveChannels& live, Orv_Channel* from, Orv_Channel* to) {
    if (auto* referrers = live.Referrers(to)) ++(*referrers)[from];
}

void DropLinkRef(LiveChannels& live, Orv_Channel* from, Orv_Channel* to) {
    auto* referrers = live.Referrers(to);
    if (!referrers) return;
    auto ref = referrers->find(from);
    if (ref != referrers->end() && --ref->second <= 0) referrers->erase(ref);
}

uint32_t NextTimeStamp() {
    static uint32_t counter = 0;
    return ++counter;
}

constexpr const char* kCommonTag = "ORVC";
constexpr const char* kNameTag = "NAME";
constexpr const char* kInterfaceTag = "ITYP";
constexpr const char* kLinkNameTag = "CLNM";

}  // namespace

namespace engine_internal {

bool IsChannelLive(const Orv_Channel* channel) {
    if (!channel) return false;
    LiveChannels& live = LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.Contains(channel);
}

}  // namespace engine_internal

Orv_Channel::Orv_Channel() : engine_(globalEngine) {
    LiveChannels& live = LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    handle_ = live.Add(this);
}

Orv_Channel::Orv_Channel(const Orv_Channel& other)
    : engine_(other.engine_),
      name_(other.name_),
      interfaceType_(other.interfaceType_),
      requestedPublicNr_(other.requestedPublicNr_),
      timeStamp_(other.timeStamp_),
      type_(other.type_),
      childTypes_(other.childTypes_),
      children_(other.children_) {
    LiveChannels& live = LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    handle_ = live.Add(this);
    for (Orv_Channel* child : children_) AddLinkRef(live, this, child);
}

Orv_Channel& Orv_Channel::operator=(const Orv_Channel& other) {
    if (this == &other) return *this;
    const IndexedChange change(this);
    LiveChannels& live = LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    for (Orv_Channel* child : children_) DropLinkRef(live, this, child);
    name_ = other.name_;
    interfaceType_ = other.interfaceType_;
    requestedPublicNr_ = other.requestedPublicNr_;
    timeStamp_ = other.timeStamp_;
    type_ = other.type_;
    childTypes_ = other.childTypes_;
    children_ = other.children_;
    for (Orv_Channel* child : children_) AddLinkRef(live, this, child);
    // The group and the index stay: a channel keeps its own place.
    return *this;
}

Orv_Channel::~Orv_Channel() {
    engine_internal::ChannelDestroyed(this);
    LiveChannels& live = LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    for (Orv_Channel* child : children_)
        if (auto* referrers = live.Referrers(child)) referrers->erase(this);
    if (auto* referrers = live.ReferrersOf(handle_))
        for (auto& [referrer, count] : *referrers)
            for (Orv_Channel*& link : referrer->children_)
                if (link == this) link = nullptr;
    live.Remove(this, handle_);
}

void Orv_Channel::CallChannel() {}

void Orv_Channel::OneTimeInitialize() {}

void Orv_Channel::DoEvent(int, uint64_t) {}

ChannelType Orv_Channel::GetChannelType() { return type_; }

bool Orv_Channel::SaveChannel(OrvFileSaver& saver) {
    saver.BeginBlock(kCommonTag);
    if (const char* name = name_.GetString()) SaveBlock(saver, kNameTag, name, name_.GetLength());
    const int32_t interfaceType = interfaceType_;
    SaveBlock(saver, kInterfaceTag, &interfaceType, sizeof interfaceType);
    for (const ChildCreation& link : childTypes_)
        SaveBlock(saver, kLinkNameTag, link.name, strnlen(link.name, sizeof link.name));
    saver.EndBlock();
    return true;
}

// The common block is read in one walk, with what searching it tag by tag
// would find: the first name; the first interface type after that name (or
// from the start when there is none), taken when it is 4 bytes; and the link
// names in order from the start, one for each child link.
bool Orv_Channel::LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup*) {
    if (!loader.GetInfoIfTag(kCommonTag) || !loader.EnterBlock()) return false;
    uint64_t size = 0;
    const uint8_t* bytes = loader.GetRemainingData(&size);
    using engine_blocks::Block;
    constexpr uint32_t nameTag = engine_blocks::TagWord(kNameTag), interfaceTag = engine_blocks::TagWord(kInterfaceTag),
                       linkNameTag = engine_blocks::TagWord(kLinkNameTag);
    Block name, interfaceType;  // a block's bytes start after its header: begin 0 is none
    engine_blocks::Walk(bytes, 0, size, [&](const Block& block) {
        if (block.tag == nameTag && name.begin == 0) {
            name = block;
            interfaceType = Block{};  // only one after the name counts
        } else if (block.tag == interfaceTag && interfaceType.begin == 0) {
            interfaceType = block;
        }
        return name.begin == 0 || interfaceType.begin == 0;
    });
    {
        const IndexedChange change(this);
        if (name.begin != 0)
            name_.SetString(reinterpret_cast<const char*>(bytes + name.begin), size_t(name.size));
        else
            name_.SetString(nullptr);
    }
    if (interfaceType.begin != 0 && interfaceType.size == sizeof(int32_t)) {
        int32_t type = 0;
        std::memcpy(&type, bytes + interfaceType.begin, sizeof type);
        SetChannelInterfaceType(type);
    }
    if (!childTypes_.empty()) {
        size_t link = 0;
        engine_blocks::Walk(bytes, 0, size, [&](const Block& block) {
            if (block.tag != linkNameTag) return true;
            ChildCreation& creation = childTypes_[link];
            std::memset(creation.name, 0, sizeof creation.name);
            std::memcpy(creation.name, bytes + block.begin,
                        size_t(std::min<uint64_t>(block.size, sizeof creation.name - 1)));
            return ++link < childTypes_.size();
        });
    }
    loader.LeaveBlock();
    return true;
}

void Orv_Channel::SetChannelInterfaceType(int type) {
    if (type == interfaceType_) return;
    const IndexedChange change(this);
    interfaceType_ = type;
}

Orv_Channel* Orv_Channel::GetChannelFromChannel(Orv_Channel*, ChildInfo*) { return nullptr; }

uint32_t Orv_Channel::GetTimeStamp() { return timeStamp_; }

void Orv_Channel::SetTimeStamp() { timeStamp_ = NextTimeStamp(); }

void Orv_Channel::DoDependencyInit(Orv_List*) {}

void Orv_Channel::CheckIndexNrRemoval(int) {}

Orv_Channel* Orv_Channel::GetInternalChild(int index) {
    if (index < 0 || size_t(index) >= children_.size()) return nullptr;
    return children_[size_t(index)];
}

void Orv_Channel::CheckPublicChannelInstanceRemoval(Orv_Channel*, int) {}

void Orv_Channel::AddMetaData(OrvFileSaver&) {}

void Orv_Channel::SetChannelGroup(Orv_ChannelGroup* group) { group_ = group; }

ChannelFeedback* Orv_Channel::GetFeedbackClass() { return nullptr; }

void Orv_Channel::SetContextRenderCountName(const char*) {}

ContextRenderCount* Orv_Channel::GetContextRenderCountName() { return nullptr; }

const char* Orv_Channel::GetChannelName() const {
    const char* name = name_.GetString();
    return name ? name : "";
}

void Orv_Channel::SetChannelName(const char* name) {
    const IndexedChange change(this);
    name_.SetString(name);
}

Orv_ChannelGroup* Orv_Channel::ListingGroup() const {
    return group_ && group_->GetChannel(indexNr_) == this ? group_ : nullptr;
}

// Only a group whose name indexes are built is told: until then there is
// nothing to keep in step (they are built from the channels as they are then).
Orv_Channel::IndexedChange::IndexedChange(Orv_Channel* channel)
    : channel_(channel),
      group_(channel->group_ && channel->group_->indexesBuilt_ ? channel->ListingGroup() : nullptr) {
    if (group_) group_->ChannelChanging(channel_);
}

Orv_Channel::IndexedChange::~IndexedChange() {
    if (group_) group_->ChannelChanged(channel_);
}

Orv_Channel* Orv_Channel::GetChild(int index) {
    Orv_Channel* child = GetInternalChild(index);
    if (child && child->GetChannelInterfaceType() == 3) return engine_internal::ResolvePublicLink(child);
    return child;
}

void Orv_Channel::SetChildCreationCount(int count) {
    const size_t n = count > 0 ? size_t(count) : 0;
    LiveChannels& live = LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    for (size_t i = n; i < children_.size(); ++i) DropLinkRef(live, this, children_[i]);
    childTypes_.resize(n);
    children_.resize(n, nullptr);
}

void Orv_Channel::SetChildCreateType(ChildCreation creation, int index) {
    if (index < 0 || size_t(index) >= childTypes_.size()) return;
    creation.name[sizeof creation.name - 1] = '\0';
    childTypes_[size_t(index)] = creation;
}

const ChildCreation* Orv_Channel::GetChildCreateType(int index) const {
    if (index < 0 || size_t(index) >= childTypes_.size()) return nullptr;
    return &childTypes_[size_t(index)];
}

namespace {

// A link accepts a channel when its type is the wildcard, when the type or
// the family GUID matches, or when the channel is a link that stands for a
// public channel (its type is known only when it is resolved).
bool Accepts(const ChannelType& accepted, Orv_Channel& channel) {
    if (accepted.typeGuid == guids::Wildcard || accepted.familyGuid == guids::Wildcard) return true;
    if (channel.GetChannelInterfaceType() == 3) return true;
    const ChannelType type = channel.GetChannelType();
    return type.typeGuid == accepted.typeGuid || type.familyGuid == accepted.familyGuid;
}

}  // namespace

bool Orv_Channel::SetChildChannel(int index, Orv_Channel* channel) {
    if (index < 0 || size_t(index) >= children_.size()) return false;
    if (channel && !engine_internal::IsChannelLive(channel)) return false;
    if (channel && !Accepts(childTypes_[size_t(index)].acceptedType, *channel)) return false;
    LiveChannels& live = LiveChannels::Get();
    std::lock_guard<std::mutex> lock(live.mutex);
    Orv_Channel*& link = children_[size_t(index)];
    DropLinkRef(live, this, link);
    link = channel;
    AddLinkRef(live, this, channel);
    return true;
}

void Orv_Channel::AddChannelGuidDepend(const GUID& guid, Orv_List* list) {
    if (list) list->Add(guid);
}
