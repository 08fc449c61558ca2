// The engine's texture channel: its type, loading a file, failing to, and
// keeping its bytes through save and load.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvFile.h"
#include "tests/support/TempFolder.h"

namespace {

std::vector<uint8_t> Content(Kel_TextureChannel& texture) {
    const uint8_t* data = texture.GetTextureData();
    if (!data || texture.GetTextureSize() <= 0) return {};
    return std::vector<uint8_t>(data, data + texture.GetTextureSize());
}

class TextureChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        std::unique_ptr<Orv_Channel> made = engine.MakeChannel(engine_types::TextureType);
        ASSERT_NE(dynamic_cast<Kel_TextureChannel*>(made.get()), nullptr);
        texture.reset(dynamic_cast<Kel_TextureChannel*>(made.release()));
    }

    test_support::TempFolder folder;
    Orv_Engine engine;
    std::unique_ptr<Kel_TextureChannel> texture;
};

TEST_F(TextureChannelTest, TypeIsItsOwnFamily) {
    const ChannelType type = texture->GetChannelType();
    EXPECT_STREQ(type.typeName, "Texture");
    EXPECT_EQ(type.typeGuid, engine_types::TextureType);
    EXPECT_EQ(type.familyGuid, engine_types::TextureType);
    for (const GUID& family : {guids::BufferFamily, guids::ValueFamily, guids::TextFamily})
        EXPECT_NE(type.familyGuid, family);
    std::unique_ptr<Orv_Channel> direct(NewTextureChannel());
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->GetChannelType().familyGuid, engine_types::TextureType);
}

TEST_F(TextureChannelTest, LoadsFileOrEndsEmptyWithMessage) {
    const std::vector<uint8_t> image = test_support::PatternBytes(4096, 5);
    ASSERT_TRUE(test_support::WriteBytes(folder.File("image.tex"), image));
    ASSERT_TRUE(test_support::WriteBytes(folder.File("empty.tex"), {}));

    EXPECT_TRUE(texture->LoadTextureFile(folder.File("image.tex").c_str()));
    EXPECT_EQ(Content(*texture), image);
    EXPECT_TRUE(engine.loadErrorMessage.GetShown().empty());

    EXPECT_TRUE(texture->LoadTextureFile(folder.File("empty.tex").c_str()));
    EXPECT_EQ(texture->GetTextureSize(), 0);

    const std::string missing = folder.File("missing.tex");
    for (const char* path : {missing.c_str(), folder.Path().c_str(), "/dev/zero"}) {
        texture->LoadTextureFile(folder.File("image.tex").c_str());
        engine.loadErrorMessage.ClearShown();
        EXPECT_FALSE(texture->LoadTextureFile(path)) << path;
        EXPECT_EQ(texture->GetTextureSize(), 0) << path;
        EXPECT_EQ(texture->GetTextureData(), nullptr) << path;
        ASSERT_EQ(engine.loadErrorMessage.GetShown().size(), 1u) << path;
        const ShowDebugMessage::Shown& shown = engine.loadErrorMessage.GetShown()[0];
        EXPECT_EQ(shown.message, "Texture failed to load");
        EXPECT_TRUE(shown.hasDetail);
        EXPECT_EQ(shown.detail, path);
    }
}

TEST_F(TextureChannelTest, BytesSurviveSaveAndLoad) {
    const std::vector<uint8_t> image = test_support::PatternBytes(2000, 8);
    ASSERT_TRUE(test_support::WriteBytes(folder.File("image.tex"), image));
    ASSERT_TRUE(texture->LoadTextureFile(folder.File("image.tex").c_str()));
    OrvFileSaver saver;
    ASSERT_TRUE(saver.OpenMemory());
    ASSERT_TRUE(texture->SaveChannel(saver));

    std::unique_ptr<Orv_Channel> copy(NewTextureChannel());
    auto* loaded = dynamic_cast<Kel_TextureChannel*>(copy.get());
    ASSERT_NE(loaded, nullptr);
    OrvFileLoader loader;
    ASSERT_TRUE(loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true));
    ASSERT_TRUE(loaded->LoadChannel(loader, nullptr));
    EXPECT_EQ(Content(*loaded), image);
}

}  // namespace
