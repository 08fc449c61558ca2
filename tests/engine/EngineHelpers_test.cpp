// SmartChannel, channelInternal and FilePathFind.
#include "host/EngineHelpers.h"

#include <gtest/gtest.h>

#include "support/TestChannels.h"

namespace {

using engine_test::EngineFixture;
using engine_test::ProbeChannel;

class EngineHelpersTest : public EngineFixture {};

TEST_F(EngineHelpersTest, SmartChannelGivesOnlyLiveChannels) {
    auto channel = std::make_unique<ProbeChannel>();
    SmartChannel smart;
    EXPECT_EQ(smart.GetChannel(), nullptr);
    ASSERT_TRUE(smart.SetChannel(channel.get()));
    EXPECT_EQ(smart.GetChannel(), channel.get());
    Orv_Channel* dangling = channel.get();
    channel.reset();
    EXPECT_EQ(smart.GetChannel(), nullptr) << "destroyed after SetChannel";
    EXPECT_FALSE(smart.SetChannel(dangling)) << "destroyed before SetChannel";
    EXPECT_EQ(smart.GetChannel(), nullptr);
    EXPECT_FALSE(smart.SetChannel(nullptr));
}

TEST_F(EngineHelpersTest, ChannelInternalPassesOnAndToleratesNone) {
    ProbeChannel linker, child;
    ASSERT_TRUE(linker.SetChildChannel(0, &child));
    EXPECT_EQ(channelInternal.GetInternalChild(&linker, 0), &child);
    EXPECT_EQ(channelInternal.GetInternalChild(&linker, 5), nullptr);
    EXPECT_EQ(channelInternal.GetInternalChild(nullptr, 0), nullptr);
    channelInternal.SetRequestedPublicChannelNr(&child, 4);
    EXPECT_EQ(child.GetRequestedPublicChannelNr(), 4);
    channelInternal.SetRequestedPublicChannelNr(nullptr, 4);
}

TEST(FilePathFindTest, RelativePathsAreTakenFromTheSourceFolder) {
    struct Case {
        const char* source;
        const char* path;
        const char* result;
    };
    const Case cases[] = {
        {"/data/levels/one.grp", "two.grp", "/data/levels/two.grp"},
        {"/data/levels/one.grp", "sub/two.grp", "/data/levels/sub/two.grp"},
        {"/data/levels/one.grp", "/abs/two.grp", "/abs/two.grp"},
        {"relative/one.grp", "two.grp", "relative/two.grp"},
        {"one.grp", "two.grp", "two.grp"},
        {"", "two.grp", "two.grp"},
        {nullptr, "two.grp", "two.grp"},
        {"/data/one.grp", "", ""},
        {"/data/one.grp", nullptr, ""},
    };
    for (const Case& c : cases) {
        FilePathFind finder;
        finder.SetSourcePath(c.source);
        EXPECT_STREQ(finder.GetCorrectFilePath(c.path), c.result)
            << (c.source ? c.source : "(none)") << " + " << (c.path ? c.path : "(none)");
    }
    FilePathFind unset;
    EXPECT_STREQ(unset.GetCorrectFilePath("x.grp"), "x.grp");
}

}  // namespace
