// The channel-group library as scripts use it: channelGroup.GetGroup and
// the method GetChannelOfSameTypeInGroup.

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "tests/scriptlib/support/ScriptHost.h"

namespace {

constexpr const char* kNotFound = "Could not get group GetGroup in Lua Script";

// Every group made here holds a value channel whose value marks the group,
// so `mark(g)` tells which group a group object stands for.
const char* kMark =
    "local function mark(g)\n"
    "  if g == nil then return 'none' end\n"
    "  local c = g:GetChannelOfSameTypeInGroup(value)\n"
    "  return c and tostring(c:GetValue()) or 'no value channel'\n"
    "end\n";

class ChannelGroupLibTest : public ScriptHostTest {
protected:
    void SetUp() override {
        ScriptHostTest::SetUp();
        if (HasFatalFailure()) return;
        // "Other" starts with the public channel Speed: its mark is 42.
        twin0 = MarkedGroup("Twin", 0, 10);
        twin2 = MarkedGroup("Twin", 2, 20);
        nameless = MarkedGroup("Nameless", 0, 30);
        nameless->SetPoolName(nullptr);
    }

    Orv_ChannelGroup* MarkedGroup(const char* name, int poolNr, float mark) {
        Orv_ChannelGroup* group = engine.CreateChannelGroup(name, true, poolNr);
        EXPECT_NE(group, nullptr);
        if (group) AddValue(group, "Mark", mark);
        return group;
    }

    // Which group `call` finds, and how many "not found" messages it showed.
    std::pair<std::string, size_t> FindGroup(const std::string& call) {
        engine.generalMessage.ClearShown();
        const Outcome outcome = Run(std::string(kMark) + "got = mark(" + call + ")");
        EXPECT_TRUE(outcome.ok) << call << ": " << outcome.error;
        size_t notFound = 0;
        for (const ShowDebugMessage::Shown& shown : engine.generalMessage.GetShown()) {
            EXPECT_EQ(shown.message, kNotFound);
            EXPECT_FALSE(shown.hasDetail);
            ++notFound;
        }
        return {GlobalText("got"), notFound};
    }

