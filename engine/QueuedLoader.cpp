// The engine's queued loader. Entries are worked on in queue order, a
// bounded number of bytes per event, and stay in the queue as finished
// until nothing is pending any more, so the progress of a name rises
// steadily to 1 while its loads run.

#include "engine/QueuedLoader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/BuiltInTypes.h"
#include "engine/TextureChannel.h"
#include "host/EngineHelpers.h"
#include "host/EngineInterface.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"

// The interface's vtable and type information live in the engine library.
Kel_DynamicLuaLoading::~Kel_DynamicLuaLoading() = default;

namespace {

ChannelType QueuedLoaderTypeRecord() {
    return ChannelType("Queued Loader", guids::QueuedLoaderType, guids::QueuedLoaderType);
}

// Buffer and texture sizes are counted in 32 bits.
constexpr uint64_t kLargestFile = engine_internal::kLargestReadableFile;

}  // namespace

Kel_QueuedLoader::Kel_QueuedLoader() {
    SetChannelName("Queued Loader");
    SetChannelTypeRecord(QueuedLoaderTypeRecord());
}

Kel_QueuedLoader::~Kel_QueuedLoader() = default;

bool Kel_QueuedLoader::SameName(const std::optional<std::string>& name, const char* entryName) {
    if (!entryName) return !name.has_value();
    return name.has_value() && *name == entryName;
}

float Kel_QueuedLoader::EntryProgress(const Entry& entry) {
    if (entry.finished) return 1.0f;
    if (!entry.opened || entry.total == 0) return 0.0f;
    return float(double(entry.bytes.size()) / double(entry.total));
}

int Kel_QueuedLoader::GetPendingCount() const {
    return int(std::count_if(queue_.begin(), queue_.end(), [](const Entry& e) { return !e.finished; }));
}

void Kel_QueuedLoader::Queue(Entry entry) {
    // A new load under a name starts a new batch: earlier finished loads of
    // that name no longer count towards its progress.
    std::erase_if(queue_, [&](const Entry& e) {
        return e.finished && (entry.name ? SameName(e.name, entry.name->c_str()) : !e.name.has_value());
    });
    queue_.push_back(std::move(entry));
}

void Kel_QueuedLoader::QueueChannelGroup(const char* path, const char* poolName, int poolNr,
                                         const char* entryName) {
    if (!path || !poolName) return;
    Entry entry;
    if (entryName) entry.name = entryName;
    entry.kind = Kind::Group;
    entry.path = path;
    entry.poolName = poolName;
    entry.poolNr = poolNr;
    Queue(std::move(entry));
}

void Kel_QueuedLoader::QueueFile(const char* path, Orv_Channel* channel, const char* entryName, int kind) {
    if (!path || !channel || (kind != 1 && kind != 2)) return;
    Entry entry;
    if (entryName) entry.name = entryName;
    entry.kind = kind == 1 ? Kind::Texture : Kind::Buffer;
    entry.path = path;
    entry.target = std::make_unique<Orv_Channel>();
    entry.target->SetChildCreationCount(1);
    if (!entry.target->SetChildChannel(0, channel)) return;  // not a live channel
    Queue(std::move(entry));
}

Orv_Channel* Kel_QueuedLoader::LiveTarget(const Entry& entry) {
    if (!entry.target) return nullptr;
    SmartChannel target;
    if (!target.SetChannel(entry.target->GetInternalChild(0))) return nullptr;
    return target.GetChannel();
}

void Kel_QueuedLoader::RemoveEntireQueue() { queue_.clear(); }

void Kel_QueuedLoader::RemoveQueueEntry(const char* entryName) {
    std::erase_if(queue_, [&](const Entry& e) { return SameName(e.name, entryName); });
}

float Kel_QueuedLoader::GetQueueProgress(const char* entryName) {
    double sum = 0.0;
    int count = 0;
    for (const Entry& e : queue_) {
        if (entryName && !SameName(e.name, entryName)) continue;
        sum += EntryProgress(e);
        ++count;
    }
    return count == 0 ? 1.0f : float(sum / count);
}

size_t Kel_QueuedLoader::ReadStep(Entry& entry, size_t budget) {
    if (!entry.opened) {
        // Only a regular file that fits the host's sizes; a device, a FIFO or
        // a folder fails without a byte read.
        if (!entry.file.Open(entry.path.c_str(), kLargestFile)) return 0;
        entry.total = entry.file.Size();
        entry.bytes.reserve(size_t(entry.total));
        entry.opened = true;
    }
    const uint64_t left = entry.total - entry.bytes.size();
    const size_t want = size_t(std::min<uint64_t>(left, budget));
    const size_t before = entry.bytes.size();
    entry.bytes.resize(before + want);
    const int64_t read = entry.file.Read(entry.bytes.data() + before, want);
    const size_t got = read > 0 ? size_t(read) : 0;
    entry.bytes.resize(before + got);
    // A file that ended early (it shrank since it was opened) is done with what it had.
    if (got < want) entry.total = entry.bytes.size();
    return got;
}

