// Orv_ChannelGroup: positions, public channels, and channel group files
// (round trips, unknown types, damaged files).
#include "host/OrvChannelGroup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "support/TestChannels.h"

namespace {

using engine_test::EngineFixture;
using engine_test::ProbeChannel;
using engine_test::ProbeType;
using engine_test::UniqueProbeType;

// Drives channel groups through the engine and compares what they hold with what was put in. Most
// file tests build a group, turn it into bytes with Saved, sometimes alter the bytes, and feed
// them to LoadInto on a fresh group. The other tests work on one live group and check positions,
// ownership and the finders by name. A position keeps its number when its channel goes, and saved
// links depend on that. The list of public channels is filled by CheckPublicChannels or by a load,
// not by changing an interface type.
class OrvChannelGroupTest : public EngineFixture {
protected:
    // A group: "first" (value 1.5, public), an empty position, "second"
    // (value -2, linked to "first" through link 1), and a probe "third" with
    // text content, public, linked to "second" (link 0) and to nothing else.
    Orv_ChannelGroup* MakeSample() {
        Orv_ChannelGroup* group = engine.CreateChannelGroup("sample", false, 0);
        AddValue(group, "first", 1.5f)->SetChannelInterfaceType(1);
        AddValue(group, "gap", 0.0f);
        // Deleting the middle channel leaves a hole at position 1, so the later channels sit at 2
        // and 3 and a round trip has to keep the gap.
        group->DeleteChannel(1);
        auto* second = AddValue(group, "second", -2.0f);
        auto* third = Add<ProbeChannel>(group, ProbeType, "third");
        third->content = "probe content";
        third->SetChannelInterfaceType(1);
        // Both links belong to the probe: link 0 leads to position 2 and link 1 to position 0.
        EXPECT_TRUE(third->SetChildChannel(0, second));
        EXPECT_TRUE(third->SetChildChannel(1, group->GetChannel(0)));
        group->CheckPublicChannels();
        return group;
    }

    std::vector<uint8_t> Saved(Orv_ChannelGroup* group) {
        OrvFileSaver saver;
        saver.OpenMemory();
        // EXPECT is used because the fatal ASSERT macros only compile in functions that return
        // void.
        EXPECT_TRUE(group->SaveChannelGroup(saver));
        // The bytes are copied out because the saver is local and ends with this call.
        return std::vector<uint8_t>(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());
    }

    bool LoadInto(Orv_ChannelGroup* group, const std::vector<uint8_t>& bytes) {
        OrvFileLoader loader;
        loader.SetBuffer(bytes.data(), bytes.size(), true);
        return group->LoadChannelGroup(loader);
    }

    int CountChannels(Orv_ChannelGroup* group) {
        int n = 0;
        // GetChannelCount counts positions, empty ones included, so the occupied ones are added up
        // here.
        for (int i = 0; i < group->GetChannelCount(); ++i) n += group->GetChannel(i) != nullptr;
        return n;
    }
};

TEST_F(OrvChannelGroupTest, PositionsStayWhenAChannelIsDeleted) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("pool", false, 0);
    auto* a = AddValue(group, "a", 0);
    auto* b = AddValue(group, "b", 0);
    auto* c = AddValue(group, "c", 0);
    EXPECT_EQ(b->GetChannelGroup(), group);
    EXPECT_EQ(b->GetChannelIDIndexNr(), 1);
    // A null channel takes no position: the call gives -1 and the count below is still 3.
    EXPECT_EQ(group->AddChannel(nullptr), -1);
    group->DeleteChannel(1);
    // After the deletion b no longer points to a channel, so it is only handed over as an address
    // and never followed.
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(b));
    EXPECT_EQ(group->GetChannelCount(), 3);
    EXPECT_EQ(group->GetChannel(0), a);
    EXPECT_EQ(group->GetChannel(1), nullptr);
    EXPECT_EQ(group->GetChannel(2), c);
    EXPECT_EQ(c->GetChannelIDIndexNr(), 2);
    for (int index : {-1, 3, 1000}) EXPECT_EQ(group->GetChannel(index), nullptr);
    // Deleting an empty position or one out of range does nothing, and the count stays at 3.
    group->DeleteChannel(1);
    group->DeleteChannel(-4);
    group->DeleteChannel(9);
    EXPECT_EQ(group->GetChannelCount(), 3);
}

