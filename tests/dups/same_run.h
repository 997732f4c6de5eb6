#pragma once

// Comparing a whole run of the engine with the same run of the plain comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fakes/scenario.h"

namespace dupsnoop::dups {

// How the two runs ended: the same exit code, or the same fatal error with the same path; the
// same report at reportPath; and the engine's run left no file open. context names the run
// in a failure.
inline void expectSameEnd(testing::Scenario& engineRun, testing::Scenario& plainRun,
                          const std::string& reportPath, const std::string& context) {
  ASSERT_EQ(engineRun.exitCode, plainRun.exitCode) << context;
  ASSERT_EQ(engineRun.aborted.has_value(), plainRun.aborted.has_value()) << context;
  if (plainRun.aborted) {
    EXPECT_EQ(engineRun.aborted->error, plainRun.aborted->error) << context;
    EXPECT_EQ(engineRun.aborted->path, plainRun.aborted->path) << context;
  }
  ASSERT_EQ(engineRun.fileContents(reportPath), plainRun.fileContents(reportPath)) << context;
  EXPECT_EQ(engineRun.dos.openNow(), 0) << context;
}

// Whether the run showed a duplicate pair.
inline bool foundDuplicates(const testing::Scenario& run) {
  return std::any_of(run.transcript.begin(), run.transcript.end(),
                     [](const std::string& line) { return line.starts_with(" DUP  = "); });
}

}  // namespace dupsnoop::dups
