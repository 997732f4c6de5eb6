#include <gtest/gtest.h>

#include <signal.h>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

#define REQUIRE_TERMINAL() \
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed"

TEST(TerminalRun, EndsWithTheCursorBelowRow25AndTheTerminalRestored) {
  REQUIRE_TERMINAL();
  TerminalOutcome run = runInTerminal({});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.rows.size(), 25u);
  EXPECT_EQ(run.cursorRow, 26);
  EXPECT_EQ(run.cursorColumn, 1);
  EXPECT_TRUE(run.echoRestored);
}

}  // namespace
}  // namespace dupsnoop::e2e
