// Orv_Engine: groups and their indices, pool numbers, deferred removal, the
// type registry and unique channels, event delivery, plug-in libraries and
// project files.
#include "engine/Engine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "engine/BuiltInTypes.h"
#include "support/TestChannels.h"

namespace {

using engine_test::EngineFixture;
using engine_test::ProbeChannel;
using engine_test::ProbeType;
using engine_test::UniqueProbeType;

class EngineTest : public EngineFixture {};

TEST(EngineLifeTest, TheEngineIsGlobalForItsLifetime) {
    EXPECT_EQ(globalEngine, nullptr);
    {
        Orv_Engine outer;
        EXPECT_EQ(globalEngine, &outer);
        {
            Orv_Engine inner;
            EXPECT_EQ(globalEngine, &inner);
        }
        EXPECT_EQ(globalEngine, &outer);
    }
    EXPECT_EQ(globalEngine, nullptr);
}

TEST_F(EngineTest, GroupsGetIncreasingIndicesThatAreNotReused) {
    Orv_ChannelGroup* a = engine.CreateChannelGroup("A", false, 0);
    Orv_ChannelGroup* b = engine.CreateChannelGroup("B", false, 0);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetGroupIndex(), 0);
    EXPECT_EQ(b->GetGroupIndex(), 1);
    EXPECT_EQ(engine.GetChannelGroupByIndex(1), b);
    engine.RemoveChannelGroupByIndex(0);
    Orv_ChannelGroup* c = engine.CreateChannelGroup("C", false, 0);
    EXPECT_EQ(c->GetGroupIndex(), 2);
    EXPECT_EQ(engine.GetChannelGroupCount(), 3);
    EXPECT_EQ(engine.GetChannelGroupByIndex(0), nullptr);
    for (int index : {-1, 3}) EXPECT_EQ(engine.GetChannelGroupByIndex(index), nullptr);
    engine.RemoveChannelGroupByIndex(0);  // twice, and out of range: nothing happens
    engine.RemoveChannelGroupByIndex(-1);
    engine.RemoveChannelGroupByIndex(99);
    EXPECT_EQ(engine.GetChannelGroupByIndex(1), b);
}

// Removed groups leave nothing behind, yet every index keeps naming the
// group it was given to, or none once that group is removed.
TEST_F(EngineTest, IndicesStayUniqueThroughManyRemovals) {
    std::vector<Orv_ChannelGroup*> kept;
    int next = 0;
    for (int round = 0; round < 4; ++round) {
        std::vector<Orv_ChannelGroup*> made;
        for (int i = 0; i < 700; ++i) {
            Orv_ChannelGroup* group = engine.CreateChannelGroup("churn", false, 0);
            ASSERT_EQ(group->GetGroupIndex(), next++);
            made.push_back(group);
        }
        kept.push_back(made[size_t(round * 100)]);
        for (Orv_ChannelGroup* group : made)
            if (group != kept.back()) engine.RemoveChannelGroupByIndex(group->GetGroupIndex());
        engine.CollectRemovedGroups();
    }
    EXPECT_EQ(engine.GetChannelGroupCount(), next);
    int found = 0;
    for (int index = 0; index < next; ++index)
        if (Orv_ChannelGroup* group = engine.GetChannelGroupByIndex(index)) {
            EXPECT_EQ(group->GetGroupIndex(), index);
            ++found;
        }
    EXPECT_EQ(found, 4);
    EXPECT_EQ(engine.GetChannelGroups(), kept);
    for (Orv_ChannelGroup* group : kept) EXPECT_EQ(engine.GetChannelGroupByName("churn", group->GetPoolNr()), group);
    EXPECT_EQ(engine.CreateChannelGroup("late", false, 0)->GetGroupIndex(), next);
}

