// Random runs, random edits of their reports and random changes of their files, each applied:
// whatever the report says, a file is deleted only when a delete line names it and a copy of
// it stays, and no other file changes (edited_report_property.h).
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>

#include "apply/edited_report_property.h"

namespace dupsnoop::testing {
namespace {

TEST(ApplyRandomly, NoEditOfTheReportLosesTheLastCopyOfAFileOrTouchesAnother) {
  EditedReportReach reach;
  for (unsigned seed = 0; seed < 1500; ++seed) {
    std::mt19937 rng(seed);
    std::string broken = checkEditedReportApply(
        [&](unsigned bound) {
          return bound == 0 ? 0u : std::uniform_int_distribution<unsigned>(0, bound - 1)(rng);
        },
        &reach);
    ASSERT_EQ(broken, "") << "seed " << seed;
  }
  // The cases reach what they are for: reports taken, files deleted, lines refused.
  std::cout << reach.reports << " reports, " << reach.applied << " taken, " << reach.deletions
            << " files deleted, " << reach.keptAlive << " with lines not carried out\n";
  EXPECT_GT(reach.applied, 300u);
  EXPECT_GT(reach.deletions, 300u);
  EXPECT_GT(reach.keptAlive, 100u);
}

}  // namespace
}  // namespace dupsnoop::testing
