// Value channels: their type record, value, copies and saved data.
#include "host/KelFloatChannel.h"

#include <gtest/gtest.h>

#include "support/TestChannels.h"

namespace {

using engine_test::EngineFixture;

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
    Kel_FloatChannel untouched;
    untouched.SetFloat(5.0f);
    EXPECT_FALSE(untouched.LoadChannel(empty, nullptr));
    EXPECT_EQ(untouched.GetFloat(), 5.0f);
}

TEST_F(KelFloatChannelTest, TheLibraryEntryPointsMakeValueChannels) {
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(guids::ValueFamily);
    ASSERT_NE(dynamic_cast<Kel_FloatChannel*>(made.get()), nullptr);
    EXPECT_STREQ(made->GetChannelType().typeName, "Value");
}

}  // namespace
