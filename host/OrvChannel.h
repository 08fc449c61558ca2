// The engine's channel base class. Every channel type derives from it.
// The order of the virtual operations is the engine's and must not change.
#pragma once

#include <cstdint>
#include <vector>

#include "ChannelRecords.h"
#include "Guid.h"
#include "OrvString.h"

class EngineInterface;
class Orv_ChannelGroup;
class OrvFileSaver;
class OrvFileLoader;

// Opaque engine objects that appear in signatures only.
class ChannelFeedback;
class ContextRenderCount;
struct ChildInfo;

// A list of channel type GUIDs a channel depends on (DoDependencyInit).
class Orv_List {
public:
    void Add(const GUID& guid) { items_.push_back(guid); }
    int GetCount() const { return static_cast<int>(items_.size()); }
    const GUID& GetAt(int index) const { return items_[static_cast<size_t>(index)]; }

private:
    std::vector<GUID> items_;
};

// Names one channel for the whole of its life and never another: a channel
// made later gets a handle of its own even at the same address.
struct ChannelHandle {
    uint64_t serial = 0;  // 0: no channel
    uint32_t slot = 0;
};

class Orv_Channel {
public:
    // Takes the engine interface from globalEngine: from here on
    // GetEngineInterface() is available.
    Orv_Channel();
    Orv_Channel(const Orv_Channel& other);
    Orv_Channel& operator=(const Orv_Channel& other);

    // --- virtual operations, in the engine's order ---
    virtual ~Orv_Channel();
    virtual void CallChannel();
    virtual void OneTimeInitialize();
    virtual void DoEvent(int event, uint64_t data);
    virtual ChannelType GetChannelType();
    // Common channel data: name, interface type and the child links' names.
    virtual bool SaveChannel(OrvFileSaver& saver);
    virtual bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group);
    virtual void SetChannelInterfaceType(int type);
    virtual Orv_Channel* GetChannelFromChannel(Orv_Channel* channel, ChildInfo* info);
    virtual uint32_t GetTimeStamp();
    virtual void SetTimeStamp();
    virtual void DoDependencyInit(Orv_List* list);
    virtual void CheckIndexNrRemoval(int index);
    // The channel connected to child link `index`, as linked; none if none.
    virtual Orv_Channel* GetInternalChild(int index);
    virtual void CheckPublicChannelInstanceRemoval(Orv_Channel* channel, int index);
    virtual void AddMetaData(OrvFileSaver& saver);
    virtual void SetChannelGroup(Orv_ChannelGroup* group);
    virtual ChannelFeedback* GetFeedbackClass();
    virtual void SetContextRenderCountName(const char* name);
    virtual ContextRenderCount* GetContextRenderCountName();

    // --- members ---
    EngineInterface* GetEngineInterface() const { return engine_; }

    // This channel's handle (see SmartChannel::SetChannel(ChannelHandle)).
    ChannelHandle GetChannelHandle() const { return handle_; }

    const char* GetChannelName() const;
    void SetChannelName(const char* name);

    // The group the channel belongs to; none if in no group.
    Orv_ChannelGroup* GetChannelGroup() const { return group_; }
    // The channel's index in its group; -1 when in no group.
    int GetChannelIDIndexNr() const { return indexNr_; }
    // 0 private, 1 public, 3 a link that stands for a public channel of another group.
    int GetChannelInterfaceType() const { return interfaceType_; }

    // The channel reached through child link `index`: the linked channel, or
    // for a link whose channel has interface type 3, the public channel it
    // stands for. None when nothing is linked or found.
    Orv_Channel* GetChild(int index);

    // Child link descriptions.
    void SetChildCreationCount(int count);
    int GetChildCreationCount() const { return static_cast<int>(childTypes_.size()); }
    void SetChildCreateType(ChildCreation creation, int index);
    const ChildCreation* GetChildCreateType(int index) const;

    // Links `channel` (none unlinks) to child link `index`. False if there is
    // no such link or the channel's type is not accepted by it.
    bool SetChildChannel(int index, Orv_Channel* channel);

    void AddChannelGuidDepend(const GUID& guid, Orv_List* list);

    // Engine side: the type record a channel made through its type carries,
    // and the group bookkeeping.
    void SetChannelTypeRecord(const ChannelType& type) { type_ = type; }
    const ChannelType& GetChannelTypeRecord() const { return type_; }
    void SetChannelIDIndexNr(int index) { indexNr_ = index; }

    // For interface-type-3 links: the public channel number asked for
    // through channelInternal.
    int GetRequestedPublicChannelNr() const { return requestedPublicNr_; }
    void SetRequestedPublicChannelNr(int nr) { requestedPublicNr_ = nr; }

private:
    // The group whose position holds this channel, or none; its name
    // indexes follow the channel's name and interface type.
    Orv_ChannelGroup* ListingGroup() const;
    // Tells the listing group before a change (construction) and after it
    // (destruction).
    class IndexedChange {
    public:
        explicit IndexedChange(Orv_Channel* channel);
        ~IndexedChange();
        IndexedChange(const IndexedChange&) = delete;
        IndexedChange& operator=(const IndexedChange&) = delete;

    private:
        Orv_Channel* channel_;
        Orv_ChannelGroup* group_;
    };

    EngineInterface* engine_ = nullptr;
    ChannelHandle handle_;
    Orv_String name_;
    Orv_ChannelGroup* group_ = nullptr;
    int indexNr_ = -1;
    int interfaceType_ = 0;
    int requestedPublicNr_ = 0;
    uint32_t timeStamp_ = 0;
    ChannelType type_;
    std::vector<ChildCreation> childTypes_;
    std::vector<Orv_Channel*> children_;
};
