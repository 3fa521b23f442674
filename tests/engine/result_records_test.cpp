/*
 * Checks the default state of the result records, where an unset optional stands for "not known
 * yet" and a fresh report carries the severity "hinweis", and the duration derived from a report's
 * two time stamps.
 */
#include "engine/result_records.h"

#include <gtest/gtest.h>

namespace mq::engine {
namespace {

TEST(ResultRecords, DiagnosticReportDuration) {
    DiagnosticReport report;
    report.started_at = std::chrono::system_clock::now();
    EXPECT_EQ(report.duration_seconds(), std::nullopt);
    EXPECT_TRUE(report.anomalies.empty());
    EXPECT_EQ(report.overall_severity, "hinweis");
    EXPECT_EQ(report.decode_exit_code, std::nullopt);
    // 2500 ms must come out as 2.5, so the fraction may not be cut to whole seconds.
    report.finished_at = report.started_at + std::chrono::milliseconds(2500);
    EXPECT_DOUBLE_EQ(*report.duration_seconds(), 2.5);
}

TEST(ResultRecords, FailedPrecheckHasNoProberDataOrHints) {
    PrecheckResult failed;
    failed.summary = "no video";
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(failed.raw.has_value());
    EXPECT_FALSE(failed.compat_hints.has_value());
    EXPECT_FALSE(failed.normalized.has_value());
    const SourceAccessError error("Quelle nicht erreichbar");
    EXPECT_STREQ(error.what(), "Quelle nicht erreichbar");
}

}  // namespace
}  // namespace mq::engine