TEST_F(OrvChannelGroupTest, PublicChannelsAreTheInterfaceType1ChannelsInPositionOrder) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("pool", false, 0);
    auto* a = AddValue(group, "Alpha", 0);
    auto* b = AddValue(group, "Beta", 0);
    auto* c = AddValue(group, "Gamma", 0);
    // Gamma is made public before Alpha, so the expected order a, c can only come from their
    // positions.
    c->SetChannelInterfaceType(1);
    a->SetChannelInterfaceType(1);
    // Only type 1 counts as public; with type 3 Beta stays out of the list and cannot be
    // requested.
    b->SetChannelInterfaceType(3);
    EXPECT_TRUE(group->GetPublicChannels().empty()) << "only CheckPublicChannels collects them";
    group->CheckPublicChannels();
    EXPECT_EQ(group->GetPublicChannels(), (std::vector<Orv_Channel*>{a, c}));

    struct Case {
        const char* name;
        Orv_Channel* found;
    };
    // Case is ignored but the whole name must match: "Gamm" does not find Gamma, and an empty
    // request finds nothing.
    const Case cases[] = {{"gamma", c}, {"ALPHA", a}, {"Beta", nullptr}, {"Gamm", nullptr}, {"", nullptr}};
    for (const Case& k : cases) {
        PublicCallInfo info;
        PublicCallInfo::CopyName(info.channelName, k.name);
        EXPECT_EQ(group->GetPublicChannel(info), k.found) << k.name;
    }
    group->DeleteChannel(0);
    EXPECT_EQ(group->GetPublicChannels(), (std::vector<Orv_Channel*>{c})) << "a deleted channel leaves the list";

    // Made private again, it is not handed out even before the next check.
    c->SetChannelInterfaceType(0);
    PublicCallInfo info;
    PublicCallInfo::CopyName(info.channelName, "Gamma");
    EXPECT_EQ(group->GetPublicChannel(info), nullptr);
}

TEST_F(OrvChannelGroupTest, AnUnterminatedChannelNameInTheRequestIsReadWithinItsField) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("pool", false, 0);
    const std::string eighty(80, 'n');
    AddValue(group, eighty.c_str(), 0)->SetChannelInterfaceType(1);
    group->CheckPublicChannels();
    PublicCallInfo info;
    // Fills the whole field and leaves no terminating zero. The lookup has to stop at the end of
    // the field and still match the channel named with eighty n's.
    std::memset(info.channelName, 'n', sizeof info.channelName);
    EXPECT_NE(group->GetPublicChannel(info), nullptr);
}

TEST_F(OrvChannelGroupTest, FindChannelByNameIgnoresAsciiCase) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("pool", false, 0);
    AddValue(group, "x", 0);
    auto* named = AddValue(group, "Speed", 0);
    EXPECT_EQ(group->FindChannelByName("sPEED"), named);
    EXPECT_EQ(group->FindChannelByName("Speed2"), nullptr);
    EXPECT_EQ(group->FindChannelByName(nullptr), nullptr);
}

