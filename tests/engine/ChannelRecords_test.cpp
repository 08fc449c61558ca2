// The fixed-layout records: their defaults and CopyName's bound.
#include "host/ChannelRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

bool AllZero(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

TEST(ChannelRecordsTest, ChannelTypeStartsAllZero) {
    ChannelType type;
    EXPECT_TRUE(AllZero(&type, sizeof type));
}

TEST(ChannelRecordsTest, ChildCreationDefaults) {
    ChildCreation c;
    EXPECT_EQ(c.acceptedType.typeGuid, guids::Wildcard);
    EXPECT_EQ(c.acceptedType.familyGuid, guids::Wildcard);
    EXPECT_TRUE(AllZero(c.acceptedType.typeName, sizeof c.acceptedType.typeName));
    EXPECT_EQ(c.acceptedType.engineField, 0);
    EXPECT_EQ(c.engineField1, -1);
    EXPECT_FALSE(c.flagA);
    EXPECT_FALSE(c.flagB);
    EXPECT_TRUE(AllZero(c.name, sizeof c.name));
    EXPECT_EQ(c.guid, GUID{});
    EXPECT_EQ(c.engineField64, 0u);
    EXPECT_EQ(c.engineField2, 1);
    // The bytes as the host reads them: offset 132 holds -1, 264 holds 1.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
    EXPECT_EQ(std::memcmp(bytes + 132, "\xff\xff\xff\xff", 4), 0);
    EXPECT_EQ(std::memcmp(bytes + 264, "\x01\0\0\0\0\0\0\0", 8), 0) << "field and alignment";
}

TEST(ChannelRecordsTest, PublicCallInfoDefaults) {
    PublicCallInfo info;
    EXPECT_STREQ(info.channelName, "No Name");
    EXPECT_STREQ(info.poolName, "No Pool");
    EXPECT_TRUE(AllZero(info.path, sizeof info.path));
    EXPECT_EQ(info.poolNr, 0);
    EXPECT_TRUE(info.flag);
    EXPECT_EQ(info.engineField, 0);
    const ChildCreation defaults;
    EXPECT_EQ(std::memcmp(&info.creation, &defaults, sizeof defaults), 0);
    EXPECT_TRUE(AllZero(info.channelName + 7, sizeof info.channelName - 7));
}

TEST(ChannelRecordsTest, CopyNameKeepsAtMost78CharactersAndTerminates) {
    struct Case {
        size_t length;
        size_t kept;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {78, 78}, {79, 78}, {100, 78}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        PublicCallInfo info;
        std::memset(info.channelName, 'z', sizeof info.channelName);
        const std::string text(c.length, 'a');
        PublicCallInfo::CopyName(info.channelName, text.c_str());
        EXPECT_EQ(std::string(info.channelName), std::string(c.kept, 'a'));
        EXPECT_TRUE(AllZero(info.channelName + c.kept, sizeof info.channelName - c.kept)) << "rest cleared";
        EXPECT_STREQ(info.poolName, "No Pool") << "the neighbouring field is untouched";
    }
}

TEST(ChannelRecordsTest, CopyNameOfNoneEmptiesTheField) {
    PublicCallInfo info;
    PublicCallInfo::CopyName(info.poolName, nullptr);
    EXPECT_TRUE(AllZero(info.poolName, sizeof info.poolName));
    EXPECT_STREQ(info.channelName, "No Name");
}

TEST(ChannelRecordsTest, GuidTextIsBracedUpperCase) {
    char text[39];
    GuidToText(guids::ArrayUniqueType, text);
    EXPECT_STREQ(text, "{2346A6DF-5942-4CB5-9908-E59CEC72841F}");
    GuidToText(GuidFromText("{00000001-0002-0003-0405-060708090a0b}"), text);
    EXPECT_STREQ(text, "{00000001-0002-0003-0405-060708090A0B}");
}

}  // namespace