TEST_F(EngineTest, PoolNumbers) {
    Orv_ChannelGroup* first = engine.CreateChannelGroup("Level", false, 0);
    Orv_ChannelGroup* second = engine.CreateChannelGroup("level", false, 7);
    EXPECT_EQ(first->GetPoolNr(), 0);
    EXPECT_EQ(second->GetPoolNr(), 1) << "without a number: the lowest free one";
    EXPECT_STREQ(second->GetPoolName(), "level");
    EXPECT_EQ(engine.CreateChannelGroup("LEVEL", true, 1), nullptr) << "name and number taken";
    Orv_ChannelGroup* five = engine.CreateChannelGroup("Level", true, 5);
    Orv_ChannelGroup* negative = engine.CreateChannelGroup("Level", true, -2);
    ASSERT_TRUE(five && negative);
    EXPECT_EQ(engine.CreateChannelGroup("Level", false, 0)->GetPoolNr(), 2);
    EXPECT_EQ(engine.CreateChannelGroup(nullptr, false, 0), nullptr);

    EXPECT_EQ(engine.GetChannelGroupByName("lEvEl", 5), five);
    EXPECT_EQ(engine.GetChannelGroupByName("Level", -2), negative);
    EXPECT_EQ(engine.GetChannelGroupByName("Level", 4), nullptr);
    EXPECT_EQ(engine.GetChannelGroupByName("Leve", 0), nullptr);
    EXPECT_EQ(engine.GetChannelGroupByName(nullptr, 0), nullptr);

    EXPECT_EQ(engine.GetHighestPoolNr("LEVEL"), 5);
    EXPECT_EQ(engine.GetHighestPoolNr("other"), -1);
    engine.CreateChannelGroup("minus", true, -3);
    EXPECT_EQ(engine.GetHighestPoolNr("minus"), -3);
    engine.RemoveChannelGroupByIndex(five->GetGroupIndex());
    EXPECT_EQ(engine.GetHighestPoolNr("Level"), 2);
    EXPECT_NE(engine.CreateChannelGroup("Level", true, 5), nullptr) << "a removed group frees its number";
}

// Groups are found by pool name through an index: it must follow renames,
// new numbers, removal and re-adding, and give the lowest index first.
TEST_F(EngineTest, TheFindersByPoolNameFollowEveryChange) {
    Orv_ChannelGroup* a = engine.CreateChannelGroup("Twin", true, 3);
    Orv_ChannelGroup* b = engine.CreateChannelGroup("TWIN", true, 1);
    Orv_ChannelGroup* c = engine.CreateChannelGroup("other", true, 0);
    ASSERT_TRUE(a && b && c);
    Orv_ChannelGroup* d = nullptr;

    struct Step {
        const char* what;
        std::function<void()> change;
        Orv_ChannelGroup* const* first;  // GetFirstChannelGroupByName("twin")
        Orv_ChannelGroup* const* atOne;  // GetChannelGroupByName("tWiN", 1)
        int highest;                     // GetHighestPoolNr("Twin")
    };
    Orv_ChannelGroup* const none = nullptr;
    const Step steps[] = {
        {"the lowest index first, whatever the number", [] {}, &a, &b, 3},
        {"renamed away", [&] { a->SetPoolName("Single"); }, &b, &b, 1},
        {"renumbered", [&] { b->SetPoolNr(7); }, &b, &none, 7},
        {"renamed into the pool, with a number taken", [&] { c->SetPoolName("twin"); c->SetPoolNr(1); }, &b, &c, 7},
        {"removed", [&] { engine.RemoveChannelGroupByIndex(b->GetGroupIndex()); }, &c, &c, 1},
        {"a new group comes after the older ones",
         [&] { d = engine.CreateChannelGroup("Twin", false, 0); }, &c, &c, 1},
        {"the old name is free again", [&] { a->SetPoolName(nullptr); }, &c, &c, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(engine.GetFirstChannelGroupByName("twin"), *step.first);
        EXPECT_EQ(engine.GetChannelGroupByName("tWiN", 1), *step.atOne);
        EXPECT_EQ(engine.GetHighestPoolNr("Twin"), step.highest);
    }
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->GetPoolNr(), 0) << "the lowest free number";
    EXPECT_EQ(engine.GetChannelGroupByName("single", 3), nullptr) << "renamed to none";
    EXPECT_EQ(engine.GetFirstChannelGroupByName(nullptr), nullptr);
    EXPECT_EQ(engine.GetChannelGroups(), (std::vector<Orv_ChannelGroup*>{a, c, d}));
    // The walk every host can do finds the same group as the index.
    EXPECT_EQ(engine.EngineInterface::GetFirstChannelGroupByName("TWIN"), c);
}

