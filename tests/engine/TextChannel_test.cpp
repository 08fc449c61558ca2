// The built-in text channel: its type record, the two forms of its one
// text, and saving and loading it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/BuiltInTypes.h"
#include "engine/Engine.h"
#include "host/KelSiblingChannels.h"
#include "host/OrvChannelGroup.h"
#include "host/OrvFile.h"

namespace {

class TextChannelTest : public ::testing::Test {
protected:
    static std::unique_ptr<Kel_TextChannel> NewText() {
        return std::unique_ptr<Kel_TextChannel>(static_cast<Kel_TextChannel*>(NewTextChannel()));
    }

    static std::u16string Wide(Kel_TextChannel& channel) {
        const char16_t* w = channel.GetTextWide();
        return w ? std::u16string(w) : std::u16string(u"<none>");
    }

    // Saves `from` into memory and loads the bytes into `into`.
    static bool SaveAndLoad(Kel_TextChannel& from, Kel_TextChannel& into) {
        OrvFileSaver saver;
        saver.OpenMemory();
        if (!from.SaveChannel(saver)) return false;
        OrvFileLoader loader;
        loader.SetBuffer(saver.GetBuffer(), saver.GetBufferSize(), true);
        Orv_ChannelGroup context;
        return into.LoadChannel(loader, &context);
    }