// The finders by name answer from indexes; each step changes the group the
// way a host or a script can, and both finders must then give what a walk
// of the positions would: the first match in position order, and for
// public channels only those the last check listed that are public still.
TEST_F(OrvChannelGroupTest, TheFindersByNameFollowEveryChange) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("pool", false, 0);
    // Three names differ only in case, so each lookup has several candidates and the lowest
    // position must win. Only the first two are public when the list is made.
    Orv_Channel* ch[5] = {AddValue(group, "Speed", 0), AddValue(group, "SPEED", 0), AddValue(group, "speed", 0),
                          AddValue(group, "Other", 0), nullptr};
    ch[0]->SetChannelInterfaceType(1);
    ch[1]->SetChannelInterfaceType(1);
    group->CheckPublicChannels();
    // Made ahead of the steps and named outside any group, so its name and interface type are
    // already set before a group has it.
    std::unique_ptr<Orv_Channel> spare = engine.MakeChannel(guids::ValueFamily);
    spare->SetChannelName("fast");

    struct Step {
        const char* what;
        // The callables capture by reference because they change the test's own variables, and a
        // unique_ptr could not be copied into a std::function.
        std::function<void()> change;
        const char* name;
        int found;        // position FindChannelByName gives, -1 for none
        int foundPublic;  // position FindPublicChannelByName gives, -1 for none
    };
    // The steps build on each other and must stay in this order. For example, once position 1 is
    // deleted, "speed" is found at 2, but the public finder gives -1 because that channel turned
    // public after the last check; the next step runs the check and both give 2.
    const Step steps[] = {
        {"duplicates in other case: the first position", [] {}, "sPeEd", 0, 0},
        {"renamed away", [&] { ch[0]->SetChannelName("Fast"); }, "speed", 1, 1},
        {"found by the new name, still listed", [] {}, "FAST", 0, 0},
        {"made private", [&] { ch[1]->SetChannelInterfaceType(0); }, "speed", 1, -1},
        {"public again: listed before, so found without a check", [&] { ch[1]->SetChannelInterfaceType(1); },
         "speed", 1, 1},
        {"made public but not yet listed", [&] { ch[2]->SetChannelInterfaceType(1); }, "SPEED", 1, 1},
        {"deleted", [&] { group->DeleteChannel(1); }, "speed", 2, -1},
        {"listed by the check", [&] { group->CheckPublicChannels(); }, "speed", 2, 2},
        {"a channel placed in the empty position comes first",
         [&] {
             spare->SetChannelInterfaceType(1);
             // The raw pointer is taken before the move, which leaves spare empty. The rename then
             // happens inside the group, so the name index has to follow it from "fast" to
             // "Speed".
             ch[4] = spare.get();
             group->PlaceChannel(1, std::move(spare));
             ch[4]->SetChannelName("Speed");
             group->CheckPublicChannels();
         },
         "speed", 1, 1},
        {"a copy's name and interface type are taken on assignment", [&] { *ch[3] = *ch[0]; }, "fast", 0, 0},
        {"unlisted: public by assignment, not by a check", [&] { group->DeleteChannel(0); }, "fast", 3, -1},
        {"renamed back to nothing", [&] { ch[3]->SetChannelName(nullptr); }, "", 3, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Turns a result into its position, with -1 for none, so that a failure shows a number
        // that can be compared with the table.
        auto position = [&](Orv_Channel* found) { return found ? found->GetChannelIDIndexNr() : -1; };
        EXPECT_EQ(position(group->FindChannelByName(step.name)), step.found);
        EXPECT_EQ(position(group->FindPublicChannelByName(step.name)), step.foundPublic);
        PublicCallInfo info;
        PublicCallInfo::CopyName(info.channelName, step.name);
        // A request by PublicCallInfo must give the same answer as the public finder by name after
        // every change.
        EXPECT_EQ(position(group->GetPublicChannel(info)), step.foundPublic);
    }
}

TEST_F(OrvChannelGroupTest, ChannelsLoadedFromAFileAreFoundByTheirSavedNames) {
    const std::vector<uint8_t> bytes = Saved(MakeSample());
    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    // No check is run after the load, so the public lookup below shows that loading lists the
    // public channels itself.
    ASSERT_TRUE(LoadInto(loaded, bytes));
    EXPECT_EQ(loaded->FindChannelByName("SECOND"), loaded->GetChannel(2));
    EXPECT_EQ(loaded->FindPublicChannelByName("Third"), loaded->GetChannel(3));
    EXPECT_EQ(loaded->FindPublicChannelByName("second"), nullptr) << "private";
}

TEST_F(OrvChannelGroupTest, DestroyingAGroupDestroysItsChannels) {
    // The group is made without the engine, so the reset below is what destroys it and nothing
    // else holds it.
    auto group = std::make_unique<Orv_ChannelGroup>();
    auto* a = AddValue(group.get(), "a", 0);
    // A group that was neither saved to a file nor loaded from one has an empty file name, not a
    // null one.
    EXPECT_EQ(group->GetChannelGroupFileName(), std::string());
    group.reset();
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(a));
}