TEST_F(EngineTest, ARemovedGroupIsGoneAtOnceAndDestroyedLater) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("doomed", false, 0);
    auto* channel = AddValue(group, "v", 1);
    engine.RemoveChannelGroupByIndex(group->GetGroupIndex());
    EXPECT_EQ(engine.GetChannelGroupByName("doomed", 0), nullptr);
    EXPECT_EQ(engine.GetChannelGroupByIndex(0), nullptr);
    EXPECT_EQ(engine.GetHighestPoolNr("doomed"), -1);
    EXPECT_EQ(group->GetGroupIndex(), -1);
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(channel)) << "still there until the frame ends";
    EXPECT_EQ(channel->GetChannelGroup(), group);
    engine.DeliverFrameEvent(0);
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(channel));
}

TEST_F(EngineTest, AReceiverMayRemoveItsOwnGroupDuringDelivery) {
    Orv_ChannelGroup* group = engine.CreateChannelGroup("self", false, 0);
    auto* probe = Add<ProbeChannel>(group, ProbeType, "probe");
    auto* later = Add<ProbeChannel>(group, ProbeType, "later");
    engine.AddEventReceiver(probe, 0);
    engine.AddEventReceiver(later, 0);
    probe->onEvent = [this](ProbeChannel* self) {
        engine.RemoveChannelGroupByIndex(self->GetChannelGroup()->GetGroupIndex());
        // Still alive and in its (now unregistered) group for the rest of the call.
        EXPECT_TRUE(Orv_Engine::IsChannelAlive(self));
        EXPECT_STREQ(self->GetChannelName(), "probe");
    };
    engine.DeliverFrameEvent(5);
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(probe));
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(later)) << "destroyed with its group, not called after removal";
}

TEST_F(EngineTest, CollectRemovedGroupsAndEngineDestructionDestroyRemovedGroups) {
    Orv_Channel* survivor = nullptr;
    {
        Orv_Engine local;
        Orv_ChannelGroup* pending = local.CreateChannelGroup("pending", false, 0);
        auto value = std::make_unique<ProbeChannel>();
        survivor = value.get();
        pending->AddChannel(std::move(value));
        local.RemoveChannelGroupByIndex(0);
        EXPECT_TRUE(Orv_Engine::IsChannelAlive(survivor));
    }
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(survivor));

    Orv_ChannelGroup* group = engine.CreateChannelGroup("g", false, 0);
    auto* channel = AddValue(group, "v", 0);
    engine.RemoveChannelGroupByIndex(group->GetGroupIndex());
    engine.CollectRemovedGroups();
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(channel));
}

TEST_F(EngineTest, EventsReachReceiversInTheOrderTheyWereAdded) {
    std::vector<std::string> order;
    ProbeChannel a, b, c;
    a.SetChannelName("a");
    b.SetChannelName("b");
    c.SetChannelName("c");
    for (ProbeChannel* p : {&a, &b, &c}) p->onEvent = [&order](ProbeChannel* self) { order.push_back(self->GetChannelName()); };
    engine.AddEventReceiver(&b, 0);
    engine.AddEventReceiver(&a, 0);
    engine.AddEventReceiver(&b, 0);  // once is enough
    engine.AddEventReceiver(&c, 3);  // not event 0
    engine.AddEventReceiver(nullptr, 0);
    engine.DeliverFrameEvent(42);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(a.calls, (std::vector<std::string>{"DoEvent 0 42"}));
    engine.RemoveEventReceiver(&b, 0);
    order.clear();
    engine.DeliverFrameEvent(43);
    EXPECT_EQ(order, (std::vector<std::string>{"a"}));
}

// Removed receivers are dropped in batches; the order of adding must
// survive that, and a receiver added again goes to the end.
TEST_F(EngineTest, ManyRemovalsKeepTheOrderOfAdding) {
    std::vector<int> order;
    std::vector<std::unique_ptr<ProbeChannel>> probes;
    for (int i = 0; i < 40; ++i) {
        probes.push_back(std::make_unique<ProbeChannel>());
        probes.back()->onEvent = [&order, i](ProbeChannel*) { order.push_back(i); };
        engine.AddEventReceiver(probes.back().get(), 0);
        engine.AddEventReceiver(probes.back().get(), 5);
    }
    for (int i = 0; i < 40; i += 2) engine.RemoveEventReceiver(probes[size_t(i)].get(), -1);
    for (int i = 1; i < 40; i += 4) engine.RemoveEventReceiver(probes[size_t(i)].get(), 5);  // not event 0
    engine.RemoveEventReceiver(probes[3].get(), 0);
    engine.AddEventReceiver(probes[3].get(), 0);
    engine.AddEventReceiver(probes[0].get(), 0);
    engine.AddEventReceiver(probes[5].get(), 0);  // there already
    probes[7].reset();
    engine.DeliverFrameEvent(1);
    std::vector<int> expected;
    for (int i = 1; i < 40; i += 2)
        if (i != 3 && i != 7) expected.push_back(i);
    expected.push_back(3);
    expected.push_back(0);
    EXPECT_EQ(order, expected);
}

