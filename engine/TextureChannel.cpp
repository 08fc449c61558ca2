// The engine's texture channel: loads a texture file and keeps its bytes.

#include "engine/TextureChannel.h"

#include <cstring>
#include <limits>
#include <memory>

#include "engine/BuiltInTypes.h"
#include "engine/ByteBlock.h"
#include "host/EngineInterface.h"
#include "host/OrvFile.h"

// The interface's vtable and type information live in the engine library;
// the script library tells texture channels apart by their class.
Kel_TextureChannel::~Kel_TextureChannel() = default;

namespace {

constexpr const char* kTextureTag = "TXDT";

// Texture channels have no shared family: the type is its own family.
ChannelType TextureTypeRecord() {
    return ChannelType("Texture", engine_types::TextureType, engine_types::TextureType);
}

}  // namespace

Kel_EngineTextureChannel::Kel_EngineTextureChannel() {
    SetChannelName("Texture");
    SetChannelTypeRecord(TextureTypeRecord());
}

bool Kel_EngineTextureChannel::LoadTextureFile(const char* path) {
    bytes_.clear();
    OrvFileLoader file;
    if (!path || !file.LoadFile(path)) {
        GetEngineInterface()->loadErrorMessage("Texture failed to load", path);
        return false;
    }
    const uint8_t* data = file.GetBuffer();
    const int32_t size = file.GetBufferSize();
    if (data && size > 0) bytes_.assign(data, data + size);
    return true;
}

const uint8_t* Kel_EngineTextureChannel::GetTextureData() { return bytes_.empty() ? nullptr : bytes_.data(); }

int32_t Kel_EngineTextureChannel::GetTextureSize() { return static_cast<int32_t>(bytes_.size()); }

void Kel_EngineTextureChannel::SetTextureBytes(std::vector<uint8_t> bytes) {
    // The sizes are given out in 32 bits.
    if (bytes.size() > size_t(std::numeric_limits<int32_t>::max())) bytes.clear();
    bytes_ = std::move(bytes);
}

bool Kel_EngineTextureChannel::SaveChannel(OrvFileSaver& saver) {
    if (!Orv_Channel::SaveChannel(saver)) return false;
    SaveByteBlock(saver, kTextureTag, bytes_);
    return true;
}

bool Kel_EngineTextureChannel::LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) {
    if (!Orv_Channel::LoadChannel(loader, group)) return false;
    return LoadByteBlock(loader, kTextureTag, bytes_);
}

// The factory hands the new channel to the engine, which owns it from then on.
Orv_Channel* NewTextureChannel() { return std::make_unique<Kel_EngineTextureChannel>().release(); }
