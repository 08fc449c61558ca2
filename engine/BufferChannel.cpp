// The engine's data buffer channel: keeps one block of bytes, saved and
// loaded with the channel.

#include <cstring>
#include <memory>
#include <vector>

#include "engine/BuiltInTypes.h"
#include "engine/ByteBlock.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvFile.h"

// The interface's vtable and type information live in the engine library.
Kel_BufferChannel::~Kel_BufferChannel() = default;

namespace {

constexpr const char* kBufferTag = "BUFD";

ChannelType BufferTypeRecord() {
    return ChannelType("Buffer", engine_types::BufferType, guids::BufferFamily);
}

class Kel_EngineBufferChannel final : public Kel_BufferChannel {
public:
    Kel_EngineBufferChannel() {
        SetChannelName("Buffer");
        SetChannelTypeRecord(BufferTypeRecord());
    }

    void SetBufferData(const void* bytes, int32_t size) override {
        // A negative size, or none, leaves the channel empty.
        if (!bytes || size <= 0) {
            bytes_.clear();
            return;
        }
        const auto* first = static_cast<const uint8_t*>(bytes);
        bytes_.assign(first, first + size);
    }
    const uint8_t* GetBufferData() override { return bytes_.empty() ? nullptr : bytes_.data(); }
    int32_t GetBufferSize() override { return static_cast<int32_t>(bytes_.size()); }

    bool SaveChannel(OrvFileSaver& saver) override {
        if (!Orv_Channel::SaveChannel(saver)) return false;
        SaveByteBlock(saver, kBufferTag, bytes_);
        return true;
    }

    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override {
        if (!Orv_Channel::LoadChannel(loader, group)) return false;
        return LoadByteBlock(loader, kBufferTag, bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace

// The factory hands the new channel to the engine, which owns it from then on.
Orv_Channel* NewBufferChannel() { return std::make_unique<Kel_EngineBufferChannel>().release(); }
