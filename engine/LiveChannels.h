// The process-wide register of live channels (engine side). Each channel
// holds a slot from its construction to its destruction; the slot carries
// the channel's serial (never reused), so a ChannelHandle names one channel
// and never another, and checking one takes no lock and no look-up. Beside
// it, a set of the live channels' addresses answers "is this pointer a live
// channel" (under the lock), and each slot keeps the channels that link to
// its channel, so that a destroyed channel's links are cut.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "host/OrvChannel.h"

namespace engine_internal {

class LiveChannels {
public:
    struct Slot {
        std::atomic<uint64_t> serial{0};  // 0: free
        std::atomic<Orv_Channel*> channel{nullptr};
        // channel linking to this slot's channel -> number of its links to it
        std::unordered_map<Orv_Channel*, int> referrers;
    };

    // Never destroyed: channels may outlive static destruction.
    static LiveChannels& Get();

    // Guards everything but the lock-free handle check.
    std::mutex mutex;

    // With the lock held: gives the channel a slot and a serial.
    ChannelHandle Add(Orv_Channel* channel);
    // With the lock held: frees the channel's slot.
    void Remove(Orv_Channel* channel, ChannelHandle handle);
    // With the lock held: whether the address is a live channel's.
    bool Contains(const Orv_Channel* channel) const;
    // With the lock held: the channels linking to a channel, when it is live.
    std::unordered_map<Orv_Channel*, int>* Referrers(const Orv_Channel* channel) {
        return Contains(channel) ? ReferrersOf(channel->GetChannelHandle()) : nullptr;
    }
    // The same for a channel known to be live (a channel asking for its own).
    std::unordered_map<Orv_Channel*, int>* ReferrersOf(ChannelHandle handle) {
        return handle.serial == 0 ? nullptr : &At(handle).referrers;
    }

    // Without the lock: the channel the handle names while it lives, else none.
    Orv_Channel* Resolve(ChannelHandle handle) const {
        if (handle.serial == 0 || handle.slot >= kChunkSize * kMaxChunks) return nullptr;
        const Slot* chunk = chunks_[handle.slot >> kChunkBits].load(std::memory_order_acquire);
        if (!chunk) return nullptr;
        const Slot& slot = chunk[handle.slot & kChunkMask];
        if (slot.serial.load(std::memory_order_acquire) != handle.serial) return nullptr;
        Orv_Channel* channel = slot.channel.load(std::memory_order_acquire);
        // Read again: a slot freed and given to another channel meanwhile is not this one.
        return slot.serial.load(std::memory_order_acquire) == handle.serial ? channel : nullptr;
    }

private:
    LiveChannels() = default;
    Slot& At(ChannelHandle handle) { return chunks_[handle.slot >> kChunkBits].load()[handle.slot & kChunkMask]; }

    // An open-addressing set of addresses (linear probing, deletion by
    // shifting back), so that a channel's arrival costs no allocation.
    class AddressSet {
    public:
        bool Contains(const void* address) const;
        void Insert(const void* address);
        void Erase(const void* address);

    private:
        static constexpr unsigned kPageBits = 12;  // the addresses of a 4 KiB page take neighbouring slots,
        static constexpr unsigned kSpanBits = 6;   // one for each 64 bytes
        static constexpr size_t kMinimumCapacity = 64;
        size_t Home(const void* address) const;
        void Rehash(size_t capacity);
        std::vector<const void*> table_;
        size_t count_ = 0;
    };

    static constexpr uint32_t kChunkBits = 10;
    static constexpr uint32_t kChunkSize = uint32_t(1) << kChunkBits;
    static constexpr uint32_t kChunkMask = kChunkSize - 1;
    static constexpr uint32_t kMaxChunks = uint32_t(1) << 18;

    // Chunks are never freed or moved, so a reader may hold a slot's address.
    std::atomic<Slot*> chunks_[kMaxChunks] = {};
    std::vector<std::unique_ptr<Slot[]>> owned_;
    std::vector<uint32_t> free_;
    uint32_t used_ = 0;  // slots handed out so far
    uint64_t nextSerial_ = 1;
    AddressSet addresses_;
};

}  // namespace engine_internal
