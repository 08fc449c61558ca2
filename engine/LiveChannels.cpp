// The register of live channels: slots with serials, and the set of live
// addresses.
#include "engine/LiveChannels.h"

namespace engine_internal {

LiveChannels& LiveChannels::Get() {
    static LiveChannels* live = new LiveChannels;
    return *live;
}

ChannelHandle LiveChannels::Add(Orv_Channel* channel) {
    addresses_.Insert(channel);
    uint32_t index = 0;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        if (used_ == kChunkSize * kMaxChunks) return ChannelHandle{};  // no slot: only the address set knows it
        index = used_++;
        if ((index & kChunkMask) == 0) {
            owned_.push_back(std::make_unique<Slot[]>(kChunkSize));
            chunks_[index >> kChunkBits].store(owned_.back().get(), std::memory_order_release);
        }
    }
    const ChannelHandle handle{nextSerial_++, index};
    Slot& slot = At(handle);
    slot.channel.store(channel, std::memory_order_relaxed);
    slot.serial.store(handle.serial, std::memory_order_release);
    return handle;
}

void LiveChannels::Remove(Orv_Channel* channel, ChannelHandle handle) {
    addresses_.Erase(channel);
    if (handle.serial == 0) return;
    Slot& slot = At(handle);
    slot.serial.store(0, std::memory_order_release);
    slot.channel.store(nullptr, std::memory_order_relaxed);
    slot.referrers.clear();
    free_.push_back(handle.slot);
}

bool LiveChannels::Contains(const Orv_Channel* channel) const { return addresses_.Contains(channel); }

// ---------------------------------------------------------------- addresses

// An address's home is its page's place, spread by a 64-bit finaliser of the
// page number, plus its 64-byte span: the channels of one 4 KiB page take
// neighbouring slots in address order, and no two the same (a channel is
// larger than a span, the table at least as large as a page's spans).
// Channels made one after another from the same memory so fill slots a few to
// a cache line, instead of a cache line each; pages fall apart as any keys.
size_t LiveChannels::AddressSet::Home(const void* address) const {
    static_assert(sizeof(Orv_Channel) >= (size_t(1) << kSpanBits));
    static_assert(kMinimumCapacity >= (size_t(1) << (kPageBits - kSpanBits)));
    const uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address));
    uint64_t page = a >> kPageBits;
    page ^= page >> 33;
    page *= 0xff51afd7ed558ccdull;
    page ^= page >> 33;
    return size_t(page + (a >> kSpanBits)) & (table_.size() - 1);
}

bool LiveChannels::AddressSet::Contains(const void* address) const {
    if (!address || table_.empty()) return false;
    for (size_t i = Home(address);; i = (i + 1) & (table_.size() - 1)) {
        if (table_[i] == address) return true;
        if (!table_[i]) return false;
    }
}

void LiveChannels::AddressSet::Insert(const void* address) {
    if (!address) return;
    if ((count_ + 1) * 2 > table_.size()) Rehash(table_.empty() ? kMinimumCapacity : table_.size() * 2);
    size_t i = Home(address);
    for (; table_[i]; i = (i + 1) & (table_.size() - 1))
        if (table_[i] == address) return;  // there already
    table_[i] = address;
    ++count_;
}

void LiveChannels::AddressSet::Erase(const void* address) {
    if (!address || table_.empty()) return;
    const size_t mask = table_.size() - 1;
    size_t i = Home(address);
    while (table_[i] != address) {
        if (!table_[i]) return;
        i = (i + 1) & mask;
    }
    // Shift back every later entry of the run that may take the hole.
    for (size_t j = (i + 1) & mask; table_[j]; j = (j + 1) & mask) {
        const size_t home = Home(table_[j]);
        // The entry at j stays unless the hole lies between its home and j (cyclically).
        const bool between = i <= j ? (home <= i || home > j) : (home <= i && home > j);
        if (between) {
            table_[i] = table_[j];
            i = j;
        }
    }
    table_[i] = nullptr;
    --count_;
    // The table keeps its size: it is as large as the most channels alive at
    // once needed, so that channels coming and going cost no rehashing.
}

void LiveChannels::AddressSet::Rehash(size_t capacity) {
    std::vector<const void*> old = std::move(table_);
    table_.assign(capacity, nullptr);
    const size_t mask = capacity - 1;
    for (const void* address : old) {
        if (!address) continue;
        size_t i = Home(address);
        while (table_[i]) i = (i + 1) & mask;
        table_[i] = address;
    }
}

}  // namespace engine_internal
