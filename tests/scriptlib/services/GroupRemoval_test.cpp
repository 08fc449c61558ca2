// A script may remove the group that holds its own channel, or the group of
// the channel that called it, while it runs: the channels stay alive until
// the engine collects removed groups after the frame. Run under the
// sanitizers, these tests fail on any use after free.

#include <string>

#include "tests/scriptlib/services/LoadingTestSupport.h"

using namespace loading_test;

namespace {

class GroupRemovalTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(engine.LoadPluginFolder(TESSARK_PLUGIN_DIR), 2); }

    // A script channel alone in a new group of that pool name.
    Kel_Lua* ScriptInOwnGroup(const char* pool, const char* name, const char* script) {
        Orv_ChannelGroup* group = engine.CreateChannelGroup(pool, true, 0);
        if (!group) return nullptr;
        Kel_Lua* channel = AddScriptChannel(engine, group, name, script);
        return channel && channel->GetLuaState() ? channel : nullptr;
    }

    // Further library calls after the removal, then the frame that collects.
    void ExpectCollectedAfterFrame(Kel_Lua* channel, const char* pool) {
        EXPECT_EQ(engine.GetChannelGroupByName(pool, 0), nullptr);
        EXPECT_TRUE(Orv_Engine::IsChannelAlive(channel));
        EXPECT_EQ(RunChunk(channel, "return tostring(k.GetTick() ~= nil), k.GetDQProgress('none')"), "true,1");
        engine.DeliverFrameEvent(0);
        EXPECT_FALSE(Orv_Engine::IsChannelAlive(channel));
    }

    Orv_Engine engine;
};

TEST_F(GroupRemovalTest, ScriptRemovesItsOwnGroupInGetValue) {
    Kel_Lua* self = ScriptInOwnGroup("Self", "Remover",
                                     "function GetValue()\n"
                                     "  k.RemoveChannelGroup('Self')\n"
                                     "  k.RemoveChannelGroup('Self', 0)\n"
                                     "  return k.GetDQProgress() + 4\n"
                                     "end");
    ASSERT_NE(self, nullptr);
    EXPECT_FLOAT_EQ(self->GetFloat(), 5.0f) << self->GetError();
    ExpectCollectedAfterFrame(self, "Self");
}

TEST_F(GroupRemovalTest, ScriptRemovesItsOwnGroupInCallChannel) {
    Kel_Lua* self = ScriptInOwnGroup("Self", "Remover",
                                     "function CallChannel()\n"
                                     "  k.RemoveChannelGroup('Self')\n"
                                     "  done = channel.GetChild(0) == nil and k.GetTick() ~= nil\n"
                                     "end");
    ASSERT_NE(self, nullptr);
    self->CallChannel();
    EXPECT_FALSE(self->GetErrorShown()) << self->GetError();
    EXPECT_EQ(RunChunk(self, "return tostring(done)"), "true");
    ExpectCollectedAfterFrame(self, "Self");
}

TEST_F(GroupRemovalTest, CalledChannelRemovesTheCallersGroup) {
    Kel_Lua* b = ScriptInOwnGroup("Two", "B",
                                  "function CallChannel()\n"
                                  "  k.RemoveChannelGroup('One')\n"
                                  "  calls = (calls or 0) + 1\n"
                                  "end\n"
                                  "function GetValue() return 2 end");
    ASSERT_NE(b, nullptr);
    Kel_Lua* a = ScriptInOwnGroup("One", "A",
                                  "function CallChannel()\n"
                                  "  local callee = channel.GetChild(0)\n"
                                  "  callee:CallChannel()\n"
                                  "  callee:CallChannel()\n"
                                  "  after = callee:GetValue() + k.GetDQProgress()\n"
                                  "end\n");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->SetChildChannel(0, b));

    a->CallChannel();
    EXPECT_FALSE(a->GetErrorShown()) << a->GetError();
    EXPECT_FALSE(b->GetErrorShown()) << b->GetError();
    EXPECT_EQ(RunChunk(a, "return after"), "3");
    EXPECT_EQ(RunChunk(b, "return calls"), "2");
    EXPECT_NE(engine.GetChannelGroupByName("Two", 0), nullptr);
    ExpectCollectedAfterFrame(a, "One");
    // B and its group stay, and work after the collection.
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(b));
    EXPECT_FLOAT_EQ(b->GetFloat(), 2.0f);
}

TEST_F(GroupRemovalTest, CallerRemovesTheCalledChannelsGroupBeforeCalling) {
    Kel_Lua* b = ScriptInOwnGroup("Two", "B", "function CallChannel() end function GetValue() return 2 end");
    ASSERT_NE(b, nullptr);
    Kel_Lua* a = ScriptInOwnGroup("One", "A",
                                  "function CallChannel()\n"
                                  "  local callee = channel.GetChild(0)\n"
                                  "  k.RemoveChannelGroup('Two')\n"
                                  "  callee:CallChannel()\n"
                                  "end\n"
                                  "function GetValue()\n"
                                  "  return channel.GetChild(0) == nil and 1 or 0\n"
                                  "end");
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->SetChildChannel(0, b));

    // The object's group is gone from the engine: the call finds no channel.
    a->CallChannel();
    EXPECT_STREQ(a->GetError(), "Error in CallChannel() channel was NULL");
    engine.DeliverFrameEvent(0);
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(b));
    // A's link to the collected channel must not lead to it any more.
    EXPECT_FLOAT_EQ(a->GetFloat(), 1.0f) << a->GetError();
    engine.CollectRemovedGroups();
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(a));
}

TEST_F(GroupRemovalTest, RemovedGroupsAreCollectedWithoutAFrameToo) {
    Kel_Lua* self = ScriptInOwnGroup("Self", "Remover", "function GetValue() k.RemoveChannelGroup('Self') return 1 end");
    ASSERT_NE(self, nullptr);
    EXPECT_FLOAT_EQ(self->GetFloat(), 1.0f);
    EXPECT_TRUE(Orv_Engine::IsChannelAlive(self));
    engine.CollectRemovedGroups();
    EXPECT_FALSE(Orv_Engine::IsChannelAlive(self));
    // A removed group that was never collected goes with the engine (checked
    // by the leak and address checks of the sanitizer build).
    Kel_Lua* last = ScriptInOwnGroup("Last", "Remover", "function GetValue() k.RemoveChannelGroup('Last') return 1 end");
    ASSERT_NE(last, nullptr);
    EXPECT_FLOAT_EQ(last->GetFloat(), 1.0f);
}

}  // namespace
