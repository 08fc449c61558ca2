// Orv_Channel: copies, child links (acceptance, dangling links) and the
// common saved data.
#include "host/OrvChannel.h"

#include <gtest/gtest.h>

#include "support/TestChannels.h"

namespace {

using engine_test::EngineFixture;
using engine_test::ProbeChannel;
using engine_test::ProbeType;

class OrvChannelTest : public EngineFixture {};

TEST_F(OrvChannelTest, AChannelTakesTheGlobalEngine) {
    ProbeChannel channel;
    EXPECT_EQ(channel.GetEngineInterface(), &engine);
    EXPECT_EQ(channel.GetChannelGroup(), nullptr);
    EXPECT_EQ(channel.GetChannelIDIndexNr(), -1);
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(&channel));
}

TEST_F(OrvChannelTest, ACopyHasEverythingButTheGroup) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("pool", false, 0);
    auto* target = AddValue(group, "target", 1.0f);
    auto* original = Add<ProbeChannel>(group, ProbeType, "original");
    original->SetChannelInterfaceType(1);
    ASSERT_TRUE(original->SetChildChannel(1, target));

    ProbeChannel copy(*original);
    EXPECT_STREQ(copy.GetChannelName(), "original");
    EXPECT_EQ(copy.GetChannelInterfaceType(), 1);
    EXPECT_EQ(copy.GetChannelType().typeGuid, ProbeType);
    EXPECT_STREQ(copy.GetChildCreateType(1)->name, "values");
    EXPECT_EQ(copy.GetChild(1), target);
    EXPECT_EQ(copy.GetChannelGroup(), nullptr);
    EXPECT_EQ(copy.GetChannelIDIndexNr(), -1);

    // Assignment takes the same, and the assigned channel keeps its place.
    auto* other = Add<ProbeChannel>(group, ProbeType, "other");
    const int otherIndex = other->GetChannelIDIndexNr();
    *other = copy;
    EXPECT_STREQ(other->GetChannelName(), "original");
    EXPECT_EQ(other->GetChild(1), target);
    EXPECT_EQ(other->GetChannelGroup(), group);
    EXPECT_EQ(other->GetChannelIDIndexNr(), otherIndex);
}

TEST_F(OrvChannelTest, SetChildChannelChecksTheIndexAndTheAcceptedType) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("pool", false, 0);
    auto* value = AddValue(group, "value", 0.0f);
    auto* tick = Add(group, guids::TickSourceType, "tick");  // value family, own type
    ASSERT_NE(tick, nullptr);
    auto* probe = Add<ProbeChannel>(group, ProbeType, "probe");
    auto* other = Add<ProbeChannel>(group, ProbeType, "other");
    struct Case {
        const char* what;
        int index;
        Orv_Channel* channel;
        bool accepted;
    };
    const Case cases[] = {
        {"wildcard link, value channel", 0, value, true},
        {"wildcard link, probe channel", 0, other, true},
        {"value link, value channel", 1, value, true},
        {"value link, another type of the value family", 1, tick, true},
        {"value link, probe channel", 1, other, false},
        {"none unlinks", 1, nullptr, true},
        {"index below 0", -1, value, false},
        {"index past the links", 2, value, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(probe->SetChildChannel(0, nullptr));
        ASSERT_TRUE(probe->SetChildChannel(1, nullptr));
        EXPECT_EQ(probe->SetChildChannel(c.index, c.channel), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(probe->GetChild(c.index), c.channel);
        } else if (c.index == 1) {
            EXPECT_EQ(probe->GetChild(1), nullptr);
        }
    }
    EXPECT_EQ(probe->GetChild(-1), nullptr);
    EXPECT_EQ(probe->GetChild(7), nullptr);
    EXPECT_EQ(probe->GetChildCreateType(2), nullptr);
}

TEST_F(OrvChannelTest, LinksToADestroyedChannelAreCut) {
    auto linker = std::make_unique<ProbeChannel>();
    auto target = std::make_unique<ProbeChannel>();
    ASSERT_TRUE(linker->SetChildChannel(0, target.get()));
    ProbeChannel copy(*linker);
    ProbeChannel assigned;
    assigned = *linker;
    target.reset();
    for (ProbeChannel* c : {linker.get(), &copy, &assigned}) {
        EXPECT_EQ(c->GetInternalChild(0), nullptr);
        EXPECT_EQ(c->GetChild(0), nullptr);
    }
    // The other way round: a linker that goes first leaves nothing behind.
    auto second = std::make_unique<ProbeChannel>();
    ASSERT_TRUE(linker->SetChildChannel(0, second.get()));
    linker.reset();
    second.reset();
}

