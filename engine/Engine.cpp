// Orv_Engine: the stand-in engine. Holds the channel type registry, the
// channel groups by index, the unique channels, event delivery and project
// files, and loads plug-in libraries.
//
// Removed groups are unregistered at once (no lookup finds them, their index
// is -1) but destroyed only later: at the end of DeliverFrameEvent, in
// CollectRemovedGroups or with the engine. A script may remove the group that
// holds its own running channel, so the channel must outlive that call.
#include "engine/Engine.h"
#include "engine/FaultInjection.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "engine/BuiltInTypes.h"
#include "engine/ByteBlock.h"
#include "engine/EngineInternal.h"
#include "engine/PublicLink.h"
#include "host/OrvFile.h"

namespace {

struct TypeEntry {
    ChannelType record;
    Orv_Engine::Factory factory;
    bool unique = false;
    bool available = true;
    bool making = false;  // a unique channel is being made (no recursion)
    std::unique_ptr<Orv_Channel> instance;
};

struct Receiver {
    Orv_Channel* channel;
    int event;
    bool active;
};

// Every engine alive in the process; channels tell them when they go. Never
// destroyed: channels may outlive static destruction and still ask for it.
std::vector<Orv_Engine*>& Engines() {
    static auto* engines = new std::vector<Orv_Engine*>;
    return *engines;
}

// Project files.
constexpr const char* kProjectTag = "TPRJ";
constexpr const char* kGroupTag = "PGRP";
constexpr const char* kPoolNameTag = "PNAM";
constexpr const char* kPoolNrTag = "PNUM";
constexpr const char* kFileNameTag = "PFIL";
constexpr const char* kGroupDataTag = "PDAT";
constexpr const char* kUniqueTag = "PUNQ";
constexpr const char* kTypeTag = "TYPE";
constexpr const char* kDataTag = "DATA";
constexpr uint32_t kProjectVersion = 1;

// Finds the first block with the tag in the loader's range and gives its
// bytes as text; false when there is no such block.
bool LoadText(OrvFileLoader& loader, const char* tag, std::string& out) {
    loader.Rewind();
    if (!loader.GetInfoIfTag(tag)) return false;
    const char* bytes = reinterpret_cast<const char*>(loader.GetCurrentTagData());
    out.assign(bytes ? bytes : "", size_t(loader.GetCurrentTagSize()));
    return true;
}

// Whether `name` looks like "<8-4-4-4-12 characters>.so".
bool IsPluginFileName(const std::string& name) {
    if (name.size() != 39 || name.compare(36, 3, ".so") != 0) return false;
    for (size_t i = 0; i < 36; ++i) {
        const char c = name[i];
        const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

// A symbol that the library itself defines (dlsym on a handle also finds
// the symbols of the library's dependencies).
void* OwnSymbol(void* handle, const char* name) {
    void* symbol = dlsym(handle, name);
    if (!symbol) return nullptr;
    Dl_info info{};
    link_map* map = nullptr;
    if (!dladdr(symbol, &info) || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
    if (!info.dli_fname || !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0) return nullptr;
    return symbol;
}

using NewChannelFunction = Orv_Channel* (*)();

}  // namespace

struct Orv_Engine::Impl {
    EngineInterface* previousGlobal = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<Orv_ChannelGroup>> groups;
    std::vector<std::unique_ptr<Orv_ChannelGroup>> removed;
    std::vector<std::unique_ptr<TypeEntry>> types;
    std::vector<Receiver> receivers;
    int delivering = 0;
    std::vector<void*> libraries;  // never closed: their channels may still exist

    TypeEntry* Find(const GUID& type) const {
        for (const auto& entry : types)
            if (entry->record.typeGuid == type) return entry.get();
        return nullptr;
    }

    bool IsRemoved(const Orv_ChannelGroup* group) const {
        if (!group) return false;
        for (const auto& g : removed)
            if (g.get() == group) return true;
        return false;
    }

    void DropInactiveReceivers() {
        if (delivering > 0) return;
        receivers.erase(std::remove_if(receivers.begin(), receivers.end(), [](const Receiver& r) { return !r.active; }),
                        receivers.end());
    }

    void ForgetReceiver(const Orv_Channel* channel) {
        for (Receiver& r : receivers)
            if (r.channel == channel) r.active = false;
        DropInactiveReceivers();
    }
};

namespace engine_internal {

void ChannelDestroyed(Orv_Channel* channel) {
    for (Orv_Engine* engine : Engines()) engine->RemoveEventReceiver(channel, -1);
}

}  // namespace engine_internal

Orv_Engine::Orv_Engine() : impl_(std::make_unique<Impl>()) {
    impl_->previousGlobal = globalEngine;
    globalEngine = this;
    Engines().push_back(this);

    // A built-in type is registered when its module makes a channel; the
    // record is the one that channel carries. (The tick source comes with the
    // value library, see engine/value/TickSourceChannel.cpp.)
    struct BuiltIn {
        NewChannelFunction make;
        GUID type;
        const char* name;
        bool unique;
    };
    const BuiltIn builtIns[] = {
        {NewTextChannel, engine_types::TextType, "Text", false},
        {NewBufferChannel, engine_types::BufferType, "Buffer", false},
        {NewTextureChannel, engine_types::TextureType, "Texture", false},
        {NewQueuedLoader, guids::QueuedLoaderType, "Queued Loader", true},
        {NewArrayUnique, guids::ArrayUniqueType, "Array Tables", true},
        {NewPublicLink, engine_types::PublicLinkType, "public link", false},
    };
    for (const BuiltIn& builtIn : builtIns) {
        std::unique_ptr<Orv_Channel> probe(builtIn.make());
        if (!probe) continue;
        ChannelType record = probe->GetChannelType();
        probe.reset();
        // A module whose channels carry no record of their own gets the
        // type's known GUID and name.
        if (record.typeGuid == GUID{}) {
            record.typeGuid = builtIn.type;
            if (record.familyGuid == GUID{}) record.familyGuid = builtIn.type;
            if (record.typeName[0] == '\0') std::strncpy(record.typeName, builtIn.name, sizeof record.typeName - 1);
        }
        RegisterType(record, [make = builtIn.make] { return make(); }, builtIn.unique);
    }
}

Orv_Engine::~Orv_Engine() {
    // Groups first (removed and live), then the unique channels.
    std::vector<std::unique_ptr<Orv_ChannelGroup>> groups = std::move(impl_->removed);
    impl_->removed.clear();
    for (auto& g : impl_->groups) groups.push_back(std::move(g));
    impl_->groups.clear();
    groups.clear();
    while (!impl_->removed.empty() || !impl_->groups.empty()) {
        // Destroyed channels may have made or removed groups meanwhile.
        auto more = std::move(impl_->removed);
        impl_->removed.clear();
        for (auto& g : impl_->groups) more.push_back(std::move(g));
        impl_->groups.clear();
        more.clear();
    }
    for (auto& entry : impl_->types) {
        std::unique_ptr<Orv_Channel> instance = std::move(entry->instance);
        instance.reset();
    }
    impl_->receivers.clear();
    auto& engines = Engines();
    engines.erase(std::remove(engines.begin(), engines.end(), this), engines.end());
    if (globalEngine == this) globalEngine = impl_->previousGlobal;
}

// ---------------------------------------------------------------- groups

Orv_ChannelGroup* Orv_Engine::CreateChannelGroup(const char* poolName, bool useNumber, int poolNr) {
    if (engine_faults::Fails(engine_faults::Point::CreateChannelGroup)) return nullptr;
    if (!poolName) return nullptr;
    if (!useNumber) {
        poolNr = 0;
        while (GetChannelGroupByName(poolName, poolNr)) ++poolNr;
    } else if (GetChannelGroupByName(poolName, poolNr)) {
        return nullptr;
    }
    auto group = std::make_unique<Orv_ChannelGroup>();
    Orv_ChannelGroup* raw = group.get();
    raw->SetPoolName(poolName);
    raw->SetPoolNr(poolNr);
    raw->SetGroupIndex(static_cast<int>(impl_->groups.size()));
    impl_->groups.push_back(std::move(group));
    return raw;
}

Orv_ChannelGroup* Orv_Engine::GetChannelGroupByIndex(int index) {
    if (engine_faults::Fails(engine_faults::Point::GetChannelGroupByIndex)) return nullptr;
    if (index < 0 || size_t(index) >= impl_->groups.size()) return nullptr;
    return impl_->groups[size_t(index)].get();
}

Orv_ChannelGroup* Orv_Engine::GetChannelGroupByName(const char* poolName, int poolNr) {
    if (!poolName) return nullptr;
    for (const auto& group : impl_->groups)
        if (group && group->GetPoolNr() == poolNr && engine_internal::NamesEqual(group->GetPoolName(), poolName))
            return group.get();
    return nullptr;
}

int Orv_Engine::GetHighestPoolNr(const char* poolName) {
    int highest = -1;
    bool any = false;
    if (!poolName) return highest;
    for (const auto& group : impl_->groups) {
        if (!group || !engine_internal::NamesEqual(group->GetPoolName(), poolName)) continue;
        if (!any || group->GetPoolNr() > highest) highest = group->GetPoolNr();
        any = true;
    }
    return any ? highest : -1;
}

void Orv_Engine::RemoveChannelGroupByIndex(int index) {
    if (index < 0 || size_t(index) >= impl_->groups.size() || !impl_->groups[size_t(index)]) return;
    std::unique_ptr<Orv_ChannelGroup> group = std::move(impl_->groups[size_t(index)]);
    group->SetGroupIndex(-1);
    impl_->removed.push_back(std::move(group));
}

int Orv_Engine::GetChannelGroupCount() { return static_cast<int>(impl_->groups.size()); }

void Orv_Engine::CollectRemovedGroups() {
    if (impl_->delivering > 0) return;  // a receiver's call is still running
    while (!impl_->removed.empty()) {
        auto removed = std::move(impl_->removed);
        impl_->removed.clear();
        removed.clear();  // destroying channels may remove further groups
    }
}

// ---------------------------------------------------------------- types

void Orv_Engine::RegisterType(const ChannelType& type, Factory factory, bool unique) {
    if (TypeEntry* entry = impl_->Find(type.typeGuid)) {
        entry->record = type;
        entry->factory = std::move(factory);
        entry->unique = unique;
        return;
    }
    auto entry = std::make_unique<TypeEntry>();
    entry->record = type;
    entry->factory = std::move(factory);
    entry->unique = unique;
    impl_->types.push_back(std::move(entry));
}

const ChannelType* Orv_Engine::FindType(const GUID& type) const {
    const TypeEntry* entry = impl_->Find(type);
    return entry ? &entry->record : nullptr;
}

const ChannelType* Orv_Engine::FindTypeByName(const char* name) const {
    if (!name) return nullptr;
    for (const auto& entry : impl_->types) {
        char typeName[sizeof entry->record.typeName + 1] = {};
        std::memcpy(typeName, entry->record.typeName, strnlen(entry->record.typeName, sizeof entry->record.typeName));
        if (engine_internal::NamesEqual(typeName, name)) return &entry->record;
    }
    return nullptr;
}

std::unique_ptr<Orv_Channel> Orv_Engine::MakeChannel(const GUID& type) {
    const TypeEntry* entry = impl_->Find(type);
    if (!entry || !entry->factory) return nullptr;
    // Copies: the factory may register types.
    const ChannelType record = entry->record;
    const Factory factory = entry->factory;
    std::unique_ptr<Orv_Channel> channel;
    try {
        channel.reset(factory());
    } catch (const std::exception&) {
        return nullptr;
    }
    if (channel) channel->SetChannelTypeRecord(record);
    return channel;
}

Orv_Channel* Orv_Engine::CreateChannelOfType(const GUID& type, int, int) {
    if (engine_faults::Fails(engine_faults::Point::CreateChannelOfType)) return nullptr;
    return MakeChannel(type).release();
}

Orv_Channel* Orv_Engine::GetUniqueChannelOfType(const GUID& type, int) {
    if (engine_faults::Fails(engine_faults::Point::GetUniqueChannelOfType)) return nullptr;
    TypeEntry* entry = impl_->Find(type);
    if (!entry || !entry->unique || !entry->available) return nullptr;
    if (entry->instance) return entry->instance.get();
    if (entry->making) return nullptr;
    entry->making = true;
    std::unique_ptr<Orv_Channel> made = MakeChannel(type);
    entry = impl_->Find(type);  // the registry may have grown meanwhile
    entry->making = false;
    if (!made) return nullptr;
    Orv_Channel* raw = made.get();
    entry->instance = std::move(made);
    Orv_List dependencies;
    raw->DoDependencyInit(&dependencies);
    raw->OneTimeInitialize();
    return raw;
}

void Orv_Engine::SetUniqueTypeAvailable(const GUID& type, bool available) {
    if (TypeEntry* entry = impl_->Find(type)) entry->available = available;
}

bool Orv_Engine::LoadPluginLibrary(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& reason) {
        if (error) *error = reason;
        return false;
    };
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return fail(reason ? reason : "cannot open " + path);
    }
    if (std::find(impl_->libraries.begin(), impl_->libraries.end(), handle) != impl_->libraries.end()) {
        dlclose(handle);  // drops the extra reference only; the library stays
        return true;
    }
    auto getType = reinterpret_cast<GetTypeEntry>(OwnSymbol(handle, "GetType"));
    auto init = reinterpret_cast<InitDLLEntry>(OwnSymbol(handle, "InitDLL"));
    const ChannelType* record = getType ? getType() : nullptr;
    if (!getType || !init || !record) {
        dlclose(handle);  // nothing of it was used
        return fail(path + ": no GetType and InitDLL");
    }
    RegisterType(*record, [init] { return init(); });

    // Further types a library may carry (the value library: the tick source).
    using GetExtraTypeFunction = const ChannelType* (*)(int);
    using InitExtraFunction = Orv_Channel* (*)(int);
    auto getExtra = reinterpret_cast<GetExtraTypeFunction>(OwnSymbol(handle, "GetExtraType"));
    auto initExtra = reinterpret_cast<InitExtraFunction>(OwnSymbol(handle, "InitExtraType"));
    if (getExtra && initExtra) {
        for (int i = 0; i < 64; ++i) {
            const ChannelType* extra = getExtra(i);
            if (!extra) break;
            RegisterType(*extra, [initExtra, i] { return initExtra(i); });
        }
    }
    impl_->libraries.push_back(handle);
    return true;
}

int Orv_Engine::LoadPluginFolder(const std::string& folder, std::string* error) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        if (error) *error = "cannot open folder " + folder;
        return 0;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
        if (IsPluginFileName(entry->d_name)) names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    int loaded = 0;
    std::string errors;
    for (const std::string& name : names) {
        std::string reason;
        if (LoadPluginLibrary(folder + "/" + name, &reason)) {
            ++loaded;
        } else {
            if (!errors.empty()) errors += "; ";
            errors += reason;
        }
    }
    if (error) *error = errors;
    return loaded;
}

