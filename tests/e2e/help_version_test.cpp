// --help, -h, /? and --version on the real program: the text alone on standard output, exit code
// 0, nothing of the screen; and the same words in any other place or spelling are the run's.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "run/usage.h"

namespace dupsnoop::e2e {
namespace {

struct Answer {
  std::vector<std::string> args;
  std::string text;
};

std::vector<Answer> answers() {
  std::string usage(run::usageText());
  return {
      {{"--help"}, usage}, {{"-h"}, usage}, {{"/?"}, usage}, {{"--version"}, run::versionText()}};
}

TEST(HelpAndVersion, PrintTheirTextAloneAndEndWithCodeZero) {
  for (const Answer& answer : answers()) {
    // Under a colour terminal type too: nothing of the screen is set up.
    for (const char* term : {"TERM=dumb", "TERM=xterm-256color"}) {
      Outcome run = runPiped(answer.args, "", "", {term});
      EXPECT_EQ(run.out, answer.text) << answer.args[0] << " " << term;
      EXPECT_EQ(run.err, "") << answer.args[0];
      EXPECT_EQ(run.exitCode, 0) << answer.args[0];
    }
  }
}

TEST(HelpAndVersion, VersionIsOneLineOfTheNameAndTheVersion) {
  Outcome run = runPiped({"--version"});
  EXPECT_TRUE(std::regex_match(run.out, std::regex("dupsnoop [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << run.out;
}

TEST(HelpAndVersion, OnATerminalDrawNoScreen) {
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  for (const Answer& answer : answers()) {
    TerminalOutcome run = runInTerminal(answer.args);
    EXPECT_EQ(run.exitCode, 0) << answer.args[0];
    EXPECT_TRUE(run.echoRestored) << answer.args[0];
    // The text from the top row down, as a shell would show it; no banner, no cleared screen.
    std::string firstLine = answer.text.substr(0, answer.text.find('\n'));
    EXPECT_EQ(run.rows[0], firstLine) << answer.args[0];
    for (const std::string& row : run.rows)
      EXPECT_EQ(row.find("DUPSNOOP"), std::string::npos) << answer.args[0] << ": " << row;
  }
}

// A directory named like one of the words, or the words where they are not alone or not as
// written, are taken as the run's source: the run finds the pair inside.
TEST(HelpAndVersion, OtherwiseTheWordsAreDirectories) {
  struct Case {
    std::string directory;  // the host name
    std::vector<std::string> args;
    std::string shownDir;  // as the run prints it
  };
  const Case cases[] = {
      {"HELP", {"HELP"}, "HELP\\"},
      {"help", {"help"}, "HELP\\"},
      {"--help", {"--HELP"}, "--HELP\\"},
      {"--help", {"--help", ">"}, "--HELP\\"},
      {"--version", {"--Version"}, "--VERSION\\"},
      {"--version", {"--version", "--version"}, "--VERSION\\"},
      {"-h", {"-H"}, "-H\\"},
      {"-h", {"-h", ">"}, "-H\\"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(c.directory + "/A.TXT", "same");
    dir.write(c.directory + "/B.TXT", std::string("same\0", 5));
    Outcome run = runPiped(c.args, "", dir.path());
    std::string label = ::testing::PrintToString(c.args);
    EXPECT_EQ(run.exitCode, 0) << label << run.err;
    EXPECT_NE(run.out.find(" FILE = " + c.shownDir + "A.TXT"), std::string::npos) << label << "\n"
                                                                                  << run.out;
    EXPECT_NE(run.out.find(" DUP  = " + c.shownDir + "B.TXT"), std::string::npos) << label;
  }
}

}  // namespace
}  // namespace dupsnoop::e2e
