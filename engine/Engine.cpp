// Orv_Engine: the stand-in engine. Holds the channel type registry, the
// channel groups by index, the unique channels, event delivery and project
// files, and loads plug-in libraries.
//
// Removed groups are unregistered at once (no lookup finds them, their index
// is -1) but destroyed only later: at the end of DeliverFrameEvent, in
// CollectRemovedGroups or with the engine. A script may remove the group that
// holds its own running channel, so the channel must outlive that call.
//
// Every look-up is through an index: groups by index in pages that go when
// their groups have gone (indices are never reused, and a removed group
// leaves nothing behind for good); groups by folded pool name and number;
// event receivers by channel.
#include "engine/Engine.h"
#include "engine/FaultInjection.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/AsciiCase.h"
#include "engine/BuiltInTypes.h"
#include "engine/ByteBlock.h"
#include "engine/EngineInternal.h"
#include "engine/PublicLink.h"
#include "host/OrvFile.h"

namespace {

struct TypeEntry {
    ChannelType record;
    Orv_Engine::Factory factory;
    // A library's own entry point, when the factory does no more than call
    // it: made through it directly, without copying the factory.
    InitDLLEntry entryPoint = nullptr;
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

// Group indices to groups, in pages of 256 indices. A page goes once every
// group on it has gone and no new index can fall on it, so removed groups
// cost a pointer per 256 indices at most.
class GroupTable {
public:
    Orv_ChannelGroup* At(int index) const {
        if (index < 0 || index >= next_) return nullptr;
        const Page* page = pages_[size_t(index) >> kPageBits].get();
        return page ? page->slots[size_t(index) & kPageMask].get() : nullptr;
    }

    // Gives the group the next index, never used before.
    int Add(std::unique_ptr<Orv_ChannelGroup> group) {
        const int index = next_++;
        const size_t pageNr = size_t(index) >> kPageBits;
        if (pageNr >= pages_.size()) pages_.resize(pageNr + 1);
        if (!pages_[pageNr]) pages_[pageNr] = std::make_unique<Page>();
        pages_[pageNr]->slots[size_t(index) & kPageMask] = std::move(group);
        ++pages_[pageNr]->used;
        return index;
    }

    std::unique_ptr<Orv_ChannelGroup> Take(int index) {
        if (!At(index)) return nullptr;
        const size_t pageNr = size_t(index) >> kPageBits;
        std::unique_ptr<Page>& page = pages_[pageNr];
        std::unique_ptr<Orv_ChannelGroup> group = std::move(page->slots[size_t(index) & kPageMask]);
        // The page of the next index stays: Add still fills it.
        if (--page->used == 0 && pageNr != (size_t(next_) >> kPageBits)) page.reset();
        return group;
    }

    int Bound() const { return next_; }

    // The groups in index order.
    template <class F>
    void ForEach(F&& visit) const {
        for (const auto& page : pages_) {
            if (!page) continue;
            for (const auto& group : page->slots)
                if (group) visit(group.get());
        }
    }

private:
    static constexpr size_t kPageBits = 8;
    static constexpr size_t kPageMask = (size_t(1) << kPageBits) - 1;
    struct Page {
        std::array<std::unique_ptr<Orv_ChannelGroup>, size_t(1) << kPageBits> slots;
        int used = 0;
    };
    std::vector<std::unique_ptr<Page>> pages_;
    int next_ = 0;
};

// The registered groups of one folded pool name: their indices, ascending,
// in all and by pool number.
struct Pool {
    std::set<int> indices;
    std::map<int, std::set<int>> byNr;
};

}  // namespace

struct Orv_Engine::Impl {
    EngineInterface* previousGlobal = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    GroupTable groups;
    std::unordered_map<std::string, Pool, engine_ascii::FoldedHash, engine_ascii::FoldedEqual> pools;
    std::vector<std::unique_ptr<Orv_ChannelGroup>> removed;
    std::unordered_set<const Orv_ChannelGroup*> removedSet;
    std::vector<std::unique_ptr<TypeEntry>> types;
    // In the order they were added; a removed receiver stays, inactive, until
    // the list is compacted (never while delivering). `active` holds, by
    // channel, the positions of its active receivers.
    std::vector<Receiver> receivers;
    std::unordered_map<const Orv_Channel*, std::vector<size_t>> active;
    size_t inactiveCount = 0;
    int delivering = 0;
    std::vector<void*> libraries;  // never closed: their channels may still exist

    // The entry found last is asked first: a group file's channels are
    // mostly of a few types. Entries are never removed, and an entry's type
    // never changes, so it stays right.
    TypeEntry* Find(const GUID& type) const {
        if (lastFound && lastFound->record.typeGuid == type) return lastFound;
        for (const auto& entry : types)
            if (entry->record.typeGuid == type) return lastFound = entry.get();
        return nullptr;
    }
    mutable TypeEntry* lastFound = nullptr;

