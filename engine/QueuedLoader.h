// The engine's queued loader: loads queued channel groups, textures and
// buffers a bounded number of bytes at a time, on the events the script
// channels pass on, so a large file takes several frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/RegularFile.h"
#include "host/KelSiblingChannels.h"

class Kel_QueuedLoader final : public Kel_DynamicLuaLoading {
public:
    static constexpr size_t kDefaultStepBytes = 64 * 1024;

    Kel_QueuedLoader();
    ~Kel_QueuedLoader() override;

    void HandleEvent(int event, uint64_t data) override;
    void QueueChannelGroup(const char* path, const char* poolName, int poolNr, const char* entryName) override;
    void RemoveEntireQueue() override;
    void RemoveQueueEntry(const char* entryName) override;
    float GetQueueProgress(const char* entryName) override;
    void QueueFile(const char* path, Orv_Channel* channel, const char* entryName, int kind) override;

    // How many bytes one event reads at most (at least 1).
    void SetStepBytes(size_t bytes) { stepBytes_ = bytes > 0 ? bytes : 1; }
    size_t GetStepBytes() const { return stepBytes_; }
    // Entries queued and not yet finished.
    int GetPendingCount() const;

private:
    enum class Kind { Group, Texture, Buffer };

    struct Entry {
        std::optional<std::string> name;  // none: queued without a name
        Kind kind = Kind::Group;
        std::string path;
        std::string poolName;             // groups
        int poolNr = 0;                   // groups
        // Files: a channel of the loader's own with one child link to the
        // target. The engine cuts a link when its channel is destroyed, so a
        // new channel made later at the same address is never taken for it.
        std::unique_ptr<Orv_Channel> target;
        engine_internal::RegularFile file;
        bool opened = false;
        uint64_t total = 0;
        std::vector<uint8_t> bytes;
        bool finished = false;
    };

    void Queue(Entry entry);
    // Reads at most `budget` bytes of the entry; gives the bytes read.
    // Marks the entry finished and reports when its file cannot be read.
    size_t ReadStep(Entry& entry, size_t budget);
    // Makes what a fully read entry stands for. The entry is no longer in
    // the queue, so calls back into the loader from here are safe.
    void Complete(Entry& entry);
    void Fail(const Entry& entry);
    static bool SameName(const std::optional<std::string>& name, const char* entryName);
    static float EntryProgress(const Entry& entry);
    // The entry's target while it is still the channel that was queued, else none.
    static Orv_Channel* LiveTarget(const Entry& entry);

    std::vector<Entry> queue_;
    size_t stepBytes_ = kDefaultStepBytes;
};