TEST_F(OrvChannelGroupTest, AGroupFileRoundTripKeepsChannelsPositionsAndLinks) {
    Orv_ChannelGroup* sample = MakeSample();
    const std::string path = TempPath("roundtrip.grp");
    // Saving to a file also records the path as the group's file name, and loading does the same
    // for the new group.
    ASSERT_TRUE(sample->SaveChannelGroupToFile(path.c_str()));
    EXPECT_STREQ(sample->GetChannelGroupFileName(), path.c_str());

    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    ASSERT_TRUE(loaded->LoadChannelGroupFromFile(path.c_str(), false));
    EXPECT_STREQ(loaded->GetChannelGroupFileName(), path.c_str());
    ASSERT_EQ(loaded->GetChannelCount(), 4);
    EXPECT_EQ(loaded->GetChannel(1), nullptr) << "the empty position stays empty";

    // The casts check that each channel came back as its own class and not merely as some channel
    // with the right name.
    auto* first = dynamic_cast<Kel_FloatChannel*>(loaded->GetChannel(0));
    auto* second = dynamic_cast<Kel_FloatChannel*>(loaded->GetChannel(2));
    auto* third = dynamic_cast<ProbeChannel*>(loaded->GetChannel(3));
    ASSERT_TRUE(first && second && third);
    EXPECT_STREQ(first->GetChannelName(), "first");
    EXPECT_EQ(first->GetFloat(), 1.5f);
    EXPECT_EQ(second->GetFloat(), -2.0f);
    EXPECT_EQ(first->GetChannelType().typeGuid, guids::ValueFamily);
    EXPECT_EQ(third->content, "probe content");
    // The casts to the base are needed because a braced list must have one element type, and the
    // three pointers have two.
    for (Orv_Channel* c : {static_cast<Orv_Channel*>(first), static_cast<Orv_Channel*>(second),
                           static_cast<Orv_Channel*>(third)}) {
        EXPECT_EQ(c->GetChannelGroup(), loaded);
    }
    EXPECT_EQ(third->GetChannelIDIndexNr(), 3);
    EXPECT_EQ(third->GetChild(0), second) << "links point into the loaded group";
    EXPECT_EQ(third->GetChild(1), first);
    // The list holds the loaded channels themselves, in position order: position 0, then position
    // 3.
    EXPECT_EQ(loaded->GetPublicChannels(), (std::vector<Orv_Channel*>{first, third}));
    std::remove(path.c_str());
}

// Links are set once every channel of the file stands: one to a channel
// saved after it is kept as well as one to a channel before it.
TEST_F(OrvChannelGroupTest, LinksToChannelsSavedLaterAreKept) {
    Orv_ChannelGroup* sample = engine.CreateChannelGroup("sample", false, 0);
    auto* a = Add<ProbeChannel>(sample, ProbeType, "a");
    auto* b = Add<ProbeChannel>(sample, ProbeType, "b");
    auto* v = AddValue(sample, "v", 3.0f);
    // Channel a at position 0 links forward to 1 and 2, while b at 1 links back to 0. The two form
    // a cycle, so no order of loading could have every target ready beforehand.
    ASSERT_TRUE(a->SetChildChannel(0, b));
    ASSERT_TRUE(a->SetChildChannel(1, v));
    ASSERT_TRUE(b->SetChildChannel(0, a));

    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    ASSERT_TRUE(LoadInto(loaded, Saved(sample)));
    ASSERT_EQ(loaded->GetChannelCount(), 3);
    EXPECT_EQ(loaded->GetChannel(0)->GetChild(0), loaded->GetChannel(1));
    EXPECT_EQ(loaded->GetChannel(0)->GetChild(1), loaded->GetChannel(2));
    EXPECT_EQ(loaded->GetChannel(1)->GetChild(0), loaded->GetChannel(0));
    // A link that was never set comes back as null and not as a link to position 0.
    EXPECT_EQ(loaded->GetChannel(1)->GetChild(1), nullptr);
}

