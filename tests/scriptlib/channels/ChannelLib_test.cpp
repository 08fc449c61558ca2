// The channel library as scripts use it: the finders of `channel` and the
// methods of channel objects, driven through a script channel.

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/scriptlib/support/ScriptHost.h"

namespace {

constexpr const char* kSetValueNotValue = "Error in SetValue() channel was not a value channel";
constexpr const char* kGetValueNull = "Error in GetValue() channel was NULL";
constexpr const char* kGetValueNotValue = "Error in GetValue() channel was not a value channel";
constexpr const char* kTextNull = "Error in GetText() channel was NULL";
constexpr const char* kTextNotText = "Error in GetText() channel was not a text channel";
constexpr const char* kCallNull = "Error in CallChannel() channel was NULL";

// Sets `got` to what a channel object stands for: "none", its value, or
// (for a text channel) its text.
const char* kIdentify =
    "local function identify(o)\n"
    "  if o == nil then return 'none' end\n"
    "  local ok, v = pcall(o.GetValue, o)\n"
    "  if ok then return tostring(v) end\n"
    "  return o:GetText()\n"
    "end\n";

class ChannelLibTest : public ScriptHostTest {
protected:
    // What `expression` (a Lua expression giving a channel object or
    // nothing) stands for, as kIdentify tells it.
    std::string Find(const std::string& expression) {
        const Outcome outcome = Run(std::string(kIdentify) + "got = identify(" + expression + ")");
        EXPECT_TRUE(outcome.ok) << expression << ": " << outcome.error;
        return GlobalText("got");
    }