// ---------------------------------------------------------------- events

void Orv_Engine::AddEventReceiver(Orv_Channel* channel, int event) {
    if (!channel) return;
    for (const Receiver& r : impl_->receivers)
        if (r.active && r.channel == channel && r.event == event) return;
    impl_->receivers.push_back(Receiver{channel, event, true});
}

// Event -1 (engine side): every event of the channel.
void Orv_Engine::RemoveEventReceiver(Orv_Channel* channel, int event) {
    for (Receiver& r : impl_->receivers)
        if (r.channel == channel && (event == -1 || r.event == event)) r.active = false;
    impl_->DropInactiveReceivers();
}

void Orv_Engine::DeliverFrameEvent(uint64_t data) {
    ++impl_->delivering;
    // Receivers added meanwhile wait for the next frame; removed ones are skipped.
    const size_t count = impl_->receivers.size();
    for (size_t i = 0; i < count && i < impl_->receivers.size(); ++i) {
        const Receiver r = impl_->receivers[i];
        if (!r.active || r.event != 0) continue;
        if (impl_->IsRemoved(r.channel->GetChannelGroup())) continue;
        r.channel->DoEvent(0, data);
    }
    --impl_->delivering;
    impl_->DropInactiveReceivers();
    CollectRemovedGroups();
}

