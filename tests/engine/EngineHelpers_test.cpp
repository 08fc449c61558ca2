// SmartChannel, channelInternal and FilePathFind.
#include "host/EngineHelpers.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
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
    for (const auto& channel : channels) {
        if (channel) {
            EXPECT_TRUE(Orv_Engine::IsChannelAlive(channel.get()));
        }
    }
    channels.clear();
    ProbeChannel last;
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(&last));
}

// Channels packed side by side over several pages, as one block of memory
// gives them, come and go in any order: each is live exactly while it
// stands, and no address inside one is a live channel.
TEST_F(EngineHelpersTest, ChannelsPackedSideBySideAreToldApart) {
    constexpr size_t kCount = 96;
    auto packed = std::make_unique<std::array<std::optional<ProbeChannel>, kCount>>();
    for (auto& slot : *packed) slot.emplace();
    const auto address = [&](size_t i) { return static_cast<const Orv_Channel*>(&*(*packed)[i]); };
    const auto inside = [&](size_t i) {
        return reinterpret_cast<const Orv_Channel*>(reinterpret_cast<const char*>(address(i)) + 8);
    };
    std::vector<const Orv_Channel*> addresses;
    for (size_t i = 0; i < kCount; ++i) addresses.push_back(address(i));
    for (size_t i = 0; i < kCount; i += 2) (*packed)[i].reset();
    for (size_t n = 0; n < kCount / 3; ++n) (*packed)[kCount - 1 - 3 * n].reset();  // from the end
    for (size_t i = 0; i < kCount; ++i) {
        EXPECT_EQ(Orv_Engine::IsChannelAlive(addresses[i]), (*packed)[i].has_value()) << "channel " << i;
        if ((*packed)[i]) {
            EXPECT_FALSE(Orv_Engine::IsChannelAlive(inside(i))) << "inside channel " << i;
        }
    }
    for (size_t i = 0; i < kCount; i += 4) (*packed)[i].emplace();
    for (size_t i = 0; i < kCount; ++i)
        EXPECT_EQ(Orv_Engine::IsChannelAlive(addresses[i]), (*packed)[i].has_value()) << "channel " << i;
    for (auto& slot : *packed) slot.reset();
    for (const Orv_Channel* gone : addresses) EXPECT_FALSE(Orv_Engine::IsChannelAlive(gone));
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
