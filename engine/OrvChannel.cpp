// Orv_Channel: the common part of every channel. Also keeps the process-wide
// set of live channels, with, for each, the channels that link to it, so that
// a destroyed channel's links are cut instead of left dangling.
#include "host/OrvChannel.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

#include "engine/ByteBlock.h"
#include "engine/EngineInternal.h"
#include "host/EngineInterface.h"
#include "host/OrvFile.h"

namespace {

struct LiveSet {
    std::mutex mutex;
    // channel -> (channel linking to it -> number of its links to it)
    std::unordered_map<const Orv_Channel*, std::unordered_map<Orv_Channel*, int>> channels;
};

// Never destroyed: channels may outlive static destruction.
LiveSet& Live() {
    static LiveSet* live = new LiveSet;
    return *live;
}

// With the live set locked: `from` links to `to` once more, or once less.
void AddLinkRef(LiveSet& live, Orv_Channel* from, Orv_Channel* to) {
    if (!to) return;
    auto it = live.channels.find(to);
    if (it != live.channels.end()) ++it->second[from];
}

void DropLinkRef(LiveSet& live, Orv_Channel* from, Orv_Channel* to) {
    if (!to) return;
    auto it = live.channels.find(to);
    if (it == live.channels.end()) return;
    auto ref = it->second.find(from);
    if (ref != it->second.end() && --ref->second <= 0) it->second.erase(ref);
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
    LiveSet& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    return live.channels.count(channel) != 0;
}

}  // namespace engine_internal

Orv_Channel::Orv_Channel() : engine_(globalEngine) {
    LiveSet& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.channels[this];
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
    LiveSet& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.channels[this];
    for (Orv_Channel* child : children_) AddLinkRef(live, this, child);
}

Orv_Channel& Orv_Channel::operator=(const Orv_Channel& other) {
    if (this == &other) return *this;
    LiveSet& live = Live();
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
    LiveSet& live = Live();
    std::lock_guard<std::mutex> lock(live.mutex);
    for (Orv_Channel* child : children_) {
        if (!child) continue;
        auto it = live.channels.find(child);
        if (it != live.channels.end()) it->second.erase(this);
    }
    auto self = live.channels.find(this);
    if (self != live.channels.end()) {
        for (auto& [referrer, count] : self->second)
            for (Orv_Channel*& link : referrer->children_)
                if (link == this) link = nullptr;
        live.channels.erase(self);
    }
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

bool Orv_Channel::LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup*) {
    if (!loader.GetInfoIfTag(kCommonTag) || !loader.EnterBlock()) return false;
    if (loader.GetInfoIfTag(kNameTag)) {
        const char* bytes = reinterpret_cast<const char*>(loader.GetCurrentTagData());
        name_.SetString(bytes ? bytes : "", size_t(loader.GetCurrentTagSize()));
    } else {
        name_.SetString(nullptr);
        loader.Rewind();
    }
    int32_t interfaceType = 0;
    if (loader.GetInfoIfTag(kInterfaceTag) && loader.GetCurrentTagSize() == sizeof interfaceType) {
        loader.CopyTagDataToPointer(&interfaceType, sizeof interfaceType);
        SetChannelInterfaceType(interfaceType);
    }
    loader.Rewind();
    for (ChildCreation& link : childTypes_) {
        if (!loader.GetInfoIfTag(kLinkNameTag)) break;
        std::memset(link.name, 0, sizeof link.name);
        loader.CopyTagDataToPointer(link.name, sizeof link.name - 1);
    }
    loader.LeaveBlock();
    return true;
}

void Orv_Channel::SetChannelInterfaceType(int type) { interfaceType_ = type; }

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

void Orv_Channel::SetChannelName(const char* name) { name_.SetString(name); }

Orv_Channel* Orv_Channel::GetChild(int index) {
    Orv_Channel* child = GetInternalChild(index);
    if (child && child->GetChannelInterfaceType() == 3) return engine_internal::ResolvePublicLink(child);
    return child;
}

void Orv_Channel::SetChildCreationCount(int count) {
    const size_t n = count > 0 ? size_t(count) : 0;
    LiveSet& live = Live();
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
    LiveSet& live = Live();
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
