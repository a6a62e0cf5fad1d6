/*
 * Tests the logging module's shared globals: the per-facility thresholds in cx_log_thresholds, the
 * output level that decides whether a line reaches stderr, the "[Facility:Level] text" line
 * format, the cut of long lines, the setters' effects, the facility name table and the CX_BUG_ON
 * abort path. Every test changes these process-wide globals, so the fixture restores them after
 * each one. Which facility comes last, and its name, depend on build switches tested with #if.
 */
#include <gtest/gtest.h>

#include <string>

#include "cx_log.h"

namespace {

// SetUp copies every threshold and TearDown writes them back together with the output level
// captured when the fixture was built, so a test that changes a level cannot alter the defaults a
// later test checks.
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
#if CX_HAS_AUDIT_VIEW
    EXPECT_EQ(cx_log_thresholds[CX_FAC_AUDIT_MODIFY], CX_LOG_WARNING);
    EXPECT_EQ(cx_log_thresholds[CX_FAC_AUDIT_VIEW], CX_LOG_WARNING);
#elif CX_LOG_FACILITY_COUNT > 37
    EXPECT_EQ(cx_log_thresholds[CX_FAC_AUDIT], CX_LOG_INFO);
#endif
    // At the default output level even a CRIT line on a facility whose threshold is INFO writes
    // nothing.
    testing::internal::CaptureStderr();
    cx_log(CX_FAC_GENERAL, CX_LOG_CRIT, "quiet %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The same kind of CRIT line appears only after the output level is raised to 7.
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
    // 5000 characters come out as 4095 after the prefix, so the formatted text is cut to 4095
    // characters and the newline is still added.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Memory:Debug] " + std::string(4095, 'x') + "\n");
}

TEST_F(LogDefaults, Setters) {
    // CX_LOG_FACILITY_COUNT is one past the last index and is refused; level 8 leaves facility 5
    // at its INFO default, while 2 is stored.
    EXPECT_EQ(cx_log_set_level(CX_LOG_FACILITY_COUNT, 3), 0);
    EXPECT_NE(cx_log_set_level(5, 8), 0);
    EXPECT_EQ(cx_log_thresholds[5], CX_LOG_INFO);
    EXPECT_NE(cx_log_set_level(5, 2), 0);
    EXPECT_EQ(cx_log_thresholds[5], 2);
    int last = CX_LOG_FACILITY_COUNT - 1;
    EXPECT_NE(cx_log_set_level(last, 4), 0);
    EXPECT_EQ(cx_log_thresholds[last], 4);
#if CX_HAS_LOG_SET_ALL_LEVELS
    // Level 8 is refused for every facility at once, so facility 0 keeps INFO; level 3 then
    // reaches each threshold.
    EXPECT_EQ(cx_log_set_all_levels(8), 0);
    EXPECT_EQ(cx_log_thresholds[0], CX_LOG_INFO);
    EXPECT_EQ(cx_log_set_all_levels(3), 1);
    for (int t : cx_log_thresholds) EXPECT_EQ(t, 3);
#endif
    EXPECT_EQ(cx_log_set_output_level(5), 5);
}

// Each line is named from the facility table by index, here for the connection-log facility and
// for whichever facility the build puts last.
TEST_F(LogDefaults, LineNamesTheFacility) {
    cx_log_set_output_level(7);
    testing::internal::CaptureStderr();
    cx_log(CX_FAC_CONNLOG, CX_LOG_ERR, "x");
    cx_log(CX_LOG_FACILITY_COUNT - 1, CX_LOG_ERR, "y");
#if CX_HAS_CONNLOG
    const char *connlog = "Connlog";
#else
    const char *connlog = "Connsearch";
#endif
#if CX_LOG_FACILITY_COUNT == 41
    const char *last = "R9V";
#elif CX_HAS_AUDIT_VIEW
    const char *last = "Audit View";
#elif CX_LOG_FACILITY_COUNT > 37
    const char *last = "Audit";
#elif CX_LOG_FACILITY_COUNT > 36
    const char *last = "Statistics";
#else
    const char *last = "Hexlane";
#endif
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[" + std::string(connlog) + ":Error] x\n[" + last + ":Error] y\n");
}

// Indexes 14 and 35 hold these names in every configuration; 36 and up exist only in builds with
// more facilities.
TEST(LogFacilities, LevelTable) {
    EXPECT_STREQ(cx_log_facilities[14], "General");
    EXPECT_STREQ(cx_log_facilities[35], "Hexlane");
#if CX_LOG_FACILITY_COUNT > 36
    EXPECT_STREQ(cx_log_facilities[36], "Statistics");
#endif
#if CX_HAS_AUDIT_VIEW
    EXPECT_STREQ(cx_log_facilities[37], "Audit Modify");
    EXPECT_STREQ(cx_log_facilities[38], "Divert");
    EXPECT_STREQ(cx_log_facilities[39], "Audit View");
#endif
}

// EXPECT_DEATH runs the statement in a child process, so the raised output level only matters
// there, where it lets the CX-BUG line reach stderr for matching; with CX_BUG_WITH_TEXT the failed
// condition's text follows the function name.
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