TEST_F(OrvChannelGroupTest, EachChannelIsMadeStartedAndThenLoadedInItsGroup) {
    Orv_ChannelGroup* sample = engine.CreateChannelGroup("sample", false, 0);
    Add<ProbeChannel>(sample, ProbeType, "probe");
    const std::vector<uint8_t> bytes = Saved(sample);

    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    ASSERT_TRUE(LoadInto(loaded, bytes));
    auto* probe = dynamic_cast<ProbeChannel*>(loaded->GetChannel(0));
    ASSERT_NE(probe, nullptr);
    // The exact list fixes both order and number: dependencies first, then the one-time start,
    // then the data, each once.
    EXPECT_EQ(probe->calls, (std::vector<std::string>{"DoDependencyInit", "OneTimeInitialize", "LoadChannel"}));
    EXPECT_EQ(probe->loadGroup, loaded);
    EXPECT_EQ(probe->groupAtLoad, loaded);
    // The probe noted its group and position during LoadChannel, so both were already set when its
    // data was read.
    EXPECT_EQ(probe->indexAtLoad, 0);
}

TEST_F(OrvChannelGroupTest, UniqueChannelsAChannelDependsOnAreMadeWhenItLoads) {
    // Registers the probe type with a factory whose channels name a unique type as a dependency.
    // This comes before the sample is made and stays in force for the load.
    engine.RegisterType(engine_test::MakeRecord("Dependent", ProbeType, ProbeType), [] {
        auto* channel = new ProbeChannel();
        channel->dependencies = {UniqueProbeType};
        return channel;
    });
    Orv_ChannelGroup* sample = engine.CreateChannelGroup("sample", false, 0);
    Add(sample, ProbeType, "dependent");
    const std::vector<uint8_t> bytes = Saved(sample);
    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    ASSERT_TRUE(LoadInto(loaded, bytes));
    auto* unique = dynamic_cast<ProbeChannel*>(engine.GetUniqueChannelOfType(UniqueProbeType, 0));
    ASSERT_NE(unique, nullptr);
    // There is no LoadChannel in the list: the unique channel is made and started as a dependency,
    // not read from the file.
    EXPECT_EQ(unique->calls, (std::vector<std::string>{"DoDependencyInit", "OneTimeInitialize"}));
}

TEST_F(OrvChannelGroupTest, ChannelsOfUnknownTypesAreReportedAndLeaveTheirPositionEmpty) {
    const GUID gone = GuidFromText("{0A1B2C3D-0000-4000-8000-0000000000FF}");
    // The type is registered so that a channel of it can be saved; taking the factory away later
    // makes the same bytes hold a type that is known but cannot be made.
    engine.RegisterType(engine_test::MakeRecord("Gone", gone, gone), [] { return new ProbeChannel(); });
    Orv_ChannelGroup* sample = engine.CreateChannelGroup("sample", false, 0);
    AddValue(sample, "before", 1);
    Add(sample, gone, "gone");
    AddValue(sample, "after", 2);
    const std::vector<uint8_t> bytes = Saved(sample);
    engine.RegisterType(engine_test::MakeRecord("Gone", gone, gone), nullptr);  // no factory any more

    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    // Clears earlier messages, so that the comparison below sees only what this load reports.
    engine.loadErrorMessage.ClearShown();
    // A channel that cannot be made does not fail the load. Its position stays empty, which keeps
    // "after" at position 2 and so keeps saved positions valid for links.
    ASSERT_TRUE(LoadInto(loaded, bytes));
    ASSERT_EQ(loaded->GetChannelCount(), 3);
    EXPECT_NE(loaded->GetChannel(0), nullptr);
    EXPECT_EQ(loaded->GetChannel(1), nullptr);
    EXPECT_STREQ(loaded->GetChannel(2)->GetChannelName(), "after");
    EXPECT_EQ(Shown(engine.loadErrorMessage),
              (std::vector<std::string>{"Channel could not be made: {0A1B2C3D-0000-4000-8000-0000000000FF}"}));

    // In an engine that never knew the type.
    Orv_Engine other;
    // Only the value library is loaded here, so the two value channels can be made and the third
    // type is unknown. That gives a different message from a known type without a factory.
    ASSERT_TRUE(other.LoadPluginLibrary(engine_test::kValueLibrary));
    Orv_ChannelGroup* elsewhere = other.CreateChannelGroup("elsewhere", false, 0);
    ASSERT_TRUE(LoadInto(elsewhere, bytes));
    EXPECT_EQ(CountChannels(elsewhere), 2);
    std::vector<std::string> shown;
    for (const auto& s : other.loadErrorMessage.GetShown()) shown.push_back(s.message + ": " + s.detail);
    EXPECT_EQ(shown, (std::vector<std::string>{"Unknown channel type: {0A1B2C3D-0000-4000-8000-0000000000FF}"}));
}