TEST_F(EngineTest, ReceiversMayChangeTheReceiversDuringDelivery) {
    std::vector<std::string> order;
    ProbeChannel first, second, third, added;
    auto* doomed = new ProbeChannel();
    std::unique_ptr<ProbeChannel> doomedOwner(doomed);
    auto record = [&order](const char* name) { return [&order, name](ProbeChannel*) { order.push_back(name); }; };
    first.onEvent = [&](ProbeChannel*) {
        order.push_back("first");
        engine.RemoveEventReceiver(&second, 0);  // later in the list: not called
        engine.AddEventReceiver(&added, 0);      // waits for the next frame
        engine.RemoveEventReceiver(&first, 0);   // itself
        doomedOwner.reset();                     // destroyed without leaving the list
    };
    second.onEvent = record("second");
    third.onEvent = record("third");
    added.onEvent = record("added");
    doomed->onEvent = record("doomed");
    engine.AddEventReceiver(&first, 0);
    engine.AddEventReceiver(&second, 0);
    engine.AddEventReceiver(doomed, 0);
    engine.AddEventReceiver(&third, 0);
    engine.DeliverFrameEvent(1);
    EXPECT_EQ(order, (std::vector<std::string>{"first", "third"}));
    order.clear();
    engine.DeliverFrameEvent(2);
    EXPECT_EQ(order, (std::vector<std::string>{"third", "added"}));
}

TEST_F(EngineTest, ADestroyedReceiverIsNoLongerCalled) {
    auto channel = std::make_unique<ProbeChannel>();
    engine.AddEventReceiver(channel.get(), 0);
    channel.reset();
    engine.DeliverFrameEvent(1);  // under ASan: no call into freed memory
    ProbeChannel other;
    engine.AddEventReceiver(&other, 0);
    engine.DeliverFrameEvent(2);
    EXPECT_EQ(other.calls, (std::vector<std::string>{"DoEvent 0 2"}));
}

TEST_F(EngineTest, TheTypeRegistry) {
    const ChannelType* value = engine.FindType(guids::ValueFamily);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value->typeName, "Value");
    EXPECT_EQ(engine.FindTypeByName("VALUE"), value);
    EXPECT_EQ(engine.FindTypeByName("Valu"), nullptr);
    EXPECT_EQ(engine.FindTypeByName(nullptr), nullptr);
    EXPECT_EQ(engine.FindType(GUID{}), nullptr);
    EXPECT_EQ(engine.MakeChannel(GUID{}), nullptr);
    EXPECT_EQ(engine.CreateChannelOfType(GUID{}, 0, 0), nullptr);

    std::unique_ptr<Orv_Channel> created(engine.CreateChannelOfType(ProbeType, 0, 0));
    ASSERT_NE(created, nullptr);
    EXPECT_STREQ(created->GetChannelType().typeName, "Probe");
    EXPECT_EQ(created->GetChannelGroup(), nullptr);
    auto* probe = dynamic_cast<ProbeChannel*>(created.get());
    ASSERT_NE(probe, nullptr);
    EXPECT_TRUE(probe->calls.empty()) << "the caller starts a channel it made";
}

TEST_F(EngineTest, FactoriesThatFailGiveNone) {
    const GUID throwing = GuidFromText("{0A1B2C3D-0000-4000-8000-000000000010}");
    const GUID empty = GuidFromText("{0A1B2C3D-0000-4000-8000-000000000011}");
    engine.RegisterType(engine_test::MakeRecord("Throwing", throwing, throwing),
                        []() -> Orv_Channel* { throw std::bad_alloc(); });
    engine.RegisterType(engine_test::MakeRecord("Empty", empty, empty), []() -> Orv_Channel* { return nullptr; }, true);
    EXPECT_EQ(engine.MakeChannel(throwing), nullptr);
    EXPECT_EQ(engine.CreateChannelOfType(throwing, 0, 0), nullptr);
    EXPECT_EQ(engine.GetUniqueChannelOfType(empty, 0), nullptr);
}