    static bool Contains(const std::vector<Orv_Channel*>& list, Orv_Channel* channel) {
        return std::find(list.begin(), list.end(), channel) != list.end();
    }
};

// Every method against each kind of channel: value, text, script channel,
// and an object whose channel has been deleted.
TEST_F(ChannelLibTest, MethodsCheckWhatKindOfChannelTheyHold) {
    struct Case {
        const char* call;
        const char* onValue;  // expected error; none: succeeds
        const char* onText;
        const char* onScript;
        const char* onGone;
    };
    const Case cases[] = {
        {":SetValue(2.5)", nullptr, kSetValueNotValue, nullptr, nullptr},
        {":GetValue()", nullptr, kGetValueNotValue, nullptr, kGetValueNull},
        {":SetText('hi')", kTextNotText, nullptr, kTextNotText, nullptr},
        {":GetText()", kTextNotText, nullptr, kTextNotText, kTextNull},
        {":SetWText('h\\0i\\0')", kTextNotText, nullptr, kTextNotText, nullptr},
        {":GetWText()", kTextNotText, nullptr, kTextNotText, kTextNull},
        {":SetName('Renamed')", nullptr, nullptr, nullptr, nullptr},
        {":SetPublic(1)", nullptr, nullptr, nullptr, nullptr},
        {":CallChannel()", nullptr, nullptr, nullptr, kCallNull},
    };
    for (const Case& c : cases) {
        const std::pair<const char*, const char*> kinds[] = {
            {"value", c.onValue}, {"text", c.onText}, {"script", c.onScript}, {"gone", c.onGone}};
        for (const auto& [object, error] : kinds) {
            SCOPED_TRACE(std::string(object) + c.call);
            const Outcome outcome = Run(std::string("assert(") + object + ")\n" + object + c.call);
            EXPECT_EQ(outcome, error ? Failed(error) : kOk);
        }
    }
}

// Lua's own argument errors, with the position of the calling line.
TEST_F(ChannelLibTest, ArgumentErrorsAreLuasOwnInArgumentOrder) {
    struct Case {
        const char* body;
        const char* error;
    };
    const Case cases[] = {
        // the object first, then the second argument (also for none)
        {"value.GetValue(5)", "bad argument #1 to 'GetValue' (Tessark.channel expected, got number)"},
        {"value.SetValue(nil, {})", "bad argument #1 to 'SetValue' (Tessark.channel expected, got nil)"},
        {"value.GetText(channelGroup.GetGroup('Scene'))",
         "bad argument #1 to 'GetText' (Tessark.channel expected, got userdata)"},
        {"local t = { GetValue = value.GetValue }\nt:GetValue()",
         "calling 'GetValue' on bad self (Tessark.channel expected, got table)"},
        {"gone:SetValue({})", "bad argument #1 to 'SetValue' (number expected, got table)"},
        {"gone.SetValue(gone, {})", "bad argument #2 to 'SetValue' (number expected, got table)"},
        {"gone:SetText({})", "bad argument #1 to 'SetText' (string expected, got table)"},
        {"gone:SetWText(true)", "bad argument #1 to 'SetWText' (string expected, got boolean)"},
        {"gone:SetName()", "bad argument #1 to 'SetName' (string expected, got no value)"},
        {"gone:SetPublic('yes')", "bad argument #1 to 'SetPublic' (number expected, got string)"},
        {"channel.GetChild('x')", "bad argument #1 to 'GetChild' (number expected, got string)"},
        {"channel.GetPublic(3)", "bad argument #2 to 'GetPublic' (number expected, got no value)"},
        {"channel.GetPublicFromGroup('Other', {})",
         "bad argument #2 to 'GetPublicFromGroup' (string expected, got table)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const int lastLine = 1 + static_cast<int>(std::count(c.body, c.body + std::strlen(c.body), '\n'));
        EXPECT_EQ(Run(c.body), Failed(AtBodyLine(lastLine, c.error)));
    }
}

TEST_F(ChannelLibTest, GetChildTruncatesItsIndexAndFollowsPublicLinks) {
    auto loose = engine.MakeChannel(guids::ValueFamily);  // in no group
    ASSERT_TRUE(owner->SetChildChannel(5, loose.get()));
    struct Case {
        const char* index;
        const char* finds;
    };
    const Case cases[] = {
        {"0", "1.5"},      {"-0.5", "1.5"}, {"1", "hello"}, {"2.9", "7"},    {"'2'", "7"},
        {"3", "42"},  // the link stands for the first public channel of "Other"
        {"5", "none"},  // a channel without a group
        {"4", "none"}, {"6", "none"},   {"-1", "none"},  {"1e300", "none"}, {"0/0", "1.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(Find(std::string("channel.GetChild(") + c.index + ")"), c.finds);
    }
}

TEST_F(ChannelLibTest, EachLookupMakesANewObject) {
    ASSERT_TRUE(Run("local a, b = channel.GetChild(0), channel.GetChild(0)\n"
                    "same, raw = a == b, rawequal(a, b)\n"
                    "bothValues = a:GetValue() + b:GetValue()")
                    .ok);
    EXPECT_FALSE(GlobalBoolean("same"));
    EXPECT_FALSE(GlobalBoolean("raw"));
    EXPECT_EQ(GlobalNumber("bothValues"), 3.0);
}

TEST_F(ChannelLibTest, FindersGiveNothingWhileTheMainChunkFirstRuns) {
    ASSERT_TRUE(owner->SetScript(
        "top = select('#', channel.GetChild(0))\n"
        "topBadIndex = select('#', channel.GetChild('x'))\n"  // no owner: the index is not read
        "topPublic = select('#', channel.GetPublic(3, 0))\n"
        "topFromGroup = select('#', channel.GetPublicFromGroup('Other', 'Speed'))\n"
        "topGroup = select('#', channelGroup.GetGroup('Scene'))\n"
        "okPublic, errPublic = pcall(channel.GetPublic, 'x', 1)\n"  // arguments are read first
        "function GetValue() return channel.GetChild(0):GetValue() end\n"))
        << owner->GetError();
    for (const char* name : {"top", "topBadIndex", "topPublic", "topFromGroup", "topGroup"})
        EXPECT_EQ(GlobalNumber(name), 0) << name;
    EXPECT_EQ(GlobalText("errPublic"), "bad argument #1 to '?' (number expected, got string)");
    EXPECT_TRUE(engine.generalMessage.GetShown().empty());
    EXPECT_EQ(owner->GetFloat(), 1.5f);
}

TEST_F(ChannelLibTest, GetPublicAsksTheLinkForAPublicChannelNumber) {
    struct Case {
        const char* call;
        const char* finds;
    };
    const Case cases[] = {
        {"channel.GetPublic(3, 1)", "90"},   {"channel.GetPublic(3, 0)", "42"},
        {"channel.GetPublic(3, 1.8)", "90"}, {"channel.GetPublic(3, 2)", "none"},
        {"channel.GetPublic(0, 1)", "1.5"},  // not a link: the child itself
        {"channel.GetPublic(5, 1)", "none"},  // nothing linked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Find(c.call), c.finds);
    }
    // The number stays asked for: the link now stands for that channel.
    Find("channel.GetPublic(3, 1)");
    EXPECT_EQ(Find("channel.GetChild(3)"), "90");
}

TEST_F(ChannelLibTest, GetPublicFromGroupFindsPublicChannelsOfPoolNumberZero) {
    const std::string name78(78, 'a');
    Kel_FloatChannel* longName = AddValue(other, name78.c_str(), 3.0f);
    longName->SetChannelInterfaceType(1);
    Orv_ChannelGroup* third = engine.CreateChannelGroup("Third", true, 1);
    Kel_FloatChannel* elsewhere = AddValue(third, "Speed", 8.0f);
    elsewhere->SetChannelInterfaceType(1);
    other->CheckPublicChannels();
    third->CheckPublicChannels();

    struct Case {
        const char* call;
        const char* finds;
    };
    const Case cases[] = {
        {"('Other', 'Speed')", "42"},
        {"('OTHER', 'heading')", "90"},
        {"('Other', string.rep('a', 100))", "3"},  // the name is cut to 78 characters
        {"('Other', string.rep('a', 77))", "none"},
        {"('Other', '')", "none"},
        {"('', 'Speed')", "none"},
        {"('Other', 'Nope')", "none"},
        {"('Nowhere', 'Speed')", "none"},
        {"('Scene', 'Value')", "none"},  // not public
        {"('Third', 'Speed')", "none"},  // only pool number 0 is asked for
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Find(std::string("channel.GetPublicFromGroup") + c.call), c.finds);
    }
}

// The engine finds public channels through an index; a script's own
// SetName and SetPublic must reach it.
TEST_F(ChannelLibTest, GetPublicFromGroupSeesTheScriptsRenamesAndSetPublic) {
    struct Case {
        const char* script;
        const char* name;   // asked for in "Other"
        const char* finds;
    };
    const Case cases[] = {
        {"", "Speed", "42"},
        {"channel.GetPublicFromGroup('Other', 'Speed'):SetName('Pace')", "Speed", "none"},
        {"", "PACE", "42"},
        {"value:SetName('speed') value:SetPublic(1)", "Speed", "none"},  // another group
        {"channel.GetPublicFromGroup('Other', 'Pace'):SetName('HEADING')", "heading", "42"},  // the first position
        {"channel.GetPublicFromGroup('Other', 'Heading'):SetPublic(0)", "Heading", "90"},
        {"channel.GetPublicFromGroup('Other', 'Heading'):SetPublic(0)", "Heading", "none"},
        {"", "Pace", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_EQ(Run(c.script), kOk);
        EXPECT_EQ(Find(std::string("channel.GetPublicFromGroup('Other', '") + c.name + "')"), c.finds);
    }
}

TEST_F(ChannelLibTest, ValuesCrossInSinglePrecision) {
    ASSERT_EQ(Run("value:SetValue(0.1)"), kOk);
    EXPECT_EQ(value->GetFloat(), 0.1f);
    ASSERT_EQ(Run("got = value:GetValue()"), kOk);
    EXPECT_EQ(GlobalNumber("got"), static_cast<double>(0.1f));
    EXPECT_NE(GlobalNumber("got"), 0.1);

    ASSERT_EQ(Run("value:SetValue('2.5')"), kOk);
    EXPECT_EQ(value->GetFloat(), 2.5f);

    // A script channel's value is what its script gives.
    ASSERT_EQ(Run("got = script:GetValue()"), kOk);
    EXPECT_EQ(GlobalNumber("got"), 7.0);
}

TEST_F(ChannelLibTest, NarrowTextStopsAtTheFirstZeroByte) {
    ASSERT_EQ(Run("text:SetText('abc\\0def')"), kOk);
    EXPECT_STREQ(text->GetTextNarrow(), "abc");
    ASSERT_EQ(Run("text:SetText(12)"), kOk);
    EXPECT_STREQ(text->GetTextNarrow(), "12");
    ASSERT_EQ(Run("got = text:GetText()"), kOk);
    EXPECT_EQ(GlobalText("got"), "12");

    text->SetTextNarrow(nullptr);
    ASSERT_EQ(Run("got, wide = text:GetText(), text:GetWText()"), kOk);
    EXPECT_EQ(GlobalText("got"), "");
    EXPECT_EQ(GlobalText("wide"), "");
}

TEST_F(ChannelLibTest, WideTextTravelsAsCodeUnitBytesLowByteFirst) {
    struct Case {
        const char* what;
        const char* bytes;  // a Lua string literal
        std::u16string stored;
    };
    const Case cases[] = {
        {"three units", "'a\\0b\\0c\\0'", u"abc"},
        {"high bytes", "'\\172\\32'", u"\u20AC"},
        {"odd last byte dropped", "'a\\0b'", u"a"},
        {"a zero unit ends it", "'a\\0\\0\\0b\\0'", u"a"},
        {"empty", "''", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Run(std::string("text:SetWText(") + c.bytes + ")"), kOk);
        ASSERT_NE(text->GetTextWide(), nullptr);
        EXPECT_EQ(std::u16string(text->GetTextWide()), c.stored);
    }

    text->SetTextWide(u"x\u20ACy");
    ASSERT_EQ(Run("got = text:GetWText()\ntext:SetWText(got)"), kOk);
    EXPECT_EQ(GlobalText("got"), std::string("x\0\xAC\x20y\0", 6));
    EXPECT_EQ(std::u16string(text->GetTextWide()), u"x\u20ACy");
}

// A text channel whose two forms the test sets, counting what is asked.
class ProbeText : public Kel_TextChannel {
public:
    ProbeText() {
        ChannelType type;
        type.familyGuid = guids::TextFamily;
        SetChannelTypeRecord(type);
    }
    const char* GetTextNarrow() override {
        ++narrowAsked;
        return narrow;
    }
    void SetTextNarrow(const char*) override {}
    const char16_t* GetTextWide() override {
        ++wideAsked;
        return wide;
    }
    void SetTextWide(const char16_t*) override {}

    const char* narrow = nullptr;
    const char16_t* wide = nullptr;
    int narrowAsked = 0;
    int wideAsked = 0;
};

TEST_F(ChannelLibTest, GetWTextAsksForTheWideFormOnlyWhenThereIsAText) {
    auto made = std::make_unique<ProbeText>();
    ProbeText* probe = made.get();
    scene->AddChannel(std::move(made));
    ASSERT_TRUE(owner->SetChildChannel(5, probe));

    ASSERT_EQ(Run("got = channel.GetChild(5):GetWText()"), kOk);
    EXPECT_EQ(GlobalText("got"), "");
    EXPECT_EQ(probe->narrowAsked, 1);
    EXPECT_EQ(probe->wideAsked, 0);

    probe->narrow = "x";  // a narrow text, but no wide form
    ASSERT_EQ(Run("got = channel.GetChild(5):GetWText()"), kOk);
    EXPECT_EQ(GlobalText("got"), "");
    EXPECT_EQ(probe->wideAsked, 1);
}

TEST_F(ChannelLibTest, SetNameIgnoresTheEmptyName) {
    ASSERT_EQ(Run("value:SetName('')"), kOk);
    EXPECT_STREQ(value->GetChannelName(), "Value");
    ASSERT_EQ(Run("value:SetName('Throttle')"), kOk);
    EXPECT_STREQ(value->GetChannelName(), "Throttle");
}

TEST_F(ChannelLibTest, SetPublicTakesOnlyZeroOrOneAndChecksTheGroupOnOne) {
    struct Case {
        const char* flag;
        int interfaceType;  // of the value channel afterwards (it starts at 5)
        bool checked;       // the group's public channels brought up to date
    };
    const Case cases[] = {
        {"1", 1, true}, {"1.7", 1, true}, {"0", 0, false}, {"0.9", 0, false},
        {"2", 5, false}, {"-1", 5, false}, {"'1'", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        // The text channel turns public without the group being told, so a
        // check shows as the text channel entering the group's list.
        text->SetChannelInterfaceType(0);
        scene->CheckPublicChannels();
        text->SetChannelInterfaceType(1);
        value->SetChannelInterfaceType(5);
        ASSERT_EQ(Run(std::string("value:SetPublic(") + c.flag + ")"), kOk);
        EXPECT_EQ(value->GetChannelInterfaceType(), c.interfaceType);
        EXPECT_EQ(Contains(scene->GetPublicChannels(), text), c.checked);
    }
}

TEST_F(ChannelLibTest, CallChannelRunsAScriptChannelsCallChannel) {
    ASSERT_EQ(Run("script:CallChannel()\nscript:CallChannel()\ngot = script:GetValue()"), kOk);
    EXPECT_EQ(GlobalNumber("got"), 9.0);
}

TEST_F(ChannelLibTest, ObjectsNameAPositionNotAChannel) {
    // Kept in a global across calls: the group goes away, then the channel.
    ASSERT_TRUE(owner->SetScript(
        "function CallChannel() kept = channel.GetPublicFromGroup('Other', 'Speed') end\n"
        "function GetValue()\n"
        "  kept:SetValue(3)\n"  // does nothing for none
        "  return kept:GetValue()\n"
        "end\n"));
    ASSERT_TRUE(owner->RunScriptCall()) << owner->GetError();
    EXPECT_EQ(owner->GetFloat(), 3.0f);
    EXPECT_EQ(speed->GetFloat(), 3.0f);

    other->DeleteChannel(speed->GetChannelIDIndexNr());
    EXPECT_EQ(owner->GetFloat(), 0.0f);
    EXPECT_STREQ(owner->GetError(), kGetValueNull);

    engine.RemoveChannelGroupByIndex(other->GetGroupIndex());
    engine.CollectRemovedGroups();
    EXPECT_EQ(owner->GetFloat(), 0.0f);
    EXPECT_STREQ(owner->GetError(), kGetValueNull);
}

TEST_F(ChannelLibTest, AnObjectActsOnTheChannelThatTookItsPosition) {
    ASSERT_TRUE(owner->SetScript(
        "function CallChannel()\n"
        "  if kept then kept:SetText('moved in') else kept = channel.GetPublicFromGroup('Other', 'Speed') end\n"
        "end\n"
        "function GetValue() return kept:GetValue() end\n"));
    ASSERT_TRUE(owner->RunScriptCall()) << owner->GetError();
    const int position = speed->GetChannelIDIndexNr();
    other->DeleteChannel(position);

    // A text channel takes the place: the object now holds a text channel.
    std::unique_ptr<Orv_Channel> text = engine.MakeChannel(engine_types::TextType);
    auto* newcomer = dynamic_cast<Kel_TextChannel*>(text.get());
    ASSERT_NE(newcomer, nullptr);
    ASSERT_EQ(other->PlaceChannel(position, std::move(text)), position);
    EXPECT_TRUE(owner->RunScriptCall()) << owner->GetError();
    EXPECT_STREQ(newcomer->GetTextNarrow(), "moved in");
    EXPECT_EQ(owner->GetFloat(), 0.0f);
    EXPECT_STREQ(owner->GetError(), "Error in GetValue() channel was not a value channel");

    // Then a value channel: read as that channel.
    other->DeleteChannel(position);
    std::unique_ptr<Orv_Channel> value = engine.MakeChannel(guids::ValueFamily);
    auto* replacement = dynamic_cast<Kel_FloatChannel*>(value.get());
    ASSERT_NE(replacement, nullptr);
    replacement->SetFloat(8.0f);
    ASSERT_EQ(other->PlaceChannel(position, std::move(value)), position);
    EXPECT_EQ(owner->GetFloat(), 8.0f);
    EXPECT_EQ(other->PlaceChannel(position, engine.MakeChannel(guids::ValueFamily)), -1);
}

}  // namespace
