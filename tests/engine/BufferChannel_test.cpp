// The engine's buffer channel: its type, copying in, emptying, and keeping
// its bytes through save and load.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvFile.h"
#include "tests/support/TempFolder.h"

namespace {

std::vector<uint8_t> Content(Kel_BufferChannel& buffer) {
    const uint8_t* data = buffer.GetBufferData();
    if (!data || buffer.GetBufferSize() <= 0) return {};
    return std::vector<uint8_t>(data, data + buffer.GetBufferSize());
}

class BufferChannelTest : public ::testing::Test {
protected:
    std::unique_ptr<Kel_BufferChannel> NewBuffer() {
        std::unique_ptr<Orv_Channel> made = engine.MakeChannel(engine_types::BufferType);
        auto* buffer = dynamic_cast<Kel_BufferChannel*>(made.get());
        if (!buffer) return nullptr;
        made.release();
        return std::unique_ptr<Kel_BufferChannel>(buffer);
    }

    // Saves one channel into memory and loads it into another.
    bool SaveAndLoad(Kel_BufferChannel& from, Kel_BufferChannel& to) {
        OrvFileSaver saver;
        if (!saver.OpenMemory() || !from.SaveChannel(saver)) return false;
        OrvFileLoader loader;
        if (!loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true)) return false;
        return to.LoadChannel(loader, nullptr);
    }

    Orv_Engine engine;
};

TEST_F(BufferChannelTest, TypeRecordIsTheBufferFamily) {
    for (bool throughEngine : {true, false}) {
        std::unique_ptr<Orv_Channel> channel(throughEngine ? engine.MakeChannel(engine_types::BufferType).release()
                                                           : NewBufferChannel());
        ASSERT_NE(channel, nullptr);
        const ChannelType type = channel->GetChannelType();
        EXPECT_STREQ(type.typeName, "Buffer");
        EXPECT_EQ(type.typeGuid, engine_types::BufferType);
        EXPECT_EQ(type.familyGuid, guids::BufferFamily);
        EXPECT_NE(dynamic_cast<Kel_BufferChannel*>(channel.get()), nullptr);
    }
    const ChannelType* registered = engine.FindType(engine_types::BufferType);
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->typeName, "Buffer");
}

TEST_F(BufferChannelTest, SetBufferDataCopiesOrEmpties) {
    std::unique_ptr<Kel_BufferChannel> buffer = NewBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetBufferSize(), 0);
    EXPECT_EQ(buffer->GetBufferData(), nullptr);

    std::vector<uint8_t> source = test_support::PatternBytes(300);
    const std::vector<uint8_t> original = source;
    buffer->SetBufferData(source.data(), int32_t(source.size()));
    source.assign(source.size(), 0);  // the channel holds its own copy
    EXPECT_EQ(Content(*buffer), original);

    struct Case {
        const char* what;
        const void* bytes;
        int32_t size;
    };
    const uint8_t some[] = {1, 2, 3};
    const Case empties[] = {
        {"none and 0", nullptr, 0}, {"none and a size", nullptr, 3}, {"negative size", some, -1}, {"size 0", some, 0}};
    for (const Case& c : empties) {
        buffer->SetBufferData(original.data(), int32_t(original.size()));
        buffer->SetBufferData(c.bytes, c.size);
        EXPECT_EQ(buffer->GetBufferSize(), 0) << c.what;
        EXPECT_EQ(buffer->GetBufferData(), nullptr) << c.what;
    }
}

TEST_F(BufferChannelTest, BytesSurviveSaveAndLoad) {
    std::unique_ptr<Kel_BufferChannel> from = NewBuffer();
    std::unique_ptr<Kel_BufferChannel> to = NewBuffer();
    ASSERT_TRUE(from && to);
    for (size_t size : {size_t(0), size_t(1), size_t(70000)}) {
        const std::vector<uint8_t> bytes = test_support::PatternBytes(size, 3);
        from->SetBufferData(bytes.data(), int32_t(bytes.size()));
        to->SetBufferData("old", 3);
        ASSERT_TRUE(SaveAndLoad(*from, *to)) << size;
        EXPECT_EQ(Content(*to), bytes) << size;
    }
}

TEST_F(BufferChannelTest, DamagedDataLoadsNoBytesBeyondWhatIsThere) {
    std::unique_ptr<Kel_BufferChannel> from = NewBuffer();
    ASSERT_NE(from, nullptr);
    const std::vector<uint8_t> bytes = test_support::PatternBytes(1000);
    from->SetBufferData(bytes.data(), int32_t(bytes.size()));
    OrvFileSaver saver;
    ASSERT_TRUE(saver.OpenMemory());
    ASSERT_TRUE(from->SaveChannel(saver));
    const std::vector<uint8_t> whole(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());

    // Cut inside the buffer block: its size runs past the data, so it is not there.
    for (size_t cut : {whole.size() - 1, whole.size() - 500}) {
        std::unique_ptr<Kel_BufferChannel> to = NewBuffer();
        ASSERT_NE(to, nullptr);
        to->SetBufferData("old", 3);
        std::vector<uint8_t> damaged(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        OrvFileLoader loader;
        ASSERT_TRUE(loader.SetBuffer(damaged.data(), damaged.size(), true));
        to->LoadChannel(loader, nullptr);
        EXPECT_EQ(to->GetBufferSize(), 0) << cut;
    }
}

}  // namespace