TEST_F(EngineTest, UniqueChannels) {
    Orv_Channel* unique = engine.GetUniqueChannelOfType(UniqueProbeType, 0);
    ASSERT_NE(unique, nullptr);
    EXPECT_EQ(engine.GetUniqueChannelOfType(UniqueProbeType, 0), unique);
    EXPECT_EQ(dynamic_cast<ProbeChannel*>(unique)->calls,
              (std::vector<std::string>{"DoDependencyInit", "OneTimeInitialize"}));
    EXPECT_EQ(unique->GetChannelType().typeGuid, UniqueProbeType);
    EXPECT_EQ(engine.GetUniqueChannelOfType(ProbeType, 0), nullptr) << "not a unique type";
    EXPECT_EQ(engine.GetUniqueChannelOfType(GUID{}, 0), nullptr);
    engine.SetUniqueTypeAvailable(UniqueProbeType, false);
    EXPECT_EQ(engine.GetUniqueChannelOfType(UniqueProbeType, 0), nullptr);
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(unique)) << "taken out, not destroyed";
    engine.SetUniqueTypeAvailable(UniqueProbeType, true);
    EXPECT_EQ(engine.GetUniqueChannelOfType(UniqueProbeType, 0), unique);
}

TEST_F(EngineTest, AUniqueChannelThatAsksForItselfWhileMadeGetsNone) {
    const GUID selfish = GuidFromText("{0A1B2C3D-0000-4000-8000-000000000012}");
    Orv_Channel* seenInside = reinterpret_cast<Orv_Channel*>(1);
    engine.RegisterType(engine_test::MakeRecord("Selfish", selfish, selfish), [&] {
        seenInside = globalEngine->GetUniqueChannelOfType(selfish, 0);
        return new ProbeChannel();
    }, true);
    EXPECT_NE(engine.GetUniqueChannelOfType(selfish, 0), nullptr);
    EXPECT_EQ(seenInside, nullptr);
}

TEST_F(EngineTest, UniqueChannelsGoAfterTheGroups) {
    std::vector<std::string> order;
    {
        Orv_Engine local;
        const GUID type = GuidFromText("{0A1B2C3D-0000-4000-8000-000000000013}");
        struct Noted : ProbeChannel {
            std::vector<std::string>* order;
            const char* name;
            Noted(std::vector<std::string>* o, const char* n) : order(o), name(n) {}
            ~Noted() override { order->push_back(name); }
        };
        local.RegisterType(engine_test::MakeRecord("Noted", type, type), [&] { return new Noted(&order, "unique"); }, true);
        ASSERT_NE(local.GetUniqueChannelOfType(type, 0), nullptr);
        local.CreateChannelGroup("g", false, 0)->AddChannel(std::make_unique<Noted>(&order, "grouped"));
        local.CreateChannelGroup("r", false, 0)->AddChannel(std::make_unique<Noted>(&order, "removed"));
        local.RemoveChannelGroupByIndex(1);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"removed", "grouped", "unique"}));
}