double Orv_Engine::GetMillisecondsSinceStart() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - impl_->start).count();
}

bool Orv_Engine::IsChannelAlive(const Orv_Channel* channel) { return engine_internal::IsChannelLive(channel); }

void Orv_Engine::SetEchoMessages(bool echo) {
    generalMessage.SetEcho(echo);
    testMessage.SetEcho(echo);
    loadErrorMessage.SetEcho(echo);
    scriptErrorMessage.SetEcho(echo);
}

// ---------------------------------------------------------------- projects
//
// A project file: "TPRJ" (4 bytes, version 1), then one "PGRP" per group
// ("PNAM" pool name, "PNUM" pool number, "PFIL" group file name, "PDAT" the
// channel group data) and one "PUNQ" per unique channel ("TYPE" its type
// GUID, "DATA" its SaveChannel data).

bool Orv_Engine::SaveProject(const char* path) {
    OrvFileSaver saver;
    if (!saver.OpenFile(path)) return false;
    const uint32_t version = kProjectVersion;
    SaveBlock(saver, kProjectTag, &version, sizeof version);
    for (const auto& group : impl_->groups) {
        if (!group) continue;
        saver.BeginBlock(kGroupTag);
        if (const char* name = group->GetPoolName()) SaveBlock(saver, kPoolNameTag, name, std::strlen(name));
        const int32_t nr = group->GetPoolNr();
        SaveBlock(saver, kPoolNrTag, &nr, sizeof nr);
        const char* file = group->GetChannelGroupFileName();
        if (*file) SaveBlock(saver, kFileNameTag, file, std::strlen(file));
        OrvFileSaver data;
        data.OpenMemory();
        group->SaveChannelGroup(data);
        SaveBlock(saver, kGroupDataTag, data.GetBuffer(), data.GetBufferSize());
        saver.EndBlock();
    }
    for (const auto& entry : impl_->types) {
        if (!entry->instance) continue;
        saver.BeginBlock(kUniqueTag);
        SaveBlock(saver, kTypeTag, &entry->record.typeGuid, sizeof(GUID));
        OrvFileSaver data;
        data.OpenMemory();
        if (entry->instance->SaveChannel(data)) SaveBlock(saver, kDataTag, data.GetBuffer(), data.GetBufferSize());
        saver.EndBlock();
    }
    return saver.CloseFile();
}