    bool IsRemoved(const Orv_ChannelGroup* group) const {
        // A registered group has an index; only an unregistered one may be removed.
        return group && group->GetGroupIndex() < 0 && removedSet.count(group) != 0;
    }

    void IndexGroup(const Orv_ChannelGroup* group) {
        const char* name = group->GetPoolName();
        if (!name) return;  // a group without a pool name is found by no name
        auto it = pools.find(std::string_view(name));
        if (it == pools.end()) it = pools.emplace(engine_ascii::Folded(name), Pool{}).first;
        it->second.indices.insert(group->GetGroupIndex());
        it->second.byNr[group->GetPoolNr()].insert(group->GetGroupIndex());
    }

    void UnindexGroup(const Orv_ChannelGroup* group) {
        const char* name = group->GetPoolName();
        if (!name) return;
        auto it = pools.find(std::string_view(name));
        if (it == pools.end()) return;
        Pool& pool = it->second;
        pool.indices.erase(group->GetGroupIndex());
        auto nr = pool.byNr.find(group->GetPoolNr());
        if (nr != pool.byNr.end()) {
            nr->second.erase(group->GetGroupIndex());
            if (nr->second.empty()) pool.byNr.erase(nr);
        }
        if (pool.indices.empty()) pools.erase(it);
    }

    const Pool* FindPool(const char* name) const {
        if (!name) return nullptr;
        auto it = pools.find(std::string_view(name));
        return it == pools.end() ? nullptr : &it->second;
    }

