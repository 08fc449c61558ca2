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
    const size_t total = 3 * ShowDebugMessage::kMaxRecorded + 5;
    for (size_t i = 0; i < total; ++i) {
        output(std::to_string(i).c_str());
        ASSERT_LE(output.GetShown().size(), ShowDebugMessage::kMaxRecorded);
    }
    // What is kept is the newest messages, in order, at least half of them.
    const auto& shown = output.GetShown();
    ASSERT_GE(shown.size(), ShowDebugMessage::kMaxRecorded / 2);
    for (size_t i = 0; i < shown.size(); ++i)
        ASSERT_EQ(shown[i].message, std::to_string(total - shown.size() + i)) << i;
}

TEST(ShowDebugMessageTest, EchoesOnlyWhenAskedTo) {
    ShowDebugMessage output("script error");
    ::testing::internal::CaptureStderr();
    output("quiet");
    output.SetEcho(true);
    output("loud", "detail");
    output(nullptr);
    // A message that ends in a colon runs on into its detail.
    output("cannot run configuration file: ", "why");
    output("label:", "value");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "script error: loud: detail\nscript error: (null)\n"
              "script error: cannot run configuration file: why\nscript error: label: value\n");
}

}  // namespace
