// The engine's public link channel: linked as a child, it stands for a public
// channel of another group, named by pool name, pool number and either a
// channel name or a public channel number (Orv_Channel::GetChild resolves it).
#pragma once

#include "host/Guid.h"
#include "host/OrvChannel.h"
#include "host/OrvString.h"

namespace engine_types {
inline constexpr GUID PublicLinkType = GuidFromText("{8D3F6A2C-51E7-4B90-A4C6-2E9B7D15F03A}");
}

class Orv_PublicLink : public Orv_Channel {
public:
    // Interface type 3, the "public link" type record.
    Orv_PublicLink();

    bool SaveChannel(OrvFileSaver& saver) override;
    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override;

    void SetTarget(const char* poolName, int poolNr, const char* channelName);
    const char* GetTargetPoolName() const { return poolName_.GetString(); }
    int GetTargetPoolNr() const { return poolNr_; }
    // None: the link takes the requested public channel number instead.
    const char* GetTargetChannelName() const { return channelName_.GetString(); }

    // The public channel the link stands for, or none.
    Orv_Channel* Resolve();

    static ChannelType TypeRecord();

private:
    Orv_String poolName_;
    int poolNr_ = 0;
    Orv_String channelName_;
};

Orv_Channel* NewPublicLink();