    // Drops the inactive receivers once they are as many as the active ones,
    // so that removing costs no walk of the list each time.
    void DropInactiveReceivers() {
        if (delivering > 0 || inactiveCount == 0 || inactiveCount * 2 < receivers.size()) return;
        receivers.erase(std::remove_if(receivers.begin(), receivers.end(), [](const Receiver& r) { return !r.active; }),
                        receivers.end());
        inactiveCount = 0;
        active.clear();
        for (size_t i = 0; i < receivers.size(); ++i) active[receivers[i].channel].push_back(i);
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
    // Groups first (removed and live), then the unique channels. Destroyed
    // channels may make or remove groups meanwhile.
    while (!impl_->removed.empty() || impl_->groups.Bound() > 0) {
        std::vector<std::unique_ptr<Orv_ChannelGroup>> groups = std::move(impl_->removed);
        impl_->removed.clear();
        impl_->removedSet.clear();
        GroupTable live = std::move(impl_->groups);
        impl_->groups = GroupTable();
        impl_->pools.clear();
        live.ForEach([&](Orv_ChannelGroup* group) { group->registry_ = nullptr; });
        groups.clear();
        // `live` goes here, its groups in index order.
    }
    for (auto& entry : impl_->types) {
        std::unique_ptr<Orv_Channel> instance = std::move(entry->instance);
        instance.reset();
    }
    impl_->receivers.clear();
    impl_->active.clear();
    auto& engines = Engines();
    engines.erase(std::remove(engines.begin(), engines.end(), this), engines.end());
    if (globalEngine == this) globalEngine = impl_->previousGlobal;
}

// ---------------------------------------------------------------- groups

Orv_ChannelGroup* Orv_Engine::CreateChannelGroup(const char* poolName, bool useNumber, int poolNr) {
    if (engine_faults::Fails(engine_faults::Point::CreateChannelGroup)) return nullptr;
    if (!poolName) return nullptr;
    const Pool* pool = impl_->FindPool(poolName);
    if (!useNumber) {
        // The lowest free number from 0: walk the numbers in use upward.
        poolNr = 0;
        if (pool)
            for (auto it = pool->byNr.lower_bound(0); it != pool->byNr.end() && it->first == poolNr; ++it) ++poolNr;
    } else if (pool && pool->byNr.count(poolNr)) {
        return nullptr;
    }
    auto group = std::make_unique<Orv_ChannelGroup>();
    Orv_ChannelGroup* raw = group.get();
    raw->SetPoolName(poolName);
    raw->SetPoolNr(poolNr);
    raw->SetGroupIndex(impl_->groups.Add(std::move(group)));
    raw->registry_ = this;
    impl_->IndexGroup(raw);
    return raw;
}

Orv_ChannelGroup* Orv_Engine::GetChannelGroupByIndex(int index) {
    if (engine_faults::Fails(engine_faults::Point::GetChannelGroupByIndex)) return nullptr;
    return impl_->groups.At(index);
}

LiveChannelAt Orv_Engine::GetLiveChannelAt(int groupIndex, int channelIndex) {
    // The same failure as the look-up of the group by index.
    if (engine_faults::Fails(engine_faults::Point::GetChannelGroupByIndex)) return {};
    const Orv_ChannelGroup* group = impl_->groups.At(groupIndex);
    if (!group) return {};
    // A registered group owns the channels it holds: one found there is alive.
    Orv_Channel* channel = group->GetChannel(channelIndex);
    if (!channel) return {};
    return {channel, channel->GetChannelTypeRecord().familyGuid};
}

Orv_ChannelGroup* Orv_Engine::GetChannelGroupByName(const char* poolName, int poolNr) {
    if (engine_faults::Fails(engine_faults::Point::GetChannelGroupByName)) return nullptr;
    const Pool* pool = impl_->FindPool(poolName);
    if (!pool) return nullptr;
    auto it = pool->byNr.find(poolNr);
    return it == pool->byNr.end() ? nullptr : impl_->groups.At(*it->second.begin());
}

Orv_ChannelGroup* Orv_Engine::GetFirstChannelGroupByName(const char* poolName) {
    if (engine_faults::Fails(engine_faults::Point::GetChannelGroupByName)) return nullptr;
    const Pool* pool = impl_->FindPool(poolName);
    return pool ? impl_->groups.At(*pool->indices.begin()) : nullptr;
}

int Orv_Engine::GetHighestPoolNr(const char* poolName) {
    const Pool* pool = impl_->FindPool(poolName);
    return pool ? pool->byNr.rbegin()->first : -1;
}

std::vector<Orv_ChannelGroup*> Orv_Engine::GetChannelGroups() const {
    std::vector<Orv_ChannelGroup*> groups;
    impl_->groups.ForEach([&](Orv_ChannelGroup* group) { groups.push_back(group); });
    return groups;
}

void Orv_Engine::RemoveChannelGroupByIndex(int index) {
    Orv_ChannelGroup* registered = impl_->groups.At(index);
    if (!registered) return;
    impl_->UnindexGroup(registered);
    std::unique_ptr<Orv_ChannelGroup> group = impl_->groups.Take(index);
    group->SetGroupIndex(-1);
    group->registry_ = nullptr;
    impl_->removedSet.insert(group.get());
    impl_->removed.push_back(std::move(group));
}

int Orv_Engine::GetChannelGroupCount() { return impl_->groups.Bound(); }

void Orv_Engine::GroupKeysChanging(Orv_ChannelGroup* group) { impl_->UnindexGroup(group); }

void Orv_Engine::GroupKeysChanged(Orv_ChannelGroup* group) { impl_->IndexGroup(group); }

void Orv_Engine::CollectRemovedGroups() {
    if (impl_->delivering > 0) return;  // a receiver's call is still running
    while (!impl_->removed.empty()) {
        auto removed = std::move(impl_->removed);
        impl_->removed.clear();
        for (const auto& group : removed) impl_->removedSet.erase(group.get());
        removed.clear();  // destroying channels may remove further groups
    }
}

// ---------------------------------------------------------------- types

void Orv_Engine::RegisterType(const ChannelType& type, Factory factory, bool unique) {
    if (TypeEntry* entry = impl_->Find(type.typeGuid)) {
        entry->record = type;
        entry->factory = std::move(factory);
        entry->entryPoint = nullptr;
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
    std::unique_ptr<Orv_Channel> channel;
    try {
        if (const InitDLLEntry entryPoint = entry->entryPoint) {
            channel.reset(entryPoint());
        } else {
            const Factory factory = entry->factory;
            channel.reset(factory());
        }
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
    if (TypeEntry* entry = impl_->Find(record->typeGuid)) entry->entryPoint = init;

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
    std::vector<size_t>& positions = impl_->active[channel];
    for (size_t position : positions)
        if (impl_->receivers[position].event == event) return;
    positions.push_back(impl_->receivers.size());
    impl_->receivers.push_back(Receiver{channel, event, true});
}

// Event -1 (engine side): every event of the channel.
void Orv_Engine::RemoveEventReceiver(Orv_Channel* channel, int event) {
    auto it = impl_->active.find(channel);
    if (it == impl_->active.end()) return;
    std::vector<size_t>& positions = it->second;
    for (size_t i = 0; i < positions.size();) {
        Receiver& r = impl_->receivers[positions[i]];
        if (event == -1 || r.event == event) {
            r.active = false;
            ++impl_->inactiveCount;
            positions.erase(positions.begin() + long(i));
        } else {
            ++i;
        }
    }
    if (positions.empty()) impl_->active.erase(it);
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
    for (Orv_ChannelGroup* group : GetChannelGroups()) {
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
    for (Orv_ChannelGroup* group : GetChannelGroups()) RemoveChannelGroupByIndex(group->GetGroupIndex());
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
