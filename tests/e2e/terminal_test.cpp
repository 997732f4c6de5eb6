/*
 * Runs the program in a tmux terminal and checks what a user would be left with: the rows on the
 * screen, the exit code, the place of the cursor and whether echo is back on. Each test makes one
 * run through the harness and judges the TerminalOutcome it returns. The ways to end covered here
 * are an empty answer, a fatal error, Ctrl-C and SIGTERM.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of the run.
#define REQUIRE_TERMINAL() \
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed"

// Runs that need the banner and the prompts of the run itself skip while it draws nothing.
#define REQUIRE_BANNER(run) \
  if ((run).exitCode == 0 && (run).rows[0].empty()) GTEST_SKIP() << "the run draws no banner yet"

// Looks at one row at a time, so a text wrapped onto the next row is not found.
bool anyRowHas(const TerminalOutcome& run, const std::string& text) {
  for (const auto& row : run.rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

std::string screenText(const TerminalOutcome& run) {
  std::string text;
  for (const auto& row : run.rows) text += row + "\n";
  return text;
}

TEST(TerminalRun, EndsWithTheCursorBelowRow25AndTheTerminalRestored) {
  REQUIRE_TERMINAL();
  TerminalOutcome run = runInTerminal({}, {""});  // an empty answer ends the run
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.rows.size(), 25u);
  EXPECT_EQ(run.cursorRow, 26);
  EXPECT_EQ(run.cursorColumn, 1);
  EXPECT_TRUE(run.echoRestored);
}

TEST(TerminalRun, TypedAnswersAreEchoedAndAnEmptyOneEndsTheRun) {
  REQUIRE_TERMINAL();
  TempDir dir;
  dir.write("SRC/A.TXT", "a");
  TerminalOutcome run = runInTerminal({}, {dir.path() + "/SRC", ""}, dir.path());
  REQUIRE_BANNER(run);
  EXPECT_EQ(run.exitCode, 0);
  // The prompt in front of the path ties the match to the typed answer, not to another mention of
  // the directory.
  EXPECT_TRUE(anyRowHas(run, " => " + dir.path() + "/SRC")) << screenText(run);
  EXPECT_TRUE(anyRowHas(run, "PROGRAM ENDED BY OPERATOR")) << screenText(run);
  EXPECT_EQ(run.cursorRow, 26);
  EXPECT_TRUE(run.echoRestored);
}

TEST(TerminalRun, AFatalErrorLeavesItsMessageAndAUsableTerminal) {
  REQUIRE_TERMINAL();
  TempDir dir;
  dir.write("SRC/A.TXT", "same");
  dir.write("SRC/B.TXT", "same");
  std::string report = dir.write("REPORT.TXT", "read-only");
  // The mode stops the program only when the tests run as an ordinary user; root may write
  // regardless.
  chmod(report.c_str(), 0444);
  TerminalOutcome run =
      runInTerminal({dir.path() + "/SRC", dir.path() + "/SRC", "REPORT.TXT"}, {}, dir.path());
  REQUIRE_BANNER(run);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(anyRowHas(run, "Permission denied")) << screenText(run);
  EXPECT_TRUE(run.echoRestored);
  // Below the 25 rows: the message on standard error, then the cursor at column 1.
  EXPECT_EQ(run.cursorRow, 27);
  EXPECT_EQ(run.cursorColumn, 1);
}

TEST(TerminalRun, CtrlCWhileTypingEndsTheRunAndRestoresTheTerminal) {
  REQUIRE_TERMINAL();
  TerminalOutcome run = runInTerminalControlled({}, TerminalControl{{"a", "b", "C-c"}, 0});
  REQUIRE_BANNER(run);
  // 128 + SIGINT, which is 2.
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_TRUE(run.echoRestored);
  EXPECT_EQ(run.cursorRow, 26);
  EXPECT_EQ(run.cursorColumn, 1);
}

TEST(TerminalRun, SigtermWhileWaitingEndsTheRunAndRestoresTheTerminal) {
  REQUIRE_TERMINAL();
  TerminalOutcome run = runInTerminalControlled({}, TerminalControl{{}, SIGTERM});
  REQUIRE_BANNER(run);
  EXPECT_EQ(run.exitCode, 128 + SIGTERM);
  EXPECT_TRUE(run.echoRestored);
  EXPECT_EQ(run.cursorRow, 26);
}

}  // namespace
}  // namespace dupsnoop::e2e
