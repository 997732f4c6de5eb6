// The run parameters end to end: the built program through a pipe and in a real terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

// Runs the built program with no, missing or empty directory arguments and checks its exit code
// and what it shows. The piped tests cut standard output into lines and look for expected texts in
// order, so other lines may stand between them. The terminal tests compare whole rows at fixed
// positions instead, which also pins the layout. Both groups share the message texts below, so a
// changed prompt is changed here once.
const std::string sourceQuestion = "   Enter SOURCE directory to process ( CR to END PROGRAM )";
const std::string targetQuestion = "   Enter TARGET directory to process ( CR to END PROGRAM )";
const std::string reportQuestion =
    " Enter the PATH\\FILENAME of report to use ( CR to END PROGRAM, ? for no file )";
const std::string sourceError = "   !!!   Source directory path not found   !!!";
const std::string sourceAgain = "   Enter a new source directory to process ( CR to END PROGRAM )";
const std::string operatorEnded = "PROGRAM ENDED BY OPERATOR";

// A path as the command tail has it: a to z upper-cased (the host finds the components
// whatever their case), and the host's "/" written as DOS writes it, "\".
std::string asInTheTail(std::string text) {
  // Works on bytes and changes ASCII only, so "/tmp/aB" gives "\TMP\AB" and the bytes of a UTF-8
  // character stay as they are.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c == '/') c = '\\';
  }
  return text;
}

// The lines of a piped run's standard output.
std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // The search result is assigned in the condition, and start then skips the newline: "a\n\nb"
  // gives "a", "" and "b".
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(out.substr(start, end - start));
  // Keeps a last line without a newline; after a final newline start equals the size, and no empty
  // line is added.
  if (start < out.size()) result.push_back(out.substr(start));
  return result;
}

// Whether wanted occur in the lines in this order, each line starting with its text.
::testing::AssertionResult inOrder(const std::vector<std::string>& got,
                                   const std::vector<std::string>& wanted) {
  // The position is kept from one wanted text to the next, which is what enforces the order.
  std::size_t at = 0;
  for (const std::string& w : wanted) {
    while (at < got.size() && got[at].rfind(w, 0) != 0) ++at;
    if (at == got.size()) return ::testing::AssertionFailure() << "missing, in order: " << w;
    // Steps past the match, so one line cannot satisfy two wanted texts.
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// Matches anywhere in a line, not just at its start, which makes it the stricter check when a text
// must be absent.
bool contains(const std::vector<std::string>& got, const std::string& text) {
  for (const std::string& line : got)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

class RunControlPiped : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no test sees another's directory.
  TempDir tmp;
};

TEST_F(RunControlPiped, NoArgumentsAsksThreeQuestionsAndEndsOnAnEmptyAnswer) {
  // Three lines answer three questions, the last one empty. A pipe echoes nothing, so the answers
  // expected in the output are printed by the program itself.
  Outcome run = runPiped({}, "somewhere\nelsewhere\n\n", tmp.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(inOrder(lines(run.out), {sourceQuestion, " => somewhere", targetQuestion,
                                       " => elsewhere", reportQuestion, operatorEnded}))
      << run.out;
}

TEST_F(RunControlPiped, MissingSourceBringsTheErrorScreenAndTheRePrompt) {
  std::string missing = tmp.path() + "/nosuch";
  Outcome run = runPiped({missing}, "\n", tmp.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(
      inOrder(lines(run.out), {sourceError, "   ERROR ======> " + asInTheTail(missing) + "\\",
                               sourceAgain, "   New Source => ", operatorEnded}))
      << run.out;
}

TEST_F(RunControlPiped, GreaterThanInTheTailEndsAfterTheErrorLines) {
  std::string missing = tmp.path() + "/nosuch";
  // The backslash expected right after the path below matches only if the shown path stops before
  // the ">".
  Outcome run = runPiped({missing + ">r.txt"}, "", tmp.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> out = lines(run.out);
  EXPECT_TRUE(inOrder(out, {sourceError, "   ERROR ======> " + asInTheTail(missing) + "\\"}))
      << run.out;
  // Every prompt text contains "Enter", so its absence shows that no question was asked.
  EXPECT_FALSE(contains(out, "Enter")) << run.out;
  EXPECT_FALSE(contains(out, operatorEnded)) << run.out;
}

TEST_F(RunControlPiped, SourceWithoutFilesEndsWithTheNoFilesMessage) {
  tmp.mkdir("empty/onlydirs");  // a subdirectory is no file
  std::string empty = tmp.path() + "/empty";
  Outcome run = runPiped({empty}, "", tmp.path());
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::string dir = asInTheTail(empty) + "\\";
  // Lines are compared by their start, so what follows "in" on the path line is left open.
  EXPECT_TRUE(inOrder(lines(run.out), {" Reading file names in", "Path  '" + dir + "'  in  '",
                                       "PROGRAM TERMINATED"}))
      << run.out;
}

class RunControlTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running.
    if (!terminalAvailable()) GTEST_SKIP() << "tmux is not available";
  }
  TempDir tmp;
};

TEST_F(RunControlTerminal, NoArgumentsShowsThePromptsOnRowsThirteenSixteenNineteen) {
  TerminalOutcome run = runInTerminal({}, {"somewhere", "elsewhere", ""}, tmp.path());
  // Must stop the test on failure, because the fixed indexes below would otherwise read past the
  // end.
  ASSERT_EQ(run.rows.size(), 25u);
  EXPECT_EQ(run.exitCode, 0);
  // Indexes count from 0, so rows[12] is screen row 13.
  EXPECT_EQ(run.rows[12], sourceQuestion);
  EXPECT_EQ(run.rows[13], " => somewhere");
  EXPECT_EQ(run.rows[15], targetQuestion);
  EXPECT_EQ(run.rows[16], " => elsewhere");
  EXPECT_EQ(run.rows[18], reportQuestion);
  // Rows are compared without trailing blanks, hence no space after the arrow here.
  EXPECT_EQ(run.rows[19], " =>");
  EXPECT_EQ(run.rows[20], operatorEnded);
  EXPECT_TRUE(run.echoRestored);
}

TEST_F(RunControlTerminal, MissingSourceShowsTheErrorScreenRows) {
  std::string missing = tmp.path() + "/nosuch";
  TerminalOutcome run = runInTerminal({missing}, {""}, tmp.path());
  ASSERT_EQ(run.rows.size(), 25u);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.rows[11], sourceError);
  EXPECT_EQ(run.rows[12], "   ERROR ======> " + asInTheTail(missing) + "\\");
  EXPECT_EQ(run.rows[13], "");
  EXPECT_EQ(run.rows[14], sourceAgain);
  EXPECT_EQ(run.rows[15], "   New Source =>");
  EXPECT_EQ(run.rows[16], operatorEnded);
}

TEST_F(RunControlTerminal, GreaterThanInTheTailEndsAfterRowFourteen) {
  std::string missing = tmp.path() + "/nosuch";
  // Here the ">" is an argument of its own, yet the same path is expected.
  TerminalOutcome run = runInTerminal({missing, ">", "r.txt"}, {}, tmp.path());
  ASSERT_EQ(run.rows.size(), 25u);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.rows[11], sourceError);
  EXPECT_EQ(run.rows[12], "   ERROR ======> " + asInTheTail(missing) + "\\");
  // Rows 14 to 25 must be blank, so neither a prompt nor an ending message may follow the error.
  for (std::size_t r = 13; r < 25; ++r) EXPECT_EQ(run.rows[r], "") << r + 1;
  EXPECT_TRUE(run.echoRestored);
}

}  // namespace
}  // namespace dupsnoop::e2e
