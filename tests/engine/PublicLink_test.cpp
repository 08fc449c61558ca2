// Public links: a child link that stands for a public channel of another
// group, resolved through Orv_Channel::GetChild.
#include "engine/PublicLink.h"

#include <gtest/gtest.h>

#include "host/EngineHelpers.h"
#include "support/TestChannels.h"

namespace {

using engine_test::EngineFixture;
using engine_test::ProbeChannel;
using engine_test::ProbeType;

class PublicLinkTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Target group "Pool" 2: public Alpha, private Beta, public Gamma.
        target = engine.CreateChannelGroup("Pool", true, 2);
        alpha = AddValue(target, "Alpha", 1);
        AddValue(target, "Beta", 2);
        gamma = AddValue(target, "Gamma", 3);
        alpha->SetChannelInterfaceType(1);
        gamma->SetChannelInterfaceType(1);
        target->CheckPublicChannels();
        home = engine.CreateChannelGroup("Home", false, 0);
        owner = Add<ProbeChannel>(home, ProbeType, "owner");
        link = Add<Orv_PublicLink>(home, engine_types::PublicLinkType, "link");
        ASSERT_TRUE(link && owner);
        ASSERT_TRUE(owner->SetChildChannel(0, link));
    }

    Orv_ChannelGroup* target = nullptr;
    Orv_ChannelGroup* home = nullptr;
    Kel_FloatChannel* alpha = nullptr;
    Kel_FloatChannel* gamma = nullptr;
    ProbeChannel* owner = nullptr;
    Orv_PublicLink* link = nullptr;
};

TEST_F(PublicLinkTest, ALinkIsARegisteredEngineTypeOfInterfaceType3) {
    const ChannelType* type = engine.FindTypeByName("public link");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->typeGuid, engine_types::PublicLinkType);
    EXPECT_EQ(link->GetChannelInterfaceType(), 3);
    EXPECT_EQ(owner->GetInternalChild(0), link) << "the link itself, as linked";
}

TEST_F(PublicLinkTest, ByChannelName) {
    struct Case {
        const char* pool;
        int nr;
        const char* name;
        Orv_Channel* found;
    };
    const Case cases[] = {
        {"Pool", 2, "gamma", gamma},
        {"POOL", 2, "Alpha", alpha},
        {"Pool", 2, "Beta", nullptr},  // private
        {"Pool", 0, "Alpha", nullptr},
        {"Other", 2, "Alpha", nullptr},
        {nullptr, 2, "Alpha", nullptr},
    };
    for (const Case& c : cases) {
        link->SetTarget(c.pool, c.nr, c.name);
        EXPECT_EQ(owner->GetChild(0), c.found) << (c.pool ? c.pool : "(none)") << " " << c.nr << " " << c.name;
    }
}

TEST_F(PublicLinkTest, ByRequestedPublicChannelNumber) {
    link->SetTarget("Pool", 2, nullptr);
    struct Case {
        int nr;
        Orv_Channel* found;
    };
    const Case cases[] = {{0, alpha}, {1, gamma}, {2, nullptr}, {-1, nullptr}};
    for (const Case& c : cases) {
        channelInternal.SetRequestedPublicChannelNr(channelInternal.GetInternalChild(owner, 0), c.nr);
        EXPECT_EQ(owner->GetChild(0), c.found) << c.nr;
    }
}

TEST_F(PublicLinkTest, TheLinkFollowsTheGroupAsItIsNow) {
    link->SetTarget("Pool", 2, "Gamma");
    ASSERT_EQ(owner->GetChild(0), gamma);
    gamma->SetChannelName("Renamed");
    EXPECT_EQ(owner->GetChild(0), nullptr);
    // Made private, a channel is not reached by name or by number.
    link->SetTarget("Pool", 2, "Alpha");
    alpha->SetChannelInterfaceType(0);
    EXPECT_EQ(owner->GetChild(0), nullptr);
    link->SetTarget("Pool", 2, nullptr);
    channelInternal.SetRequestedPublicChannelNr(link, 0);
    EXPECT_EQ(owner->GetChild(0), nullptr);
    alpha->SetChannelInterfaceType(1);
    EXPECT_EQ(owner->GetChild(0), alpha);
    engine.RemoveChannelGroupByIndex(target->GetGroupIndex());
    link->SetTarget("Pool", 2, "Alpha");
    EXPECT_EQ(owner->GetChild(0), nullptr) << "a removed group is not found";
}

TEST_F(PublicLinkTest, AChannelOfInterfaceType3ThatIsNoLinkStandsForNothing) {
    ProbeChannel pretender;
    pretender.SetChannelInterfaceType(3);
    ASSERT_TRUE(owner->SetChildChannel(0, &pretender));
    EXPECT_EQ(owner->GetChild(0), nullptr);
}

TEST_F(PublicLinkTest, ALinkIsSavedAndLoadedWithItsGroup) {
    link->SetTarget("Pool", 2, "Gamma");
    OrvFileSaver saver;
    saver.OpenMemory();
    ASSERT_TRUE(home->SaveChannelGroup(saver));
    Orv_ChannelGroup* copy = engine.CreateChannelGroup("Copy", false, 0);
    OrvFileLoader loader;
    loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
    ASSERT_TRUE(copy->LoadChannelGroup(loader));
    auto* loadedLink = dynamic_cast<Orv_PublicLink*>(copy->GetChannel(1));
    ASSERT_NE(loadedLink, nullptr);
    EXPECT_STREQ(loadedLink->GetTargetPoolName(), "Pool");
    EXPECT_EQ(loadedLink->GetTargetPoolNr(), 2);
    EXPECT_STREQ(loadedLink->GetTargetChannelName(), "Gamma");
    EXPECT_EQ(copy->GetChannel(0)->GetChild(0), gamma);
}

}  // namespace
