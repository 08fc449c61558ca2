// The script channel object: construction, copying, destruction, events,
// dependencies, the engine-owned channels it looks up, tick and window.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "engine/Engine.h"
#include "host/KelArrayUnique.h"
#include "host/KelFloatChannel.h"
#include "host/KelSiblingChannels.h"
#include "plugin/Kel_Lua.h"
#include "tests/plugin/support/ScriptChannelTesting.h"

namespace {

constexpr float kTick = 123.25f;

// A tick source with a known value that counts its destruction.
class FakeTick : public Kel_FloatChannel {
public:
    explicit FakeTick(int* destroyed) : destroyed_(destroyed) {}
    ~FakeTick() override { ++*destroyed_; }
    float GetFloat() override { return kTick; }

private:
    int* destroyed_;
};

class FakeLoader : public Kel_DynamicLuaLoading {
public:
    explicit FakeLoader(std::vector<std::pair<int, uint64_t>>* events) : events_(events) {}
    void HandleEvent(int event, uint64_t data) override { events_->push_back({event, data}); }
    void QueueChannelGroup(const char*, const char*, int, const char*) override {}
    void RemoveEntireQueue() override {}
    void RemoveQueueEntry(const char*) override {}
    float GetQueueProgress(const char*) override { return 1.0f; }
    void QueueFile(const char*, Orv_Channel*, const char*, int) override {}

private:
    std::vector<std::pair<int, uint64_t>>* events_;
};

class FakeArrayUnique : public Kel_Array_Unique {
public:
    int GetTableCount() override { return 0; }
    ArrayTable* GetTableAt(int) override { return nullptr; }
};

ChannelType TypeRecord(const GUID& type) {
    ChannelType record;
    record.typeGuid = type;
    record.familyGuid = type;
    return record;
}

// A real engine that records what the channel asks of it, and makes the
// tick source, the queued loader and the array-table channel as fakes.
class RecordingEngine : public Orv_Engine {
public:
    struct Receiver {
        Orv_Channel* channel;
        int event;
        bool operator==(const Receiver&) const = default;
    };

    RecordingEngine() {
        RegisterType(TypeRecord(guids::QueuedLoaderType), [this] { return new FakeLoader(&loaderEvents); }, true);
        RegisterType(TypeRecord(guids::ArrayUniqueType), [] { return new FakeArrayUnique; }, true);
    }

    void AddEventReceiver(Orv_Channel* channel, int event) override {
        added.push_back({channel, event});
        Orv_Engine::AddEventReceiver(channel, event);
    }
    void RemoveEventReceiver(Orv_Channel* channel, int event) override {
        // Event -1 is the engine's own clean-up when any channel goes.
        if (event != -1) removed.push_back({channel, event});
        Orv_Engine::RemoveEventReceiver(channel, event);
    }
    Orv_Channel* CreateChannelOfType(const GUID& type, int a, int b) override {
        if (type != guids::TickSourceType) return Orv_Engine::CreateChannelOfType(type, a, b);
        if (refuseTickSource) return nullptr;
        ++tickSourcesMade;
        return new FakeTick(&tickSourcesDestroyed);
    }
    Orv_Channel* GetUniqueChannelOfType(const GUID& type, int a) override {
        if (type == guids::QueuedLoaderType) ++loaderLookups;
        if (type == guids::ArrayUniqueType) ++arrayLookups;
        return Orv_Engine::GetUniqueChannelOfType(type, a);
    }

    std::vector<Receiver> added;
    std::vector<Receiver> removed;
    std::vector<std::pair<int, uint64_t>> loaderEvents;
    bool refuseTickSource = false;
    int tickSourcesMade = 0;
    int tickSourcesDestroyed = 0;
    int loaderLookups = 0;
    int arrayLookups = 0;
};

constexpr const char* kCounterScript = "n = 0\nfunction GetValue() n = n + 1 return n end\n";

class ScriptChannelObjectTest : public ::testing::Test {
protected:
    RecordingEngine engine;
};

TEST_F(ScriptChannelObjectTest, NewChannelHoldsItsDefaults) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    ASSERT_NE(channel, nullptr);

