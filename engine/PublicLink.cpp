// Orv_PublicLink: a child link that stands for a public channel of another
// group, resolved anew on every use.
#include "engine/PublicLink.h"

#include <cstring>
#include <memory>

#include "engine/ByteBlock.h"
#include "engine/EngineInternal.h"
#include "host/EngineInterface.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"

namespace {
constexpr const char* kLinkTag = "PLNK";
constexpr const char* kPoolNameTag = "PLPN";
constexpr const char* kPoolNrTag = "PLNR";
constexpr const char* kChannelNameTag = "PLCN";

void SaveText(OrvFileSaver& saver, const char* tag, const Orv_String& text) {
    if (!text.GetString()) return;  // none is saved as no block
    SaveBlock(saver, tag, text.GetString(), text.GetLength());
}

void LoadText(OrvFileLoader& loader, const char* tag, Orv_String& text) {
    loader.Rewind();
    if (!loader.GetInfoIfTag(tag)) {
        text.SetString(nullptr);
        return;
    }
    const char* bytes = reinterpret_cast<const char*>(loader.GetCurrentTagData());
    text.SetString(bytes ? bytes : "", size_t(loader.GetCurrentTagSize()));
}
}  // namespace

ChannelType Orv_PublicLink::TypeRecord() {
    return ChannelType("public link", engine_types::PublicLinkType, engine_types::PublicLinkType);
}

Orv_PublicLink::Orv_PublicLink() {
    SetChannelTypeRecord(TypeRecord());
    SetChannelName("public link");
    SetChannelInterfaceType(3);
}

void Orv_PublicLink::SetTarget(const char* poolName, int poolNr, const char* channelName) {
    poolName_.SetString(poolName);
    poolNr_ = poolNr;
    channelName_.SetString(channelName);
}

bool Orv_PublicLink::SaveChannel(OrvFileSaver& saver) {
    if (!Orv_Channel::SaveChannel(saver)) return false;
    saver.BeginBlock(kLinkTag);
    SaveText(saver, kPoolNameTag, poolName_);
    const int32_t nr = poolNr_;
    SaveBlock(saver, kPoolNrTag, &nr, sizeof nr);
    SaveText(saver, kChannelNameTag, channelName_);
    saver.EndBlock();
    return true;
}

bool Orv_PublicLink::LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) {
    if (!Orv_Channel::LoadChannel(loader, group)) return false;
    if (!loader.GetInfoIfTag(kLinkTag) || !loader.EnterBlock()) return true;
    LoadText(loader, kPoolNameTag, poolName_);
    loader.Rewind();
    int32_t nr = 0;
    if (loader.GetInfoIfTag(kPoolNrTag) && loader.GetCurrentTagSize() == sizeof nr) {
        loader.CopyTagDataToPointer(&nr, sizeof nr);
        poolNr_ = nr;
    }
    LoadText(loader, kChannelNameTag, channelName_);
    loader.LeaveBlock();
    return true;
}

Orv_Channel* Orv_PublicLink::Resolve() {
    EngineInterface* engine = GetEngineInterface() ? GetEngineInterface() : globalEngine;
    if (!engine || !poolName_.GetString()) return nullptr;
    Orv_ChannelGroup* group = engine->GetChannelGroupByName(poolName_.GetString(), poolNr_);
    if (!group) return nullptr;
    // Numbered as the group's last check found them; one made private since
    // is not handed out.
    const std::vector<Orv_Channel*>& publics = group->GetPublicChannels();
    auto stillPublic = [](Orv_Channel* channel) { return channel && channel->GetChannelInterfaceType() == 1; };
    if (const char* name = channelName_.GetString(); name && *name) return group->FindPublicChannelByName(name);
    const int nr = GetRequestedPublicChannelNr();
    if (nr < 0 || size_t(nr) >= publics.size()) return nullptr;
    return stillPublic(publics[size_t(nr)]) ? publics[size_t(nr)] : nullptr;
}

// The factory hands the new channel to the engine, which owns it from then on.
Orv_Channel* NewPublicLink() { return std::make_unique<Orv_PublicLink>().release(); }

namespace engine_internal {

Orv_Channel* ResolvePublicLink(Orv_Channel* link) {
    auto* publicLink = dynamic_cast<Orv_PublicLink*>(link);
    return publicLink ? publicLink->Resolve() : nullptr;
}

}  // namespace engine_internal