// A channel's blocks in any order: the first of each tag counts, other
// tags are passed over; a type that is not 16 bytes or links that are not
// whole positions make the file damaged.
TEST_F(OrvChannelGroupTest, AChannelsBlocksAreReadInAnyOrder) {
    Orv_ChannelGroup* sample = engine.CreateChannelGroup("sample", false, 0);
    AddValue(sample, "first", 1.5f);
    AddValue(sample, "second", 2.5f);
    OrvFileSaver data;
    data.OpenMemory();
    // The second channel's data is saved on its own, so that each case can place it in a DATA
    // block wherever it likes.
    ASSERT_TRUE(sample->GetChannel(1)->SaveChannel(data));
    const std::string second(reinterpret_cast<const char*>(data.GetBuffer()), size_t(data.GetBufferSize()));
    // The TYPE block holds the sixteen raw bytes of the GUID, not its text form.
    const std::string type(reinterpret_cast<const char*>(&guids::ValueFamily), sizeof(GUID));
    const std::string link("\0\0\0\0", 4);  // a value channel has no links: passed over

    struct Block {
        const char* tag;
        std::string bytes;
    };
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        bool loads;
    };
    // Once a tag has been read, a later block with that tag is not even checked for size: the
    // second TYPE has 5 bytes and the file still loads. An empty LINK block is valid too, being
    // zero whole positions. Each position takes 4 bytes, so 3 bytes are damage, as are 15 for a
    // type.
    const Case cases[] = {
        {"as written", {{"TYPE", type}, {"DATA", second}, {"LINK", link}}, true},
        {"links first, the type last", {{"LINK", link}, {"DATA", second}, {"TYPE", type}}, true},
        {"another block between", {{"TYPE", type}, {"XTRA", "xyz"}, {"DATA", second}}, true},
        {"a second of each is passed over",
         {{"TYPE", type}, {"DATA", second}, {"LINK", ""}, {"TYPE", "short"}, {"DATA", "x"}, {"LINK", link}},
         true},
        {"a type of 15 bytes", {{"TYPE", type.substr(1)}, {"DATA", second}}, false},
        {"links of 3 bytes", {{"TYPE", type}, {"DATA", second}, {"LINK", std::string(3, '\0')}}, false},
    };
    auto block = [](OrvFileSaver& saver, const char* tag, const void* bytes, uint64_t size) {
        saver.SaveTag(tag);
        saver.SaveBlockSize(size);
        saver.SaveDataToFile(bytes, size);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrvFileSaver saver;
        saver.OpenMemory();
        const uint32_t version = 1;
        block(saver, "CGRP", &version, sizeof version);
        // The first channel as saved, then the second as the case lays it out.
        saver.BeginBlock("CHNL");
        block(saver, "TYPE", type.data(), type.size());
        // A separate saver collects the first channel's data, since block writes the size ahead of
        // the bytes and needs to know it.
        OrvFileSaver firstData;
        firstData.OpenMemory();
        sample->GetChannel(0)->SaveChannel(firstData);
        block(saver, "DATA", firstData.GetBuffer(), firstData.GetBufferSize());
        saver.EndBlock();
        saver.BeginBlock("CHNL");
        for (const Block& b : c.blocks) block(saver, b.tag, b.bytes.data(), b.bytes.size());
        saver.EndBlock();
        const std::vector<uint8_t> bytes(saver.GetBuffer(), saver.GetBuffer() + saver.GetBufferSize());

        Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
        ASSERT_EQ(LoadInto(loaded, bytes), c.loads);
        if (!c.loads) {
            // The first channel was whole, yet it must go too: a damaged channel anywhere in the
            // file leaves the group empty.
            EXPECT_EQ(loaded->GetChannelCount(), 0);
            continue;
        }
        ASSERT_EQ(loaded->GetChannelCount(), 2);
        auto* value = dynamic_cast<Kel_FloatChannel*>(loaded->GetChannel(1));
        ASSERT_NE(value, nullptr);
        EXPECT_STREQ(value->GetChannelName(), "second");
        EXPECT_EQ(value->GetFloat(), 2.5f);
    }
}