    EXPECT_STREQ(channel->GetChannelName(), "Lua Script");
    // Made without the engine's help, it still says what it is.
    const ChannelType type = channel->GetChannelType();
    EXPECT_EQ(type.typeGuid, guids::LuaScriptType);
    EXPECT_EQ(type.familyGuid, guids::ValueFamily);
    EXPECT_STREQ(type.typeName, "Lua Script");
    EXPECT_EQ(channel->GetLuaState(), nullptr);
    // No text yet: both read as "", never as a null pointer.
    EXPECT_EQ(TextOrNone(channel->GetScript()), "");
    EXPECT_EQ(TextOrNone(channel->GetError()), "");
    EXPECT_FALSE(channel->GetErrorShown());
    const LuaWindowPos pos = channel->GetWindowSize();
    EXPECT_EQ(std::vector<int32_t>({pos.a, pos.b, pos.c, pos.d}), std::vector<int32_t>({-1, -1, -1, -1}));

    EXPECT_EQ(engine.tickSourcesMade, 1);
    EXPECT_EQ(channel->GetTickCount(), kTick);
    EXPECT_EQ(engine.arrayLookups, 1);
    EXPECT_EQ(channel->GetArrayUnique(), engine.GetUniqueChannelOfType(guids::ArrayUniqueType, 0));
    EXPECT_NE(channel->GetArrayUnique(), nullptr);
    EXPECT_EQ(engine.loaderLookups, 0) << "the loader is looked up only when a script needs it";
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

TEST_F(ScriptChannelObjectTest, ChildLinkAcceptsAnyChannel) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    ASSERT_EQ(channel->GetChildCreationCount(), 1);
    const ChildCreation* link = channel->GetChildCreateType(0);
    ASSERT_NE(link, nullptr);

    // Everything else keeps the record's defaults, byte for byte.
    ChildCreation expected;
    expected.acceptedType.typeGuid = guids::Wildcard;
    expected.acceptedType.familyGuid = guids::Wildcard;
    std::strcpy(expected.name, "Channels to access");
    expected.engineField2 = 0;
    EXPECT_EQ(std::memcmp(link, &expected, offsetof(ChildCreation, engineField2) + sizeof(int32_t)), 0);
    EXPECT_STREQ(link->name, "Channels to access");
    EXPECT_EQ(link->engineField1, -1);
}

TEST_F(ScriptChannelObjectTest, WindowRecordComesBackUnchanged) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    const LuaWindowPos records[] = {{0, 0, 0, 0}, {10, 20, 640, 480}, {INT32_MIN, INT32_MAX, -1, 7}};
    for (const LuaWindowPos& pos : records) {
        channel->SetWindowSize(pos);
        ASSERT_TRUE(channel->SetScript("function GetValue() return 1 end"));
        channel->GetFloat();
        const LuaWindowPos back = channel->GetWindowSize();
        EXPECT_EQ(std::memcmp(&back, &pos, sizeof pos), 0) << pos.a << " " << pos.b << " " << pos.c << " " << pos.d;
    }
}

TEST_F(ScriptChannelObjectTest, TickCountWithoutTickSourceIsZero) {
    engine.refuseTickSource = true;
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    EXPECT_EQ(channel->GetTickCount(), 0.0f);
}

TEST_F(ScriptChannelObjectTest, WorksWithoutTheEngineOwnedChannels) {
    engine.SetUniqueTypeAvailable(guids::ArrayUniqueType, false);
    engine.SetUniqueTypeAvailable(guids::QueuedLoaderType, false);
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    EXPECT_EQ(channel->GetArrayUnique(), nullptr);
    EXPECT_EQ(channel->GetDynamicQueueedLoader(), nullptr);

    // The array-table channel is looked up once, at construction.
    engine.SetUniqueTypeAvailable(guids::ArrayUniqueType, true);
    EXPECT_EQ(channel->GetArrayUnique(), nullptr);
    EXPECT_EQ(engine.arrayLookups, 1);
}