bool Orv_Engine::LoadProject(const char* path) {
    OrvFileLoader file;
    if (!path || !file.LoadFile(path)) return false;
    const uint8_t* data = file.GetBuffer();
    const uint64_t size = uint64_t(file.GetBufferSize());
    if (!data || !OrvFileLoader::IsBlockSequence(data, size) || size < 12 || std::memcmp(data, kProjectTag, 4) != 0) return false;
    uint32_t version = 0;
    if (!file.GetInfoIfTag(kProjectTag) || file.GetCurrentTagSize() != sizeof version) return false;
    file.CopyTagDataToPointer(&version, sizeof version);
    if (version != kProjectVersion) return false;

    struct Block {
        const uint8_t* data;
        uint64_t size;
    };
    std::vector<Block> groups, uniques;
    // Every block after the header holds blocks.
    bool whole = true;
    file.ForEachBlock([&](const char* tag, uint64_t blockSize, const uint8_t* blockData) {
        if (blockData == data + 12) return;  // the header
        if (!OrvFileLoader::IsBlockSequence(blockData, blockSize)) whole = false;
        if (std::memcmp(tag, kGroupTag, 4) == 0) groups.push_back(Block{blockData, blockSize});
        if (std::memcmp(tag, kUniqueTag, 4) == 0) uniques.push_back(Block{blockData, blockSize});
    });
    if (!whole) return false;

    // The project replaces every group.
    for (int i = 0; i < GetChannelGroupCount(); ++i) RemoveChannelGroupByIndex(i);
    CollectRemovedGroups();

    // Unique channels first, so that channels starting in the groups find
    // their content.
    for (const Block& block : uniques) {
        OrvFileLoader loader;
        loader.SetBuffer(block.data, block.size, false);
        GUID type{};
        if (!loader.GetInfoIfTag(kTypeTag) || loader.GetCurrentTagSize() != sizeof type) continue;
        loader.CopyTagDataToPointer(&type, sizeof type);
        char text[39];
        GuidToText(type, text);
        Orv_Channel* unique = GetUniqueChannelOfType(type, 0);
        if (!unique) {
            loadErrorMessage("Unknown unique channel type", text);
            continue;
        }
        loader.Rewind();
        if (!loader.GetInfoIfTag(kDataTag)) continue;
        OrvFileLoader own;
        own.SetBuffer(loader.GetCurrentTagData(), loader.GetCurrentTagSize(), false);
        Orv_ChannelGroup context;
        if (!unique->LoadChannel(own, &context)) loadErrorMessage("Channel failed to load", text);
    }

    for (const Block& block : groups) {
        OrvFileLoader loader;
        loader.SetBuffer(block.data, block.size, false);
        std::string name, fileName;
        if (!LoadText(loader, kPoolNameTag, name)) continue;
        int32_t nr = 0;
        loader.Rewind();
        if (loader.GetInfoIfTag(kPoolNrTag) && loader.GetCurrentTagSize() == sizeof nr)
            loader.CopyTagDataToPointer(&nr, sizeof nr);
        const bool hasFile = LoadText(loader, kFileNameTag, fileName);
        Orv_ChannelGroup* group = CreateChannelGroup(name.c_str(), true, nr);
        if (!group) continue;
        if (hasFile) group->SetChannelGroupFileName(fileName.c_str());
        loader.Rewind();
        OrvFileLoader groupData;
        if (loader.GetInfoIfTag(kGroupDataTag))
            groupData.SetBuffer(loader.GetCurrentTagData(), loader.GetCurrentTagSize(), false);
        if (!group->LoadChannelGroup(groupData)) {
            loadErrorMessage("Channel group failed to load", name.c_str());
            RemoveChannelGroupByIndex(group->GetGroupIndex());
        }
    }
    CollectRemovedGroups();
    return true;
}
