// SmartChannel, channelInternal and FilePathFind.
#include "host/EngineHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// A handle names one channel: after that channel goes, its slot may serve a
// new channel (even at the same address), and the old handle names nothing.
TEST_F(EngineHelpersTest, AHandleNamesOneChannelForItsLifeOnly) {
    auto first = std::make_unique<ProbeChannel>();
    const ChannelHandle old = first->GetChannelHandle();
    SmartChannel smart;
    ASSERT_TRUE(smart.SetChannel(old));
    EXPECT_EQ(smart.GetChannel(), first.get());
    first.reset();
    EXPECT_EQ(smart.GetChannel(), nullptr) << "gone after SetChannel";
    std::vector<std::unique_ptr<ProbeChannel>> later;
    for (int i = 0; i < 8; ++i) later.push_back(std::make_unique<ProbeChannel>());  // one reuses the slot
    bool slotReused = false;
    for (const auto& channel : later) {
        EXPECT_NE(channel->GetChannelHandle().serial, old.serial);
        slotReused = slotReused || channel->GetChannelHandle().slot == old.slot;
    }
    EXPECT_TRUE(slotReused);
    EXPECT_FALSE(smart.SetChannel(old)) << "gone before SetChannel";
    EXPECT_EQ(smart.GetChannel(), nullptr);
    EXPECT_FALSE(smart.SetChannel(ChannelHandle{}));
    // A copy is a channel of its own.
    ProbeChannel copy(*later[0]);
    EXPECT_NE(copy.GetChannelHandle().serial, later[0]->GetChannelHandle().serial);
    ASSERT_TRUE(smart.SetChannel(copy.GetChannelHandle()));
    EXPECT_EQ(smart.GetChannel(), &copy);
    ASSERT_TRUE(smart.SetChannel(later[0].get()));
    EXPECT_EQ(smart.GetChannel(), later[0].get());
}

// The register of live addresses grows and shrinks with many channels.
TEST_F(EngineHelpersTest, ThousandsOfChannelsComeAndGo) {
    std::vector<std::unique_ptr<ProbeChannel>> channels;
    for (int i = 0; i < 5000; ++i) channels.push_back(std::make_unique<ProbeChannel>());
    std::vector<Orv_Channel*> gone;
    for (size_t i = 0; i < channels.size(); i += 3) {
        gone.push_back(channels[i].get());
        channels[i].reset();
    }
    for (Orv_Channel* channel : gone) EXPECT_FALSE(Orv_Engine::IsChannelAlive(channel));
    for (const auto& channel : channels)
        if (channel) EXPECT_TRUE(Orv_Engine::IsChannelAlive(channel.get()));
    channels.clear();
    ProbeChannel last;
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(&last));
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
