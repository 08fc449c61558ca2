// The stand-in engine: implements EngineInterface and holds the channel type
// registry, the channel groups, the unique channels and event delivery.
// Hosts (the command-line host, tests) make one Orv_Engine; it sets
// globalEngine for its lifetime.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/ChannelRecords.h"
#include "host/EngineInterface.h"
#include "host/OrvChannel.h"
#include "host/OrvChannelGroup.h"

class Orv_Engine : public EngineInterface {
public:
    using Factory = std::function<Orv_Channel*()>;

    // Registers the built-in types (text, buffer, texture, queued loader,
    // array tables, public link). The value and tick source types come with
    // the value library, loaded like any plug-in library.
    Orv_Engine();
    ~Orv_Engine() override;

    // --- EngineInterface ---
    Orv_ChannelGroup* CreateChannelGroup(const char* poolName, bool useNumber, int poolNr) override;
    Orv_ChannelGroup* GetChannelGroupByIndex(int index) override;
    Orv_ChannelGroup* GetChannelGroupByName(const char* poolName, int poolNr) override;
    int GetHighestPoolNr(const char* poolName) override;
    void RemoveChannelGroupByIndex(int index) override;
    int GetChannelGroupCount() override;
    Orv_Channel* CreateChannelOfType(const GUID& type, int a, int b) override;
    Orv_Channel* GetUniqueChannelOfType(const GUID& type, int a) override;
    void AddEventReceiver(Orv_Channel* channel, int event) override;
    void RemoveEventReceiver(Orv_Channel* channel, int event) override;
    Orv_ChannelGroup* GetFirstChannelGroupByName(const char* poolName) override;
    LiveChannelAt GetLiveChannelAt(int groupIndex, int channelIndex) override;

    // The registered groups in index order (removed ones are not there).
    std::vector<Orv_ChannelGroup*> GetChannelGroups() const;

    // --- channel types ---
    // A type built into the engine. `unique` types have one engine-owned
    // channel, made on the first GetUniqueChannelOfType.
    void RegisterType(const ChannelType& type, Factory factory, bool unique = false);
    // Loads a plug-in library by file name (dlopen, GetType, InitDLL) and
    // registers its type. False with a reason in `error` when it cannot.
    bool LoadPluginLibrary(const std::string& path, std::string* error = nullptr);
    // Loads every "<GUID>.so" of a folder; gives how many were loaded.
    int LoadPluginFolder(const std::string& folder, std::string* error = nullptr);
    // The registered type record, or none.
    const ChannelType* FindType(const GUID& type) const;
    // Looks a type up by its name (ASCII case-insensitive), or none.
    const ChannelType* FindTypeByName(const char* name) const;
    // Makes a channel of a type: the factory's channel, given the type's
    // record (SetChannelTypeRecord). None for an unknown type.
    std::unique_ptr<Orv_Channel> MakeChannel(const GUID& type);
    // Tests: takes a unique type out (GetUniqueChannelOfType then gives none)
    // or puts it back.
    void SetUniqueTypeAvailable(const GUID& type, bool available);

    // --- frames ---
    // What the host calls each frame: delivers event 0 with `data` to every
    // receiver (in the order they were added), then destroys the groups
    // removed since the last frame.
    void DeliverFrameEvent(uint64_t data);
    // Destroys removed groups now. Only for a host that knows no call into
    // their channels is running (between frames, at shut-down).
    void CollectRemovedGroups();
    // Milliseconds since the engine started.
    double GetMillisecondsSinceStart() const;

    // --- project files: every group and the unique channels ---
    bool SaveProject(const char* path);
    bool LoadProject(const char* path);

    // Whether a channel is alive (made and not yet destroyed); SmartChannel uses it.
    static bool IsChannelAlive(const Orv_Channel* channel);
    // Echo all four message outputs to stderr.
    void SetEchoMessages(bool echo);

private:
    friend class Orv_ChannelGroup;
    // Called by a registered group around a change of its pool name or
    // number, so that the pool index follows it.
    void GroupKeysChanging(Orv_ChannelGroup* group);
    void GroupKeysChanged(Orv_ChannelGroup* group);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};