TEST_F(OrvChannelGroupTest, FilesThatAreNoChannelGroupFilesMakeNothing) {
    const std::vector<uint8_t> sample = Saved(MakeSample());
    std::vector<uint8_t> otherFirstTag = sample;
    // The file begins with its four-byte tag, so this changes the tag and nothing else.
    std::memcpy(otherFirstTag.data(), "XGRP", 4);
    std::vector<uint8_t> otherVersion = sample;
    // The version follows a 4-byte tag and an 8-byte size, so its lowest byte is at offset 12;
    // this turns version 1 into 2.
    otherVersion[12] = 2;
    std::vector<uint8_t> trailingByte = sample;
    trailingByte.push_back(0);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The text has 13 bytes, enough for a tag and a size to be read from it, so it must be turned
    // down for what it says and not just for being short. The trailing byte comes after channels
    // that are whole, and the group must still end up empty.
    const Case cases[] = {
        {"empty", {}},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}},
        {"another first tag", otherFirstTag},
        {"another version", otherVersion},
        {"a byte after the last block", trailingByte},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Orv_ChannelGroup* group = engine.CreateChannelGroup("bad", false, 0);
        EXPECT_FALSE(LoadInto(group, c.bytes));
        EXPECT_EQ(group->GetChannelCount(), 0);
    }
    Orv_ChannelGroup* group = engine.CreateChannelGroup("bad", false, 0);
    // A path that cannot be opened, a device that gives zeros without end, and a directory. The
    // second means that a load may not simply read until the file ends.
    for (const char* path : {"/nonexistent-dir/none.grp", "/dev/zero", "/"})
        EXPECT_FALSE(group->LoadChannelGroupFromFile(path, false)) << path;
    EXPECT_FALSE(group->LoadChannelGroupFromFile(nullptr, false));
    // None of the failed loads may leave its path behind as the file name.
    EXPECT_STREQ(group->GetChannelGroupFileName(), "");
}

// Every cut of a group file: either a whole shorter file (cut at a channel
// boundary) or nothing at all; never a read past the bytes.
TEST_F(OrvChannelGroupTest, TruncatedFilesLoadWholeChannelsOrNothing) {
    const std::vector<uint8_t> whole = Saved(MakeSample());
    // The header is 16 bytes: a 4-byte tag, an 8-byte size and the 4-byte version. A cut there is
    // a whole file with no channels, so it loads.
    std::vector<size_t> boundaries = {16};  // after the header
    for (size_t pos = 16; pos < whole.size();) {
        uint64_t size = 0;
        // Puts the size together from its eight bytes, lowest first, behind the 4-byte tag. The
        // step adds those 12 bytes: a block at 16 with size 100 ends at 16 + 12 + 100 = 128, the
        // next boundary.
        for (int i = 0; i < 8; ++i) size |= uint64_t(whole[pos + 4 + size_t(i)]) << (8 * i);
        pos += 12 + size;
        boundaries.push_back(pos);
    }
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The part is a vector of its own with exactly the cut length, so the rest of the file
        // does not lie behind it to hide a read past the end.
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
        Orv_ChannelGroup* group = engine.CreateChannelGroup("cut", false, 0);
        const bool atBoundary = std::find(boundaries.begin(), boundaries.end(), cut) != boundaries.end();
        EXPECT_EQ(LoadInto(group, part), atBoundary);
        if (!atBoundary) {
            EXPECT_EQ(group->GetChannelCount(), 0);
        }
        // Removing and collecting in every round keeps the groups from piling up, as there is one
        // for each possible cut.
        engine.RemoveChannelGroupByIndex(group->GetGroupIndex());
        engine.CollectRemovedGroups();
    }
}