TEST_F(ScriptChannelObjectTest, LoaderIsAskedForUntilFoundThenKept) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    engine.SetUniqueTypeAvailable(guids::QueuedLoaderType, false);
    EXPECT_EQ(channel->GetDynamicQueueedLoader(), nullptr);
    EXPECT_EQ(channel->GetDynamicQueueedLoader(), nullptr);
    EXPECT_EQ(engine.loaderLookups, 2);

    engine.SetUniqueTypeAvailable(guids::QueuedLoaderType, true);
    Kel_DynamicLuaLoading* loader = channel->GetDynamicQueueedLoader();
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(engine.loaderLookups, 3);

    engine.SetUniqueTypeAvailable(guids::QueuedLoaderType, false);
    EXPECT_EQ(channel->GetDynamicQueueedLoader(), loader);
    EXPECT_EQ(engine.loaderLookups, 3);
}

TEST_F(ScriptChannelObjectTest, EventZeroReachesTheLoaderOnceItWasLookedUp) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    channel->OneTimeInitialize();
    EXPECT_EQ(engine.added, (std::vector<RecordingEngine::Receiver>{{channel.get(), 0}}));

    channel->DoEvent(0, 11);
    engine.DeliverFrameEvent(12);
    EXPECT_TRUE(engine.loaderEvents.empty()) << "no loader has been asked for yet";
    EXPECT_EQ(engine.loaderLookups, 0) << "DoEvent does not look the loader up";

    ASSERT_NE(channel->GetDynamicQueueedLoader(), nullptr);
    channel->DoEvent(0, 0xFFFFFFFF00000001ull);
    channel->DoEvent(1, 21);
    channel->DoEvent(-1, 22);
    engine.DeliverFrameEvent(23);
    EXPECT_EQ(engine.loaderEvents, (std::vector<std::pair<int, uint64_t>>{{0, 0xFFFFFFFF00000001ull}, {0, 23}}));
}

// The slot of a virtual operation in its class's table of virtual
// operations. A pointer to a virtual member holds 1 + the slot's byte offset
// (Itanium C++ ABI, the ABI of the hosts that load the plug-in); -1 for a
// member that is not virtual.
template <class Member>
long VirtualSlot(Member member) {
    struct {
        uintptr_t pointer;
        ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.pointer & 1) ? long((raw.pointer - 1) / sizeof(void*)) : -1;
}

TEST_F(ScriptChannelObjectTest, VirtualOperationsStandInTheHostsOrder) {
    // Slots 0 and 1 are the destructor's (complete and deleting); the
    // channel's operations follow, then the value channel's, then the script
    // channel's own, with no gap: a host calls them by slot.
    const std::vector<long> slots = {
        VirtualSlot(&Kel_Lua::CallChannel),
        VirtualSlot(&Kel_Lua::OneTimeInitialize),
        VirtualSlot(&Kel_Lua::DoEvent),
        VirtualSlot(&Kel_Lua::GetChannelType),
        VirtualSlot(&Kel_Lua::SaveChannel),
        VirtualSlot(&Kel_Lua::LoadChannel),
        VirtualSlot(&Kel_Lua::SetChannelInterfaceType),
        VirtualSlot(&Kel_Lua::GetChannelFromChannel),
        VirtualSlot(&Kel_Lua::GetTimeStamp),
        VirtualSlot(&Kel_Lua::SetTimeStamp),
        VirtualSlot(&Kel_Lua::DoDependencyInit),
        VirtualSlot(&Kel_Lua::CheckIndexNrRemoval),
        VirtualSlot(&Kel_Lua::GetInternalChild),
        VirtualSlot(&Kel_Lua::CheckPublicChannelInstanceRemoval),
        VirtualSlot(&Kel_Lua::AddMetaData),
        VirtualSlot(&Kel_Lua::SetChannelGroup),
        VirtualSlot(&Kel_Lua::GetFeedbackClass),
        VirtualSlot(&Kel_Lua::SetContextRenderCountName),
        VirtualSlot(&Kel_Lua::GetContextRenderCountName),
        VirtualSlot(&Kel_Lua::GetFloat),
        VirtualSlot(&Kel_Lua::GetOldFloat),
        VirtualSlot(&Kel_Lua::SetFloat),
        VirtualSlot(&Kel_Lua::GetDefaultFloat),
        VirtualSlot(&Kel_Lua::SetDefaultFloat),
        VirtualSlot(&Kel_Lua::GetDefaultFloatSetting),
        VirtualSlot(&Kel_Lua::SetDefaultFloatSetting),
        VirtualSlot(&Kel_Lua::Luaopen_TessarkLIB),
        VirtualSlot(&Kel_Lua::DoTestFunction),
        VirtualSlot(&Kel_Lua::RunScriptCall),
        VirtualSlot(&Kel_Lua::RunScriptValue),
        VirtualSlot(&Kel_Lua::GetError),
        VirtualSlot(&Kel_Lua::GetScript),
        VirtualSlot(&Kel_Lua::SetScript),
        VirtualSlot(&Kel_Lua::OpenNewLua),
        VirtualSlot(&Kel_Lua::GetTickCount),
        VirtualSlot(&Kel_Lua::GetWindowSize),
        VirtualSlot(&Kel_Lua::SetWindowSize),
        VirtualSlot(&Kel_Lua::GetDynamicQueueedLoader),
        VirtualSlot(&Kel_Lua::GetArrayUnique),
        VirtualSlot(&Kel_Lua::SortArrayTable),
        VirtualSlot(&Kel_Lua::SwapRows),
    };
    std::vector<long> expected(slots.size());
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = long(i) + 2;
    EXPECT_EQ(slots, expected);
}