    Orv_ChannelGroup* twin0 = nullptr;
    Orv_ChannelGroup* twin2 = nullptr;
    Orv_ChannelGroup* nameless = nullptr;
};

TEST_F(ChannelGroupLibTest, GetGroupFindsTheFirstGroupByNameAndOptionalPoolNumber) {
    struct Case {
        const char* call;
        const char* finds;
    };
    const Case cases[] = {
        {"'Other'", "42"},
        {"'oTHER'", "42"},  // ASCII case does not count
        {"'Twin'", "10"},   // the lower group index wins
        {"'Twin', 2", "20"},
        {"'Twin', 2.9", "20"},
        {"'Twin', '2'", "20"},
        {"'Twin', -1", "10"},  // any pool number
        {"'Twin', {}", "10"},  // not a number: no filter
        {"'Twin', nil", "10"},
        {"'Twin', 5", "none"},
        {"'Other', 2", "none"},
        {"'Twi'", "none"},
        {"'Twin\\0'", "none"},
        {"''", "none"},
        {"'Nameless'", "none"},  // its pool name is none now
        {"'Nowhere'", "none"},
        {"12", "none"},  // a number is read as its text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const auto [finds, notFound] = FindGroup(std::string("channelGroup.GetGroup(") + c.call + ")");
        EXPECT_EQ(finds, c.finds);
        EXPECT_EQ(notFound, finds == "none" ? 1u : 0u);
    }
}

// The engine finds groups through an index: removal and renames reach it,
// and the lowest index still wins.
TEST_F(ChannelGroupLibTest, GetGroupFollowsRemovalAndRenames) {
    struct Case {
        std::function<void()> change;
        const char* finds;  // channelGroup.GetGroup('twin')
    };
    const Case cases[] = {
        {[] {}, "10"},
        {[&] { nameless->SetPoolName("TWIN"); }, "10"},
        {[&] { engine.RemoveChannelGroupByIndex(twin0->GetGroupIndex()); }, "20"},
        {[&] { twin2->SetPoolName("Single"); }, "30"},
        {[&] { EXPECT_EQ(engine.CreateChannelGroup("Twin", true, 0), nullptr); }, "30"},  // name and number taken
        {[&] { engine.CreateChannelGroup("Twin", true, 1); }, "30"},
        {[&] { nameless->SetPoolNr(4); }, "30"},
        {[&] { engine.RemoveChannelGroupByIndex(nameless->GetGroupIndex()); }, "no value channel"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        cases[i].change();
        EXPECT_EQ(FindGroup("channelGroup.GetGroup('twin')").first, cases[i].finds);
    }
}

TEST_F(ChannelGroupLibTest, SameTypeMeansSameFamily) {
    struct Case {
        const char* call;
        const char* finds;
    };
    const Case cases[] = {
        {"scene:GetChannelOfSameTypeInGroup(text):GetText()", "hello"},
        // A script channel and a plain value channel are both value channels.
        {"other:GetChannelOfSameTypeInGroup(script):GetValue()", "42"},
        {"other:GetChannelOfSameTypeInGroup(value):GetValue()", "42"},
        {"other:GetChannelOfSameTypeInGroup(text)", "nil"},
        {"other:GetChannelOfSameTypeInGroup(gone)", "nil"},
    };
    const std::string groups = "scene, other = channelGroup.GetGroup('Scene'), channelGroup.GetGroup('Other')\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ(Run(groups + "got = tostring((" + c.call + "))"), kOk);
        EXPECT_EQ(GlobalText("got"), c.finds);
    }
    // The scene's first value-family channel is the owner itself.
    ASSERT_EQ(Run(groups + "scene:GetChannelOfSameTypeInGroup(value):SetName('First of its kind')"), kOk);
    EXPECT_STREQ(owner->GetChannelName(), "First of its kind");
}

TEST_F(ChannelGroupLibTest, GetChannelOfSameTypeGivesAFreshObjectForAGroupMember) {
    ASSERT_EQ(Run("local g = channelGroup.GetGroup('Scene')\n"
                  "local found = g:GetChannelOfSameTypeInGroup(text)\n"
                  "fresh = not rawequal(found, text)\n"
                  "found:SetText('through the group')"),
              kOk);
    lua_getglobal(L(), "fresh");
    EXPECT_TRUE(lua_toboolean(L(), -1));
    lua_pop(L(), 1);
    EXPECT_STREQ(text->GetTextNarrow(), "through the group");
}

TEST_F(ChannelGroupLibTest, AGroupObjectOfARemovedGroupFindsNothing) {
    ASSERT_TRUE(owner->SetScript(
        "function CallChannel() kept, v = channelGroup.GetGroup('Twin', 2), channel.GetChild(0) end\n"
        "function GetValue()\n"
        "  local c = kept:GetChannelOfSameTypeInGroup(v)\n"
        "  return c and c:GetValue() or -1\n"
        "end\n"));
    ASSERT_TRUE(owner->RunScriptCall()) << owner->GetError();
    EXPECT_EQ(owner->GetFloat(), 20.0f);
    engine.RemoveChannelGroupByIndex(twin2->GetGroupIndex());
    EXPECT_EQ(owner->GetFloat(), -1.0f);
    engine.CollectRemovedGroups();
    EXPECT_EQ(owner->GetFloat(), -1.0f);
}

TEST_F(ChannelGroupLibTest, ArgumentErrorsNameTheExpectedKind) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        {"channelGroup.GetGroup({})", "bad argument #1 to 'GetGroup' (string expected, got table)"},
        {"channelGroup.GetGroup()", "bad argument #1 to 'GetGroup' (string expected, got no value)"},
        {"local g = channelGroup.GetGroup('Scene')\ng.GetChannelOfSameTypeInGroup(value, value)",
         "bad argument #1 to 'GetChannelOfSameTypeInGroup' (Tessark.channelGroup expected, got userdata)"},
        {"local g = channelGroup.GetGroup('Scene')\ng:GetChannelOfSameTypeInGroup(g)",
         "bad argument #1 to 'GetChannelOfSameTypeInGroup' (Tessark.channel expected, got userdata)"},
        {"local g = channelGroup.GetGroup('Scene')\ng.GetChannelOfSameTypeInGroup(g, 7)",
         "bad argument #2 to 'GetChannelOfSameTypeInGroup' (Tessark.channel expected, got number)"},
        {"local g = channelGroup.GetGroup('Scene')\nlocal t = { f = g.GetChannelOfSameTypeInGroup }\nt:f(value)",
         "calling 'f' on bad self (Tessark.channelGroup expected, got table)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const int lastLine = 1 + static_cast<int>(std::count(c.body, c.body + std::strlen(c.body), '\n'));
        EXPECT_EQ(Run(c.body), Failed(AtBodyLine(lastLine, c.error)));
    }
}

}  // namespace
