// Value channels: their type record, value, copies and saved data.
#include "host/KelFloatChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/OrvFile.h"

#include "support/TestChannels.h"

namespace {

using engine_test::EngineFixture;

// Checks a value channel from construction through setting, copying, saving and loading. The plain
// tests write values through one channel's setters and read them back from that channel, a copy,
// or a second channel loaded from the saver's memory buffer. The block test builds its saved data
// by hand, so that order and sizes can differ from what SaveChannel writes. The engine that makes
// channels comes from the fixture.
class KelFloatChannelTest : public EngineFixture {};

TEST_F(KelFloatChannelTest, ANewChannelCarriesTheValueRecord) {
    Kel_FloatChannel channel;
    const ChannelType type = channel.GetChannelType();
    EXPECT_STREQ(type.typeName, "Value");
    EXPECT_EQ(type.typeGuid, guids::ValueFamily);
    EXPECT_EQ(type.familyGuid, guids::ValueFamily);
    EXPECT_EQ(channel.GetFloat(), 0.0f);
}

TEST_F(KelFloatChannelTest, SetFloatKeepsTheOldValue) {
    Kel_FloatChannel channel;
    channel.SetFloat(2.5f);
    // The second call makes the old value observable: 2.5 moves to the old value while -1 becomes
    // the current one.
    channel.SetFloat(-1.0f);
    EXPECT_EQ(channel.GetFloat(), -1.0f);
    EXPECT_EQ(channel.GetOldFloat(), 2.5f);
    channel.SetDefaultFloat(9.0f);
    channel.SetDefaultFloatSetting(true);
    EXPECT_EQ(channel.GetDefaultFloat(), 9.0f);
    EXPECT_TRUE(channel.GetDefaultFloatSetting());
    EXPECT_EQ(channel.GetFeedbackClass(), nullptr);
}

TEST_F(KelFloatChannelTest, CopiesTakeTheValues) {
    Kel_FloatChannel original;
    original.SetChannelName("speed");
    original.SetFloat(3.0f);
    original.SetDefaultFloat(1.0f);
    Kel_FloatChannel copy(original);
    EXPECT_EQ(copy.GetFloat(), 3.0f);
    EXPECT_EQ(copy.GetDefaultFloat(), 1.0f);
    EXPECT_STREQ(copy.GetChannelName(), "speed");
    // Assignment goes through a channel that already exists, a separate path from the copy
    // constructor above, so the name and value are checked again.
    Kel_FloatChannel assigned;
    assigned = original;
    EXPECT_EQ(assigned.GetFloat(), 3.0f);
    EXPECT_STREQ(assigned.GetChannelName(), "speed");
}

TEST_F(KelFloatChannelTest, SaveAndLoadTheValueAfterTheCommonData) {
    Kel_FloatChannel saved;
    saved.SetChannelName("speed");
    saved.SetFloat(0.125f);
    saved.SetDefaultFloat(7.0f);
    saved.SetDefaultFloatSetting(true);
    OrvFileSaver saver;
    saver.OpenMemory();
    ASSERT_TRUE(saved.SaveChannel(saver));
    OrvFileLoader loader;
    loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
    Kel_FloatChannel loaded;
    ASSERT_TRUE(loaded.LoadChannel(loader, nullptr));
    EXPECT_STREQ(loaded.GetChannelName(), "speed");
    EXPECT_EQ(loaded.GetFloat(), 0.125f);
    EXPECT_EQ(loaded.GetDefaultFloat(), 7.0f);
    EXPECT_TRUE(loaded.GetDefaultFloatSetting());

    OrvFileLoader empty;
    // A loader without a buffer has no common data to find, so the load fails. The 5 set
    // beforehand shows that a failed load leaves the value alone.
    Kel_FloatChannel untouched;
    untouched.SetFloat(5.0f);
    EXPECT_FALSE(untouched.LoadChannel(empty, nullptr));
    EXPECT_EQ(untouched.GetFloat(), 5.0f);
}

// The value's blocks after the common data, in the order written and in
// others: each is found by searching on from the one before, taken only when
// it is a whole value, and the loader is left where those searches leave it
// (the block a derived channel saves after them is found next).
TEST_F(KelFloatChannelTest, TheValueBlocksAreSearchedInTurn) {
    struct Block {
        const char* tag;
        std::vector<uint8_t> bytes;
    };
    // Gives the raw bytes of a float, which is the form a whole value block has.
    const auto f = [](float v) {
        std::vector<uint8_t> b(sizeof v);
        std::memcpy(b.data(), &v, sizeof v);
        return b;
    };
    // The parentheses make wide eight bytes long, twice the size of a float and eight times that
    // of the setting. The braces make on a single byte and extra two bytes.
    const std::vector<uint8_t> on{1}, wide(8, 0x40), extra{7, 7};
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        float value, defaultValue;
        bool setting;
        uint64_t currentSize;  // of the loader's current block just after the load
    };
    // In the second case the search for KFLV passes KFLD, so the default stays 0, yet the failed
    // search for KFLD still lets KFLS be found. In the third, the wide KFLV ends the search for
    // the value, which stays 0, and the good one holding 3 is skipped on the way to KFLD. A
    // setting block of the wrong size is still the current block, hence 8; a setting that is not
    // found leaves 0.
    const Case cases[] = {
        {"as written", {{"KFLV", f(1)}, {"KFLD", f(2)}, {"KFLS", on}, {"XTRA", extra}}, 1, 2, true, 1},
        {"default first: passed by the value", {{"KFLD", f(2)}, {"KFLV", f(1)}, {"KFLS", on}, {"XTRA", extra}}, 1, 0, true, 1},
        {"a value of another size is passed over", {{"KFLV", wide}, {"KFLV", f(3)}, {"KFLD", f(2)}, {"KFLS", on}, {"XTRA", extra}}, 0, 2, true, 1},
        {"a setting of another size", {{"KFLV", f(1)}, {"KFLD", f(2)}, {"KFLS", wide}, {"XTRA", extra}}, 1, 2, false, 8},
        {"no setting", {{"KFLV", f(1)}, {"KFLD", f(2)}, {"XTRA", extra}}, 1, 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kel_FloatChannel saved;
        saved.SetChannelName("speed");
        OrvFileSaver saver;
        saver.OpenMemory();
        // The qualified call writes only the common data, so the value blocks can come from the
        // case instead.
        ASSERT_TRUE(saved.Orv_Channel::SaveChannel(saver));
        for (const Block& block : c.blocks) {
            saver.SaveTag(block.tag);
            saver.SaveBlockSize(block.bytes.size());
            saver.SaveDataToFile(block.bytes.data(), block.bytes.size());
        }
        OrvFileLoader loader;
        loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
        Kel_FloatChannel loaded;
        ASSERT_TRUE(loaded.LoadChannel(loader, nullptr));
        EXPECT_STREQ(loaded.GetChannelName(), "speed");
        EXPECT_EQ(loaded.GetFloat(), c.value);
        EXPECT_EQ(loaded.GetOldFloat(), c.value);
        EXPECT_EQ(loaded.GetDefaultFloat(), c.defaultValue);
        EXPECT_EQ(loaded.GetDefaultFloatSetting(), c.setting);
        EXPECT_EQ(loader.GetCurrentTagSize(), c.currentSize);
        ASSERT_TRUE(loader.GetInfoIfTag("XTRA"));
        EXPECT_EQ(loader.GetCurrentTagSize(), extra.size());
    }
}

TEST_F(KelFloatChannelTest, TheLibraryEntryPointsMakeValueChannels) {
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(guids::ValueFamily);
    ASSERT_NE(dynamic_cast<Kel_FloatChannel*>(made.get()), nullptr);
    EXPECT_STREQ(made->GetChannelType().typeName, "Value");
}

}  // namespace