TEST_F(ScriptChannelObjectTest, DeclaresLoaderThenArrayTableDependency) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    Orv_List list;
    channel->DoDependencyInit(&list);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetAt(0), guids::QueuedLoaderType);
    EXPECT_EQ(list.GetAt(1), guids::ArrayUniqueType);
}

// Counts the finalisers a script's state runs, through a function that a
// derived channel adds to the library.
int finalisersRun = 0;
int CountFinaliser(lua_State*) {
    ++finalisersRun;
    return 0;
}
class FinaliserChannel : public Kel_Lua {
public:
    int Luaopen_TessarkLIB(lua_State* L) override {
        const int result = Kel_Lua::Luaopen_TessarkLIB(L);
        lua_register(L, "CountFinaliser", CountFinaliser);
        return result;
    }
};
constexpr const char* kFinaliserScript =
    "keep = newproxy(true)\n"
    "getmetatable(keep).__gc = function() CountFinaliser() end\n";

TEST_F(ScriptChannelObjectTest, DestructionFreesWhatTheChannelOwnsAndStopsEvents) {
    struct Case {
        const char* name;
        bool initialised;
        bool withScript;
    };
    const Case cases[] = {{"never initialised, no script", false, false}, {"initialised, running script", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine.removed.clear();
        finalisersRun = 0;
        const int destroyedBefore = engine.tickSourcesDestroyed;
        auto channel = std::make_unique<FinaliserChannel>();
        if (c.initialised) channel->OneTimeInitialize();
        if (c.withScript) {
            ASSERT_TRUE(channel->SetScript(kFinaliserScript)) << TextOrNone(channel->GetError());
        }
        const std::vector<RecordingEngine::Receiver> expected{{channel.get(), 0}};
        channel.reset();

        EXPECT_EQ(engine.removed, expected);
        EXPECT_EQ(engine.tickSourcesDestroyed, destroyedBefore + 1);
        EXPECT_EQ(finalisersRun, c.withScript ? 1 : 0) << "the Lua state is closed";
    }
}

TEST_F(ScriptChannelObjectTest, CopyRunsItsOwnStateAndTickSource) {
    std::unique_ptr<Kel_Lua> source = NewScriptChannel();
    ASSERT_TRUE(source->SetScript(kCounterScript));
    ASSERT_TRUE(source->RunScriptValue());  // n = 1; error text "Result was 1."
    source->SetWindowSize({1, 2, 3, 4});
    Kel_DynamicLuaLoading* loader = source->GetDynamicQueueedLoader();
    ASSERT_NE(loader, nullptr);
    const int lookups = engine.loaderLookups;

    auto copy = std::make_unique<Kel_Lua>(*source);
    EXPECT_STREQ(copy->GetScript(), kCounterScript);
    EXPECT_NE(copy->GetScript(), source->GetScript());
    EXPECT_STREQ(copy->GetError(), "Result was 1.");
    const LuaWindowPos pos = copy->GetWindowSize();
    EXPECT_EQ(std::vector<int32_t>({pos.a, pos.b, pos.c, pos.d}), std::vector<int32_t>({1, 2, 3, 4}));
    EXPECT_EQ(copy->GetDynamicQueueedLoader(), loader);
    EXPECT_EQ(engine.loaderLookups, lookups);
    EXPECT_EQ(copy->GetArrayUnique(), source->GetArrayUnique());
    EXPECT_EQ(engine.tickSourcesMade, 2);

    ASSERT_NE(copy->GetLuaState(), nullptr);
    EXPECT_NE(copy->GetLuaState(), source->GetLuaState());
    EXPECT_EQ(copy->GetFloat(), 1.0f) << "the copy ran the script afresh";
    EXPECT_EQ(source->GetFloat(), 2.0f);

    source.reset();
    EXPECT_EQ(engine.tickSourcesDestroyed, 1);
    EXPECT_EQ(copy->GetTickCount(), kTick);
    EXPECT_EQ(copy->GetFloat(), 2.0f);
    copy.reset();
    EXPECT_EQ(engine.tickSourcesDestroyed, 2);
}

TEST_F(ScriptChannelObjectTest, CopyOfAChannelWithoutScriptHasNoState) {
    std::unique_ptr<Kel_Lua> source = NewScriptChannel();
    Kel_Lua copy(*source);
    EXPECT_EQ(copy.GetLuaState(), nullptr);
    EXPECT_EQ(TextOrNone(copy.GetScript()), "");
    EXPECT_EQ(TextOrNone(copy.GetError()), "");
    EXPECT_EQ(CountAllMessages(engine), 0u);
}

TEST_F(ScriptChannelObjectTest, AssignmentReplacesStateAndTickSource) {
    std::unique_ptr<Kel_Lua> source = NewScriptChannel();
    ASSERT_TRUE(source->SetScript(kCounterScript));
    source->GetFloat();
    source->SetWindowSize({5, 6, 7, 8});
    std::unique_ptr<Kel_Lua> target = NewScriptChannel();
    ASSERT_TRUE(target->SetScript("function GetValue() return 50 end"));
    ASSERT_EQ(engine.tickSourcesMade, 2);

    Kel_Lua& result = (*target = *source);
    EXPECT_EQ(&result, target.get());
    EXPECT_STREQ(target->GetScript(), kCounterScript);
    EXPECT_EQ(target->GetWindowSize().d, 8);
    EXPECT_EQ(engine.tickSourcesDestroyed, 1) << "the target's own tick source went";
    EXPECT_EQ(engine.tickSourcesMade, 3);
    ASSERT_NE(target->GetLuaState(), nullptr);
    EXPECT_EQ(target->GetFloat(), 1.0f);
    EXPECT_EQ(source->GetFloat(), 2.0f);

    source.reset();
    EXPECT_EQ(target->GetTickCount(), kTick);
    EXPECT_EQ(target->GetFloat(), 2.0f);
}

TEST_F(ScriptChannelObjectTest, SelfAssignmentKeepsEverything) {
    std::unique_ptr<Kel_Lua> channel = NewScriptChannel();
    ASSERT_TRUE(channel->SetScript(kCounterScript));
    channel->GetFloat();
    lua_State* state = channel->GetLuaState();
    Kel_Lua& same = *channel;

    *channel = same;
    EXPECT_EQ(channel->GetLuaState(), state);
    EXPECT_EQ(channel->GetFloat(), 2.0f);
    EXPECT_EQ(engine.tickSourcesMade, 1);
    EXPECT_EQ(engine.tickSourcesDestroyed, 0);
}

}  // namespace