    Orv_Engine engine;
};

void ExpectTextRecord(const ChannelType& type) {
    EXPECT_STREQ(type.typeName, "Text");
    EXPECT_EQ(type.typeGuid, engine_types::TextType);
    EXPECT_EQ(type.familyGuid, guids::TextFamily);
}

TEST_F(TextChannelTest, CarriesTheTextRecordWhetherMadeDirectlyOrThroughTheEngine) {
    ExpectTextRecord(NewText()->GetChannelType());

    ASSERT_NE(engine.FindType(engine_types::TextType), nullptr) << "the engine does not register the text type";
    std::unique_ptr<Orv_Channel> made = engine.MakeChannel(engine_types::TextType);
    ASSERT_NE(made, nullptr);
    ExpectTextRecord(made->GetChannelType());
    EXPECT_NE(dynamic_cast<Kel_TextChannel*>(made.get()), nullptr);
}

TEST_F(TextChannelTest, HoldsNoTextUntilSetAndNoneEmptiesItAgain) {
    auto channel = NewText();
    EXPECT_EQ(channel->GetTextNarrow(), nullptr);
    EXPECT_EQ(channel->GetTextWide(), nullptr);

    channel->SetTextNarrow("");
    ASSERT_NE(channel->GetTextNarrow(), nullptr);  // empty is a text, not none
    EXPECT_STREQ(channel->GetTextNarrow(), "");
    EXPECT_EQ(Wide(*channel), u"");

    channel->SetTextNarrow(nullptr);
    EXPECT_EQ(channel->GetTextNarrow(), nullptr);
    EXPECT_EQ(channel->GetTextWide(), nullptr);

    channel->SetTextWide(u"x");
    channel->SetTextWide(nullptr);
    EXPECT_EQ(channel->GetTextNarrow(), nullptr);
    EXPECT_EQ(channel->GetTextWide(), nullptr);
}

TEST_F(TextChannelTest, SettersCopyTheText) {
    auto channel = NewText();
    char narrow[] = "abc";
    channel->SetTextNarrow(narrow);
    narrow[0] = 'X';
    EXPECT_STREQ(channel->GetTextNarrow(), "abc");

    char16_t wide[] = u"def";
    channel->SetTextWide(wide);
    wide[0] = u'X';
    EXPECT_EQ(Wide(*channel), u"def");
    EXPECT_STREQ(channel->GetTextNarrow(), "def");
}

struct NarrowCase {
    const char* what;
    std::string narrow;
    std::u16string wide;
};

// Narrow bytes are read as UTF-8; each byte that does not begin a
// well-formed sequence gives one U+FFFD. The narrow bytes stay as set.
TEST_F(TextChannelTest, NarrowTextReadsAsUtf8AndNeverFails) {
    const NarrowCase cases[] = {
        {"ascii", "Hello", u"Hello"},
        {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"four-byte becomes a pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"stray continuation", "a\x80z", u"a\uFFFDz"},
        {"byte never in UTF-8", "\xFF", u"\uFFFD"},
        {"Latin-1 text", "na\xEFve", u"na\uFFFDve"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut short at the end", "ok\xE2\x82", u"ok\uFFFD\uFFFD"},
        {"cut short before ascii", "\xE2\x82" "A", u"\uFFFD\uFFFD" u"A"},
        {"four-byte cut short", "\xF0\x9F\x98", u"\uFFFD\uFFFD\uFFFD"},
    };
    for (const NarrowCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto channel = NewText();
        channel->SetTextNarrow(c.narrow.c_str());
        EXPECT_EQ(Wide(*channel), c.wide);
        EXPECT_EQ(std::string(channel->GetTextNarrow()), c.narrow);
    }
}

struct WideCase {
    const char* what;
    std::u16string wide;
    std::string narrow;
    std::u16string wideBack;  // both forms hold the same text afterwards
};

TEST_F(TextChannelTest, WideTextConvertsToUtf8AndUnpairedSurrogatesDoNotFail) {
    const WideCase cases[] = {
        {"ascii", u"abc", "abc", u"abc"},
        {"bmp", u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
        {"pair", u"\U0001F600", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"high surrogate at the end", std::u16string(u"a") + char16_t(0xD83D), "a\xEF\xBF\xBD", u"a\uFFFD"},
        {"high surrogate before a letter", std::u16string(1, char16_t(0xD83D)) + u"b", "\xEF\xBF\xBD" "b", u"\uFFFDb"},
        {"lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xEF\xBF\xBD", u"\uFFFD"},
        {"pair in the wrong order", std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
         "\xEF\xBF\xBD\xEF\xBF\xBD", u"\uFFFD\uFFFD"},
    };
    for (const WideCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto channel = NewText();
        channel->SetTextWide(c.wide.c_str());
        ASSERT_NE(channel->GetTextNarrow(), nullptr);
        EXPECT_EQ(std::string(channel->GetTextNarrow()), c.narrow);
        EXPECT_EQ(Wide(*channel), c.wideBack);
    }
}

TEST_F(TextChannelTest, SavingAndLoadingKeepsTextBytesAndCommonData) {
    struct Case {
        const char* what;
        const char* text;  // none: no text
    };
    const Case cases[] = {
        {"utf-8", "gr\xC3\xBC\xC3\x9F" "e"},
        {"bytes that are not utf-8", "\xFF\x80 raw"},
        {"empty", ""},
        {"none", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto from = NewText();
        from->SetChannelName("Caption");
        from->SetTextNarrow(c.text);
        auto into = NewText();
        into->SetTextNarrow("old text");
        ASSERT_TRUE(SaveAndLoad(*from, *into));
        EXPECT_STREQ(into->GetChannelName(), "Caption");
        if (!c.text) {
            EXPECT_EQ(into->GetTextNarrow(), nullptr);
            EXPECT_EQ(into->GetTextWide(), nullptr);
        } else {
            ASSERT_NE(into->GetTextNarrow(), nullptr);
            EXPECT_EQ(std::string(into->GetTextNarrow()), c.text);
            EXPECT_EQ(Wide(*into), Wide(*from));
        }
    }
}

TEST_F(TextChannelTest, LoadingDataWithoutCommonPartFails) {
    auto into = NewText();
    into->SetTextNarrow("kept");
    const uint8_t garbage[] = {'T', 'E', 'X', 'T', 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    OrvFileLoader loader;
    loader.SetBuffer(garbage, sizeof garbage, true);
    Orv_ChannelGroup context;
    EXPECT_FALSE(into->LoadChannel(loader, &context));
    EXPECT_STREQ(into->GetTextNarrow(), "kept");
}

}  // namespace