void Kel_QueuedLoader::Fail(const Entry& entry) {
    static constexpr const char* kMessages[] = {"Channel group failed to load", "Texture failed to load",
                                                "Buffer failed to load"};
    GetEngineInterface()->loadErrorMessage(kMessages[int(entry.kind)], entry.path.c_str());
    if (entry.kind == Kind::Group) return;
    // As with a load at once, a load that cannot be read leaves its channel empty.
    Orv_Channel* channel = LiveTarget(entry);
    if (!channel) return;
    if (entry.kind == Kind::Texture) {
        if (auto* texture = dynamic_cast<Kel_EngineTextureChannel*>(channel)) texture->SetTextureBytes({});
    } else if (channel->GetChannelType().familyGuid == guids::BufferFamily) {
        if (auto* buffer = dynamic_cast<Kel_BufferChannel*>(channel)) buffer->SetBufferData(nullptr, 0);
    }
}

void Kel_QueuedLoader::Complete(Entry& entry) {
    EngineInterface* engine = GetEngineInterface();
    if (entry.kind == Kind::Group) {
        // Two queued loads of one pool name and number: the first one wins.
        if (engine->GetChannelGroupByName(entry.poolName.c_str(), entry.poolNr)) return;
        Orv_ChannelGroup* group = engine->CreateChannelGroup(entry.poolName.c_str(), true, entry.poolNr);
        if (!group) return;
        // The group's channels resolve their paths against this file.
        group->SetChannelGroupFileName(entry.path.c_str());
        OrvFileLoader loader;
        if (loader.SetBuffer(entry.bytes.data(), entry.bytes.size(), false) && group->LoadChannelGroup(loader)) {
            group->SetChannelGroupFileName(entry.path.c_str());
            group->CheckPublicChannels();
            return;
        }
        engine->loadErrorMessage("Channel group failed to load", entry.path.c_str());
        engine->RemoveChannelGroupByIndex(group->GetGroupIndex());
        return;
    }
    // The target may have been deleted since it was queued.
    Orv_Channel* channel = LiveTarget(entry);
    if (!channel) return;
    if (entry.kind == Kind::Texture) {
        if (auto* texture = dynamic_cast<Kel_EngineTextureChannel*>(channel))
            texture->SetTextureBytes(std::move(entry.bytes));
        else if (auto* other = dynamic_cast<Kel_TextureChannel*>(channel))
            other->LoadTextureFile(entry.path.c_str());  // a texture type that reads its own files
        return;
    }
    if (channel->GetChannelType().familyGuid != guids::BufferFamily) return;
    if (auto* buffer = dynamic_cast<Kel_BufferChannel*>(channel))
        buffer->SetBufferData(entry.bytes.data(), int32_t(entry.bytes.size()));
}

void Kel_QueuedLoader::HandleEvent(int event, uint64_t data) {
    if (event != 0) return;
    size_t budget = stepBytes_;
    while (budget > 0) {
        auto pending = std::find_if(queue_.begin(), queue_.end(), [](const Entry& e) { return !e.finished; });
        if (pending == queue_.end()) break;
        const size_t index = size_t(pending - queue_.begin());
        bool done = false;
        bool failed = false;
        try {
            Entry& entry = queue_[index];
            budget -= ReadStep(entry, budget);
            failed = !entry.opened;
            done = failed || entry.bytes.size() == entry.total;
        } catch (...) {
            // Out of memory for the file: the entry cannot be loaded.
            done = failed = true;
        }
        if (!done) continue;
        // Take the entry out before any host call: what it makes may call back
        // into the loader and change the queue.
        Entry taken = std::move(queue_[index]);
        queue_[index] = Entry{};
        queue_[index].name = taken.name;
        queue_[index].kind = taken.kind;
        queue_[index].finished = true;
        taken.file.Close();
        try {
            if (failed)
                Fail(taken);
            else
                Complete(taken);
        } catch (...) {
            // Nothing of a failed completion is kept; the entry is done.
        }
    }
    if (GetPendingCount() == 0) queue_.clear();
}

// The factory hands the new channel to the engine, which owns it from then on.
Orv_Channel* NewQueuedLoader() { return std::make_unique<Kel_QueuedLoader>().release(); }