TEST_F(OrvChannelTest, ADestroyedChannelCannotBeLinked) {
    ProbeChannel linker;
    auto gone = std::make_unique<ProbeChannel>();
    Orv_Channel* dangling = gone.get();
    gone.reset();
    EXPECT_FALSE(linker.SetChildChannel(0, dangling));
    EXPECT_EQ(linker.GetChild(0), nullptr);
}

TEST_F(OrvChannelTest, FewerLinksDropTheLinksBeyond) {
    ProbeChannel linker;
    auto target = std::make_unique<Kel_FloatChannel>();
    ASSERT_TRUE(linker.SetChildChannel(1, target.get()));
    linker.SetChildCreationCount(1);
    EXPECT_EQ(linker.GetChildCreationCount(), 1);
    EXPECT_EQ(linker.GetChild(1), nullptr);
    linker.SetChildCreationCount(2);
    EXPECT_EQ(linker.GetChild(1), nullptr) << "a new link starts empty";
    target.reset();
    linker.SetChildCreationCount(-3);
    EXPECT_EQ(linker.GetChildCreationCount(), 0);
}

TEST_F(OrvChannelTest, DependenciesAreAddedInOrder) {
    ProbeChannel channel;
    Orv_List list;
    channel.AddChannelGuidDepend(guids::QueuedLoaderType, &list);
    channel.AddChannelGuidDepend(guids::ArrayUniqueType, &list);
    channel.AddChannelGuidDepend(guids::ArrayUniqueType, nullptr);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0), guids::QueuedLoaderType);
    EXPECT_EQ(list.GetAt(1), guids::ArrayUniqueType);
}

TEST_F(OrvChannelTest, CommonDataRoundTripAndWhatFollowsIt) {
    ProbeChannel saved;
    saved.SetChannelName("Saved Name");
    saved.SetChannelInterfaceType(1);
    ChildCreation renamed = *saved.GetChildCreateType(0);
    std::strcpy(renamed.name, "renamed link");
    saved.SetChildCreateType(renamed, 0);
    OrvFileSaver saver;
    saver.OpenMemory();
    ASSERT_TRUE(saved.Orv_Channel::SaveChannel(saver));
    saver.SaveTag("NEXT");
    saver.SaveBlockSize(0);

    OrvFileLoader loader;
    loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
    ProbeChannel loaded;
    ASSERT_TRUE(loaded.Orv_Channel::LoadChannel(loader, nullptr));
    EXPECT_STREQ(loaded.GetChannelName(), "Saved Name");
    EXPECT_EQ(loaded.GetChannelInterfaceType(), 1);
    EXPECT_STREQ(loaded.GetChildCreateType(0)->name, "renamed link");
    EXPECT_STREQ(loaded.GetChildCreateType(1)->name, "values");
    EXPECT_TRUE(loader.GetInfoIfTag("NEXT")) << "the loader stands just past the common data";
}

TEST_F(OrvChannelTest, LoadingFailsWithoutTheCommonData) {
    OrvFileSaver saver;
    saver.OpenMemory();
    saver.SaveTag("LUSL");
    saver.SaveBlockSize(4);
    saver.SaveDataToFile("\1\0\0\0", 4);
    OrvFileLoader loader;
    loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
    ProbeChannel channel;
    channel.SetChannelName("kept");
    EXPECT_FALSE(channel.Orv_Channel::LoadChannel(loader, nullptr));
    EXPECT_STREQ(channel.GetChannelName(), "kept");
    OrvFileLoader empty;
    EXPECT_FALSE(channel.Orv_Channel::LoadChannel(empty, nullptr));
}

