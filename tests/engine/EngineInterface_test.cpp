// The message outputs: what they record and echo.
#include "host/EngineInterface.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ShowDebugMessageTest, RecordsOneTextOrAMessageWithADetail) {
    ShowDebugMessage output("general");
    EXPECT_STREQ(output.GetOutputName(), "general");
    output("one");
    output("two", "detail");
    output(nullptr);
    output("three", nullptr);
    const auto& shown = output.GetShown();
    ASSERT_EQ(shown.size(), 4u);
    struct Expected {
        const char* message;
        const char* detail;
        bool hasDetail;
    };
    const Expected expected[] = {
        {"one", "", false}, {"two", "detail", true}, {"(null)", "", false}, {"three", "(null)", true}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(shown[i].message, expected[i].message);
        EXPECT_EQ(shown[i].detail, expected[i].detail);
        EXPECT_EQ(shown[i].hasDetail, expected[i].hasDetail);
    }
    output.ClearShown();
    EXPECT_TRUE(output.GetShown().empty());
}

TEST(ShowDebugMessageTest, KeepsTheNewestMessagesOnly) {
    ShowDebugMessage output("test");
    const size_t total = ShowDebugMessage::kMaxRecorded + 5;
    for (size_t i = 0; i < total; ++i) output(std::to_string(i).c_str());
    ASSERT_EQ(output.GetShown().size(), ShowDebugMessage::kMaxRecorded);
    EXPECT_EQ(output.GetShown().front().message, "5");
    EXPECT_EQ(output.GetShown().back().message, std::to_string(total - 1));
}

TEST(ShowDebugMessageTest, EchoesOnlyWhenAskedTo) {
    ShowDebugMessage output("script error");
    ::testing::internal::CaptureStderr();
    output("quiet");
    output.SetEcho(true);
    output("loud", "detail");
    output(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "script error: loud: detail\nscript error: (null)\n");
}

}  // namespace
