// Orv_String: owned copies, none versus empty.
#include "host/OrvString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

TEST(OrvStringTest, NoneEmptyAndText) {
    struct Case {
        const char* what;
        const char* text;
        bool none;
        size_t length;
    };
    const Case cases[] = {
        {"none", nullptr, true, 0},
        {"empty", "", false, 0},
        {"text", "Lua Script", false, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Orv_String s;
        s.SetString("previous");
        s.SetString(c.text);
        EXPECT_EQ(s.GetString() == nullptr, c.none);
        EXPECT_EQ(s.GetLength(), c.length);
        if (!c.none) {
            EXPECT_STREQ(s.GetString(), c.text);
        }
        Orv_String constructed(c.text);
        EXPECT_EQ(constructed.GetString() == nullptr, c.none);
    }
    EXPECT_EQ(Orv_String().GetString(), nullptr);
}

TEST(OrvStringTest, SetStringCopies) {
    char buffer[] = "abc";
    Orv_String s;
    s.SetString(buffer);
    buffer[0] = 'X';
    EXPECT_STREQ(s.GetString(), "abc");
    EXPECT_NE(s.GetString(), buffer);
}

TEST(OrvStringTest, LengthFormCopiesExactlyThatManyBytesAndTerminates) {
    Orv_String s;
    s.SetString("abcdef", 3);
    EXPECT_STREQ(s.GetString(), "abc");
    EXPECT_EQ(s.GetLength(), 3u);
    s.SetString("a\0b", 3);
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_EQ(std::memcmp(s.GetString(), "a\0b\0", 4), 0);
    s.SetString("xyz", 0);
    ASSERT_NE(s.GetString(), nullptr);
    EXPECT_STREQ(s.GetString(), "");
}

TEST(OrvStringTest, SettingFromItsOwnText) {
    Orv_String s("hello world");
    s.SetString(s.GetString() + 6);
    EXPECT_STREQ(s.GetString(), "world");
    s.SetString(s.GetString(), 3);
    EXPECT_STREQ(s.GetString(), "wor");
}

TEST(OrvStringTest, CopiesAreIndependentAndMovesEmptyTheSource) {
    Orv_String a("one");
    Orv_String b(a);
    a.SetString("two");
    EXPECT_STREQ(b.GetString(), "one");
    b = a;
    EXPECT_STREQ(b.GetString(), "two");
    EXPECT_NE(a.GetString(), b.GetString());
    b = Orv_String();
    EXPECT_EQ(b.GetString(), nullptr) << "assigning none gives none";
    Orv_String& self = a;
    a = self;
    EXPECT_STREQ(a.GetString(), "two");

    Orv_String moved(std::move(a));
    EXPECT_STREQ(moved.GetString(), "two");
    EXPECT_EQ(a.GetString(), nullptr);
    EXPECT_EQ(a.GetLength(), 0u);
    Orv_String target("x");
    target = std::move(moved);
    EXPECT_STREQ(target.GetString(), "two");
    EXPECT_EQ(target.GetLength(), 3u);
}

// Short texts are kept in the string, longer ones apart: every operation
// gives the same text on either side of that boundary.
TEST(OrvStringTest, TextsOfEveryLengthAroundTheInlineBoundary) {
    for (size_t length : {size_t(0), size_t(1), size_t(13), size_t(14), size_t(15), size_t(16), size_t(100)}) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::string text;
        for (size_t i = 0; i < length; ++i) text += char('a' + i % 26);
        Orv_String s(text.c_str());
        EXPECT_EQ(std::string(s.GetString()), text);
        EXPECT_EQ(s.GetLength(), length);

        Orv_String copy(s);
        EXPECT_EQ(std::string(copy.GetString()), text);
        EXPECT_NE(copy.GetString(), s.GetString());
        Orv_String assigned("previous text that is not short");
        assigned = s;
        EXPECT_EQ(std::string(assigned.GetString()), text);

        Orv_String moved(std::move(copy));
        EXPECT_EQ(std::string(moved.GetString()), text);
        EXPECT_EQ(copy.GetString(), nullptr);
        Orv_String moveAssigned("x");
        moveAssigned = std::move(moved);
        EXPECT_EQ(std::string(moveAssigned.GetString()), text);
        EXPECT_EQ(moveAssigned.GetLength(), length);
        EXPECT_EQ(moved.GetString(), nullptr);

        // From its own text, to a shorter and to the same length.
        if (length > 0) {
            s.SetString(s.GetString() + 1);
            EXPECT_EQ(std::string(s.GetString()), text.substr(1));
            s.SetString(s.GetString(), s.GetLength());
            EXPECT_EQ(std::string(s.GetString()), text.substr(1));
        }
    }
}

}  // namespace
