// The engine's texture channel. The stand-in keeps a texture as the bytes of
// its file; the queued loader hands it bytes it has read itself.
#pragma once

#include <cstdint>
#include <vector>

#include "host/KelSiblingChannels.h"

class Kel_EngineTextureChannel final : public Kel_TextureChannel {
public:
    Kel_EngineTextureChannel();

    bool LoadTextureFile(const char* path) override;
    const uint8_t* GetTextureData() override;
    int32_t GetTextureSize() override;

    bool SaveChannel(OrvFileSaver& saver) override;
    bool LoadChannel(OrvFileLoader& loader, Orv_ChannelGroup* group) override;

    // Takes the bytes of a texture file read elsewhere; empty bytes empty the channel.
    void SetTextureBytes(std::vector<uint8_t> bytes);

private:
    std::vector<uint8_t> bytes_;
};
