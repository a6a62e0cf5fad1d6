#include <gtest/gtest.h>

#include <string>

#include "cx_log.h"

namespace {

struct LogDefaults : ::testing::Test {
    int saved_out = cx_log_output_level;
    int saved[CX_LOG_FACILITY_COUNT];
    void SetUp() override { std::copy(std::begin(cx_log_thresholds), std::end(cx_log_thresholds), saved); }
    void TearDown() override {
        std::copy(std::begin(saved), std::end(saved), cx_log_thresholds);
        cx_log_output_level = saved_out;
    }
};

TEST_F(LogDefaults, DefaultsWriteNothingAndRaisedOutputLevelWritesTheLine) {
    EXPECT_EQ(cx_log_thresholds[CX_FAC_GENERAL], CX_LOG_INFO);
    EXPECT_EQ(cx_log_thresholds[CX_FAC_AUDIT_MODIFY], CX_LOG_WARNING);
    EXPECT_EQ(cx_log_thresholds[CX_FAC_AUDIT_VIEW], CX_LOG_WARNING);
    testing::internal::CaptureStderr();
    cx_log(CX_FAC_GENERAL, CX_LOG_CRIT, "quiet %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    cx_log_set_output_level(7);
    testing::internal::CaptureStderr();
    cx_log(CX_FAC_GENERAL, CX_LOG_CRIT, "loud %d", 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[General:Critical] loud 2\n");
}

TEST_F(LogDefaults, LongLineIsCut) {
    cx_log_set_output_level(7);
    std::string text(5000, 'x');
    testing::internal::CaptureStderr();
    cx_log(CX_FAC_MEMORY, CX_LOG_DEBUG, "%s", text.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Memory:Debug] " + std::string(4095, 'x') + "\n");
}

TEST_F(LogDefaults, Setters) {
    EXPECT_EQ(cx_log_set_level(CX_LOG_FACILITY_COUNT, 3), 0);
    EXPECT_NE(cx_log_set_level(5, 8), 0);
    EXPECT_EQ(cx_log_thresholds[5], CX_LOG_INFO);
    EXPECT_NE(cx_log_set_level(5, 2), 0);
    EXPECT_EQ(cx_log_thresholds[5], 2);
    EXPECT_EQ(cx_log_set_all_levels(8), 0);
    EXPECT_EQ(cx_log_thresholds[0], CX_LOG_INFO);
    EXPECT_EQ(cx_log_set_all_levels(3), 1);
    for (int t : cx_log_thresholds) EXPECT_EQ(t, 3);
    EXPECT_EQ(cx_log_set_output_level(5), 5);
}

TEST(LogFacilities, LevelTable) {
    EXPECT_STREQ(cx_log_facilities[14], "General");
    EXPECT_STREQ(cx_log_facilities[39], "Audit View");
#if CX_LOG_FACILITY_COUNT == 41
    EXPECT_STREQ(cx_log_facilities[40], "R9V");
#endif
}

TEST(LogDeathTest, BugOnReportsAndAborts) {
    cx_log_set_output_level(7);
#if CX_BUG_WITH_TEXT
    EXPECT_DEATH(CX_BUG_ON(1 + 1 == 2), "CX-BUG at test_log:[0-9]+/TestBody\\(\\): 1 \\+ 1 == 2  ");
#else
    EXPECT_DEATH(CX_BUG_ON(1 + 1 == 2), "CX-BUG at test_log:[0-9]+/TestBody\\(\\): \n");
#endif
    cx_log_set_output_level(1);
}

}  // namespace
