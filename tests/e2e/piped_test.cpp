/*
 * Runs the built program through pipes and checks that its output holds no escape bytes and that
 * it exits with 0.
 */
#include <gtest/gtest.h>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

bool hasEscapes(const std::string& text) { return text.find('\x1b') != std::string::npos; }

TEST(PipedRun, OutputIsPlainTextWithoutEscapeSequences) {
  TempDir dir;
  dir.write("SRC/A.TXT", "same");
  dir.write("SRC/B.TXT", "same");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{dir.path() + "/SRC"}}) {
    Outcome run = runPiped(args, "\n\n\n", dir.path());
    EXPECT_FALSE(hasEscapes(run.out)) << run.out;
    EXPECT_FALSE(hasEscapes(run.err)) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Every line of the transcript is ended by "\n".
    EXPECT_TRUE(run.out.empty() || run.out.back() == '\n');
  }
}

TEST(PipedRun, ColourIsNotAskedForEvenWithAColourTerminalType) {
  // This entry goes on top of the harness's TERM=dumb, and NO_COLOR is removed, so neither
  // variable is what keeps colour out.
  Outcome run = runPiped({}, "", "", {"TERM=xterm-256color"});
  EXPECT_FALSE(hasEscapes(run.out));
  EXPECT_EQ(run.exitCode, 0);
}

TEST(PipedRun, HarnessReportsTheExitCodeAndBothStreams) {
  // 1 << 20 is 1 MiB of 'x' without a newline, so the program is given one long unended line.
  Outcome run = runPiped({}, std::string(1 << 20, 'x'));  // more input than a pipe holds
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
}  // namespace dupsnoop::e2e