TEST_F(OrvChannelGroupTest, CorruptedBytesNeverCrashTheLoader) {
    const std::vector<uint8_t> whole = Saved(MakeSample());
    for (size_t at = 0; at < whole.size(); ++at) {
        // Each byte is set to all zeros, to all ones, and to itself with the lowest bit flipped.
        // The last always changes the file, even where the byte was already 0x00 or 0xFF.
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(whole[at] ^ 0x01)}) {
            std::vector<uint8_t> bytes = whole;
            bytes[at] = value;
            Orv_ChannelGroup* group = engine.CreateChannelGroup("corrupt", false, 0);
            // Some changes, such as another letter in a name, still give a readable file, so
            // success is allowed. Only a failed load is held to a rule: it leaves no channels.
            if (!LoadInto(group, bytes)) {
                EXPECT_EQ(group->GetChannelCount(), 0) << "byte " << at;
            }
            engine.RemoveChannelGroupByIndex(group->GetGroupIndex());
            engine.CollectRemovedGroups();
        }
    }
}

TEST_F(OrvChannelGroupTest, ALinkToAChannelOfAnotherGroupIsNotSaved) {
    Orv_ChannelGroup* outside = engine.CreateChannelGroup("outside", false, 0);
    auto* foreign = AddValue(outside, "foreign", 0);
    Orv_ChannelGroup* sample = engine.CreateChannelGroup("sample", false, 0);
    auto* probe = Add<ProbeChannel>(sample, ProbeType, "probe");
    // The live link across groups is accepted. A saved link is a position within its own group,
    // which cannot name this target, so it must come back as null and not as whatever sits at the
    // same position.
    ASSERT_TRUE(probe->SetChildChannel(0, foreign));
    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    ASSERT_TRUE(LoadInto(loaded, Saved(sample)));
    ASSERT_NE(loaded->GetChannel(0), nullptr);
    EXPECT_EQ(loaded->GetChannel(0)->GetChild(0), nullptr);
}

// Script channels come from the plug-in library; one loaded from a group
// file is running when the load returns.
TEST_F(OrvChannelGroupTest, ScriptChannelsLoadBackRunning) {
    ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 1);
    ASSERT_NE(engine.FindType(guids::LuaScriptType), nullptr) << "the plug-in library is built";
    Orv_ChannelGroup* sample = engine.CreateChannelGroup("scripts", false, 0);
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(guids::LuaScriptType);
    // The script channel is reached as a value channel, the class it derives from, so the test
    // needs no type from the plug-in.
    auto* script = dynamic_cast<Kel_FloatChannel*>(made.get());
    ASSERT_NE(script, nullptr);
    // The move leaves made empty, but script still points to the channel, which now lives in the
    // group.
    sample->AddChannel(std::move(made));

    // The channel's data with a script, as the channel itself saves it.
    const std::string text = "function GetValue() return 7 end";
    // The length leaves out the terminating zero, while the LUSC block below includes it: 32 in
    // LUSL and 33 bytes of text.
    const int32_t length = int32_t(text.size());
    OrvFileSaver data;
    data.OpenMemory();
    // Only the common data is written here, so no value or script blocks of the channel itself
    // come before the ones added by hand.
    script->Orv_Channel::SaveChannel(data);
    data.SaveTag("LUSL");
    data.SaveBlockSize(4);
    data.SaveDataToFile(&length, 4);
    data.SaveTag("LUSC");
    data.SaveBlockSize(text.size() + 1);
    data.SaveDataToFile(text.c_str(), text.size() + 1);
    OrvFileLoader dataLoader;
    dataLoader.SetBuffer(data.GetBuffer(), data.GetBufferSize(), true);
    ASSERT_TRUE(script->LoadChannel(dataLoader, sample));
    // The 7 exists only as the script's return value, so reading it shows that the script already
    // runs before the group is saved.
    ASSERT_EQ(script->GetFloat(), 7.0f);

    Orv_ChannelGroup* loaded = engine.CreateChannelGroup("loaded", false, 0);
    ASSERT_TRUE(LoadInto(loaded, Saved(sample)));
    auto* again = dynamic_cast<Kel_FloatChannel*>(loaded->GetChannel(0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetChannelType().typeGuid, guids::LuaScriptType);
    EXPECT_EQ(again->GetFloat(), 7.0f);
}

}  // namespace