TEST_F(OrvChannelTest, DamagedCommonDataIsReadOnlyWithinItsBlock) {
    ProbeChannel saved;
    saved.SetChannelName("a name of some length");
    OrvFileSaver saver;
    saver.OpenMemory();
    saved.Orv_Channel::SaveChannel(saver);
    const std::vector<uint8_t> whole(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
        OrvFileLoader loader;
        loader.SetBuffer(part.data(), part.size(), true);
        ProbeChannel loaded;
        EXPECT_FALSE(loaded.Orv_Channel::LoadChannel(loader, nullptr)) << "cut at " << cut;
    }
}

// The common block's parts are found as a reader going through it in order
// finds them: the first name, then the first interface type after it (only
// when it is 4 bytes), and the link names from the start, one per link;
// nothing after a block that runs past the end.
TEST_F(OrvChannelTest, TheCommonBlockIsReadInItsOrder) {
    struct Block {
        const char* tag;
        std::string bytes;
    };
    const std::string one("\1\0\0\0", 4), three("\3\0\0\0", 4);
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        const char* name;
        int interfaceType;
        const char* link0;
        const char* link1;
    };
    const Case cases[] = {
        {"in the saved order", {{"NAME", "n"}, {"ITYP", one}, {"CLNM", "a"}, {"CLNM", "b"}}, "n", 1, "a", "b"},
        {"a type before the name", {{"ITYP", one}, {"NAME", "n"}}, "n", 0, "any", "values"},
        {"a type on each side", {{"ITYP", one}, {"NAME", "n"}, {"ITYP", three}}, "n", 3, "any", "values"},
        {"no name", {{"CLNM", "a"}, {"ITYP", three}}, "", 3, "a", "values"},
        {"a short type first", {{"NAME", "n"}, {"ITYP", "\1"}, {"ITYP", one}}, "n", 0, "any", "values"},
        {"two names", {{"NAME", "first"}, {"NAME", "second"}, {"ITYP", one}}, "first", 1, "any", "values"},
        {"link names around the rest", {{"CLNM", "a"}, {"NAME", "n"}, {"CLNM", "b"}, {"CLNM", "c"}}, "n", 0, "a", "b"},
        {"a link name too long", {{"CLNM", std::string(150, 'x')}}, "", 0, "", "values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvFileSaver saver;
        saver.OpenMemory();
        saver.BeginBlock("ORVC");
        for (const Block& b : c.blocks) {
            saver.SaveTag(b.tag);
            saver.SaveBlockSize(b.bytes.size());
            saver.SaveDataToFile(b.bytes.data(), b.bytes.size());
        }
        saver.EndBlock();
        saver.SaveTag("NEXT");
        saver.SaveBlockSize(0);
        OrvFileLoader loader;
        loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
        ProbeChannel loaded;
        ASSERT_TRUE(loaded.Orv_Channel::LoadChannel(loader, nullptr));
        EXPECT_STREQ(loaded.GetChannelName(), c.name);
        EXPECT_EQ(loaded.GetChannelInterfaceType(), c.interfaceType);
        const std::string link0 = *c.link0 ? c.link0 : std::string(101, 'x');
        EXPECT_EQ(loaded.GetChildCreateType(0)->name, link0);
        EXPECT_STREQ(loaded.GetChildCreateType(1)->name, c.link1);
        EXPECT_EQ(loader.GetCurrentTagSize(), 0u);
        EXPECT_TRUE(loader.GetInfoIfTag("NEXT")) << "the loader stands just past the common block";
    }

    // A block whose size runs past the common block hides what follows it.
    OrvFileSaver saver;
    saver.OpenMemory();
    saver.BeginBlock("ORVC");
    saver.SaveTag("JUNK");
    saver.SaveBlockSize(1000);
    saver.SaveTag("NAME");
    saver.SaveBlockSize(1);
    saver.SaveDataToFile("n", 1);
    saver.EndBlock();
    OrvFileLoader loader;
    loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
    ProbeChannel loaded;
    loaded.SetChannelName("before");
    ASSERT_TRUE(loaded.Orv_Channel::LoadChannel(loader, nullptr));
    EXPECT_EQ(loaded.GetChannelName(), std::string());
}

TEST_F(OrvChannelTest, TheTypeRecordIsWhatTheEngineGaveTheChannel) {
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(ProbeType);
    ASSERT_NE(made, nullptr);
    const ChannelType type = made->GetChannelType();
    EXPECT_STREQ(type.typeName, "Probe");
    EXPECT_EQ(type.typeGuid, ProbeType);
}

}  // namespace