TEST_F(EngineTest, PluginLibraries) {
    std::string error;
    EXPECT_TRUE(engine.LoadPluginLibrary(engine_test::kValueLibrary, &error)) << "loading twice is fine: " << error;
    EXPECT_FALSE(engine.LoadPluginLibrary("/nonexistent-dir/none.so", &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(engine.LoadPluginLibrary(TESSARK_PLUGIN_DIR "/libtessark_engine.so", &error))
        << "a library without the entry points";
    EXPECT_NE(error.find("GetType"), std::string::npos) << error;

    Orv_Engine fresh;
    EXPECT_EQ(fresh.FindType(guids::ValueFamily), nullptr);
    const int loaded = fresh.LoadPluginFolder(TESSARK_PLUGIN_DIR, &error);
    EXPECT_GE(loaded, 1) << error;
    EXPECT_NE(fresh.FindType(guids::ValueFamily), nullptr);
    EXPECT_EQ(fresh.LoadPluginFolder("/nonexistent-dir", &error), 0);
}

TEST_F(EngineTest, AFolderGivesOnlyItsGuidNamedLibraries) {
    const std::string folder = TempPath("plugins");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path library = engine_test::kValueLibrary;
    for (const char* name : {"0A1B2C3D-0000-4000-8000-0000000000AA.so", "value.so",
                             "0A1B2C3D-0000-4000-8000-0000000000AB.so.1", "0A1B2C3D_0000_4000_8000_0000000000AC.so"}) {
        std::filesystem::copy_file(library, folder + "/" + name);
    }
    Orv_Engine fresh;
    std::string error;
    EXPECT_EQ(fresh.LoadPluginFolder(folder, &error), 1) << error;
    EXPECT_NE(fresh.FindType(guids::ValueFamily), nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(EngineTest, TheValueLibraryBringsTheTickSource) {
    const ChannelType* tick = engine.FindType(guids::TickSourceType);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->familyGuid, guids::ValueFamily);
    std::unique_ptr<Orv_Channel> made(NewTickSource());
    auto* source = dynamic_cast<Kel_FloatChannel*>(made.get());
    ASSERT_NE(source, nullptr);
    const float before = source->GetFloat();
    const double now = engine.GetMillisecondsSinceStart();
    const float after = source->GetFloat();
    EXPECT_GE(before, 0.0f);
    EXPECT_LE(before, now);
    EXPECT_GE(after, before);

    Orv_Engine bare;  // without the value library there is no tick source
    EXPECT_EQ(NewTickSource(), nullptr);
}

TEST_F(EngineTest, AProjectKeepsGroupsAndUniqueChannels) {
    Orv_ChannelGroup* level = engine.CreateChannelGroup("Level", true, 3);
    AddValue(level, "speed", 4.25f);
    level->SetChannelGroupFileName("/data/level.grp");
    engine.CreateChannelGroup("Empty", false, 0);
    auto* unique = dynamic_cast<ProbeChannel*>(engine.GetUniqueChannelOfType(UniqueProbeType, 0));
    unique->content = "table content";
    const std::string path = TempPath("project.prj");
    ASSERT_TRUE(engine.SaveProject(path.c_str()));

    Orv_Engine other;
    ASSERT_TRUE(other.LoadPluginLibrary(engine_test::kValueLibrary));
    other.RegisterType(engine_test::MakeRecord("Unique Probe", UniqueProbeType, UniqueProbeType),
                       [] { return new ProbeChannel(); }, true);
    Orv_ChannelGroup* replaced = other.CreateChannelGroup("Replaced", false, 0);
    AddValue(replaced, "old", 0);
    ASSERT_TRUE(other.LoadProject(path.c_str()));
    EXPECT_EQ(other.GetChannelGroupByName("Replaced", 0), nullptr) << "the project replaces every group";
    Orv_ChannelGroup* loaded = other.GetChannelGroupByName("level", 3);
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(loaded->GetChannelGroupFileName(), "/data/level.grp");
    auto* speed = dynamic_cast<Kel_FloatChannel*>(loaded->FindChannelByName("speed"));
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->GetFloat(), 4.25f);
    EXPECT_NE(other.GetChannelGroupByName("Empty", 0), nullptr);
    auto* loadedUnique = dynamic_cast<ProbeChannel*>(other.GetUniqueChannelOfType(UniqueProbeType, 0));
    ASSERT_NE(loadedUnique, nullptr);
    EXPECT_EQ(loadedUnique->content, "table content");
    std::remove(path.c_str());
}

TEST_F(EngineTest, DamagedProjectFilesAreRefused) {
    engine.CreateChannelGroup("Level", false, 0);
    const std::string path = TempPath("damaged.prj");
    ASSERT_TRUE(engine.SaveProject(path.c_str()));
    std::vector<char> bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 20u);
    for (size_t cut : {size_t(0), size_t(5), size_t(16), bytes.size() - 1}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), long(cut));
        EXPECT_EQ(engine.LoadProject(path.c_str()), cut == 16) << "cut at " << cut;
    }
    EXPECT_FALSE(engine.LoadProject("/nonexistent-dir/none.prj"));
    EXPECT_FALSE(engine.SaveProject("/nonexistent-dir/none.prj"));
    std::remove(path.c_str());
}

TEST_F(EngineTest, EchoGoesToStandardError) {
    engine.SetEchoMessages(true);
    ::testing::internal::CaptureStderr();
    engine.loadErrorMessage("Channel group failed to load", "a.grp");
    engine.generalMessage("hello");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "load error: Channel group failed to load: a.grp\ngeneral: hello\n");
}

}  // namespace
