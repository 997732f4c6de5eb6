/*
 * Checks how source directory, target directory and report path are obtained, from the command
 * tail or by asking the operator. The first cases cover the helpers that clean the tail and cut it
 * into slots. The rest run getRunParameters() against fake DOS, keyboard and screen, and compare
 * the settled state or exit code with the exact rows shown. Values are gathered first and tested
 * afterwards, source before target before report. A rejected value brings an error screen and a
 * new question, unless a ">" in the tail selects batch mode, where the run ends instead.
 */
#include "run/run_parameters.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/scenario.h"

namespace dupsnoop::run {
namespace {

using testing::ProgramEnded;
using testing::Scenario;

constexpr const char* sourceQuestion = "   Enter SOURCE directory to process ( CR to END PROGRAM )";
constexpr const char* targetQuestion = "   Enter TARGET directory to process ( CR to END PROGRAM )";
constexpr const char* reportQuestion =
    " Enter the PATH\\FILENAME of report to use ( CR to END PROGRAM, ? for no file )";
constexpr const char* operatorEnded = "PROGRAM ENDED BY OPERATOR";
// This question is 81 characters long, one more than a row holds, which shifts the rows after it
// in the report error screen.
constexpr const char* reportQuestionAgain =
    "  Enter a new PATH\\FILENAME of report to use ( CR to END PROGRAM, ? for no file )";

// ---- the tokenizer ----

TEST(NextToken, SplitsAtAnyRunOfDelimitersAndContinuesOnAnEmptyText) {
  // The state carries the text and position between calls: a non-empty text starts a new scan, and
  // an empty one continues the last.
  TokenState state;
  EXPECT_EQ(nextToken(state, "  AB >>C D> ", " >"), "AB");
  EXPECT_EQ(nextToken(state, "", " >"), "C");
  EXPECT_EQ(nextToken(state, "", " >"), "D");
  EXPECT_EQ(nextToken(state, "", " >"), "");
  // Calls past the end must not advance the position, so asking again stays harmless.
  std::size_t endPos = state.tokenPos;
  EXPECT_EQ(nextToken(state, "", " >"), "");
  EXPECT_EQ(state.tokenPos, endPos);              // nothing left: the position stays
  EXPECT_EQ(nextToken(state, "XY", " >"), "XY");  // a new text starts over
}

TEST(NextToken, OnlyDelimitersYieldNothing) {
  TokenState state;
  EXPECT_EQ(nextToken(state, " > >", " >"), "");
  EXPECT_EQ(nextToken(state, "", " >"), "");
}

TEST(SplitCommandLine, FillsSlotsWithUpToTheMaximumOfTokens) {
  struct Case {
    std::string text;
    int maxCount;
    ParamSlots slots;
    int count;
  };
  for (const Case& c : std::vector<Case>{
           {"C:\\A  D:\\B>R.TXT", 4, {"C:\\A", "D:\\B", "R.TXT", ""}, 3},
           {"C:\\A", 4, {"C:\\A", "", "", ""}, 1},
           {"A B C D", 4, {"A", "B", "C", "D"}, 4},
           {"A B C D E F", 4, {"A", "B", "C", "D"}, 4},  // the rest is never looked at
           {">A>>B> ", 4, {"A", "B", "", ""}, 2},
           {"A\tB C", 4, {"A\tB", "C", "", ""}, 2},  // a tab is no separator
           {"A B C", 2, {"A", "B", "", ""}, 2},
           {" > >  >", 4, {"", "", "", ""}, 0},
       }) {
    TokenState state;
    ParamSlots slots;
    // -1 is no possible count, so the delimiter-only row proves that 0 is really written.
    int count = -1;
    splitCommandLine(state, c.text, c.maxCount, slots, count);
    EXPECT_EQ(slots, c.slots) << c.text;
    EXPECT_EQ(count, c.count) << c.text;
  }
}

TEST(SplitCommandLine, EmptyTextLeavesTheCountAlone) {
  TokenState state;
  ParamSlots slots;
  // An empty text leaves the count as it was, unlike a text of delimiters, which sets it to 0. A
  // caller therefore has to give the count a value beforehand.
  int count = 7;
  splitCommandLine(state, "", 4, slots, count);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(slots, ParamSlots{});
}

TEST(PrepareCommandTail, DropsLeadingSpacesAndUpperCasesOnlyAsciiLetters) {
  // A carriage return or a NUL ends the tail, so "a\rb" gives "A". The NUL row passes its length
  // explicitly, because a plain literal would already stop at the NUL. Bytes above ASCII, such as
  // the two of the accented letter, stay as they are.
  struct Case {
    std::string raw;
    std::string tail;
  };
  for (const Case& c : std::vector<Case>{
           {"  c:\\a  d:\\b>r.txt", "C:\\A  D:\\B>R.TXT"},
           {"\tx ", "\tX "},  // tabs and trailing spaces pass unchanged
           {"   ", ""},
           {"caf\xc3\xa9 z", "CAF\xc3\xa9 Z"},
           {"a\rb", "A"},
           {std::string("a\0b", 3), "A"},
       }) {
    EXPECT_EQ(prepareCommandTail(c.raw), c.tail) << c.raw;
  }
}

// ---- getRunParameters against the fakes ----

// Runs getRunParameters alone, so that the dialogue rows stay on the screen afterwards.
class RunParameters : public ::testing::Test {
 protected:
  void SetUp() override {
    s.dos.addFile("C:\\A\\X.TXT", "x");
    s.dos.addDir("C:\\B");
    s.dos.addDir("C:\\A\\SUB");
    s.dos.addFile("C:\\OLD.TXT", "old");
    // The base name has 12 characters and the extension 4, beyond the 8 and 3 of a DOS name; the
    // path is acceptable only because the file exists.
    s.dos.addFile("C:\\A\\VERYLONGNAME.TEXT", "long");
    // This entry is found but refuses to open, as a device or pipe might.
    s.dos.addFile("C:\\A\\DEVICE").openError = platform::dosError::accessDenied;
    s.dos.addFile("C:\\A\\NODATE.TXT").date = 0;
  }

  // Runs the function once and keeps an exit code only if the program ended; an empty exitCode
  // means the parameters were settled. Neither the screen, the state, the asked counter nor an
  // earlier exit code is reset here, so a test that loops has to reset what it checks. Once the
  // answers run out, a further question is expected to get an empty one.
  void run(std::string tail, std::vector<std::string> answers = {}) {
    s.machine.tail = std::move(tail);
    s.keyboard.answers.assign(answers.begin(), answers.end());
    platform::Platform platform{s.screen, s.keyboard, s.dos, s.machine};
    try {
      getRunParameters(platform, state);
    } catch (const ProgramEnded& ended) {
      exitCode = ended.exitCode;
    }
    EXPECT_EQ(s.dos.openNow(), 0);
  }

  std::string row(int r) const { return s.row(r); }
  // Row 25 is the last row of the screen, so this covers everything below the expected text.
  bool rowsEmptyFrom(int first) const {
    for (int r = first; r <= 25; ++r)
      if (!row(r).empty()) return false;
    return true;
  }

  Scenario s;
  RunState state;
  std::optional<int> exitCode;
};

TEST_F(RunParameters, LowerCaseTailGivesThreeUpperCasedParametersSilently) {
  // The fixture sets up drive C only, and the target must exist for the run to stay silent.
  s.dos.addDir("D:\\B");
  run("c:\\a  d:\\b>r.txt");
  EXPECT_FALSE(exitCode);
  EXPECT_EQ(state.sourceDir, "C:\\A\\");
  EXPECT_EQ(state.targetDir, "D:\\B\\");
  EXPECT_EQ(state.reportPath, "R.TXT");
  EXPECT_EQ(s.keyboard.asked, 0);
  EXPECT_TRUE(rowsEmptyFrom(1));
  EXPECT_EQ(s.screen.viewportTop(), 12);
  EXPECT_EQ(s.screen.viewportBottom(), 25);
}

TEST_F(RunParameters, OneTokenIsSourceAndTargetWithoutReport) {
  // The C++ literal stands for two trailing backslashes, which are reduced to one. With a single
  // token the target takes the source's value.
  run("  c:\\a\\\\");
  EXPECT_FALSE(exitCode);
  EXPECT_EQ(state.sourceDir, "C:\\A\\");
  EXPECT_EQ(state.targetDir, "C:\\A\\");
  EXPECT_EQ(state.reportPath, "");
  EXPECT_TRUE(rowsEmptyFrom(1));
}

TEST_F(RunParameters, DriveAndColonAloneIsTheRootOfThatDrive) {
  run("c: c:\\b");
  EXPECT_FALSE(exitCode);
  EXPECT_EQ(state.sourceDir, "C:\\");
}

TEST_F(RunParameters, FourthTokenIsIgnored) {
  // C:\NOWHERE does not exist, so testing the fourth token as a path would show up as an error.
  run("c:\\a c:\\b r.txt c:\\nowhere more");
  EXPECT_FALSE(exitCode);
  EXPECT_EQ(state.sourceDir, "C:\\A\\");
  EXPECT_EQ(state.targetDir, "C:\\B\\");
  EXPECT_EQ(state.reportPath, "R.TXT");
}

TEST_F(RunParameters, PromptDialogueRows) {
  run("", {"c:\\a", "c:\\b", "?"});
  EXPECT_FALSE(exitCode);
  std::vector<std::string> rows;
  for (int r = 12; r <= 21; ++r) rows.push_back(row(r));
  EXPECT_EQ(rows, (std::vector<std::string>{"", sourceQuestion, " => c:\\a", "", targetQuestion,
                                            " => c:\\b", "", reportQuestion, " => ?", ""}));
  // Answers are taken as typed; "?" at the prompt means no report.
  EXPECT_EQ(state.sourceDir, "c:\\a\\");
  EXPECT_EQ(state.targetDir, "c:\\b\\");
  EXPECT_EQ(state.reportPath, "");
}

TEST_F(RunParameters, EmptyAnswerEndsTheRunOnItsRow) {
  struct Case {
    std::vector<std::string> answers;
    int endRow;
  };
  // The end message takes the row where the next question would have stood: 16 after the source
  // and 19 after the target. After the report question no blank row follows, so it comes right
  // below the answer, on row 21.
  for (const Case& c :
       std::vector<Case>{{{""}, 16}, {{"c:\\a", ""}, 19}, {{"c:\\a", "c:\\b", ""}, 21}}) {
    s.screen = platform::Screen();
    exitCode.reset();
    run("", c.answers);
    EXPECT_EQ(exitCode, 0) << c.endRow;
    EXPECT_EQ(row(c.endRow), operatorEnded);
    EXPECT_TRUE(rowsEmptyFrom(c.endRow + 1)) << c.endRow;
    EXPECT_EQ(s.keyboard.asked, static_cast<int>(c.answers.size()));
    s.keyboard.asked = 0;
  }
}

TEST_F(RunParameters, EmptyTargetAnswerNeverFallsBackToTheSource) {
  // Copying the source is a rule for a one-token tail; at the prompt an empty target means the
  // operator wants to stop.
  run("", {"c:\\a", ""});
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(state.targetDir, "");
}

TEST_F(RunParameters, AllThreeAnswersAreReadBeforeAnyTest) {
  // The source is already wrong at the first answer, yet the target and report are still read. The
  // fourth, empty answer goes to the new source question.
  run("", {"c:\\nowhere", "c:\\b", "r.txt", ""});
  EXPECT_EQ(s.keyboard.asked, 4);
  EXPECT_EQ(row(12), "   !!!   Source directory path not found   !!!");
}

TEST_F(RunParameters, MissingSourceOnTheTailBringsTheSourceErrorScreen) {
  run("c:\\nowhere\\\\ c:\\b r.txt", {"c:\\a"});
  EXPECT_FALSE(exitCode);
  EXPECT_EQ(row(12), "   !!!   Source directory path not found   !!!");
  EXPECT_EQ(row(13), "   ERROR ======> C:\\NOWHERE\\");  // normalised
  EXPECT_EQ(row(14), "");
  EXPECT_EQ(row(15), "   Enter a new source directory to process ( CR to END PROGRAM )");
  EXPECT_EQ(row(16), "   New Source => c:\\a");
  EXPECT_TRUE(rowsEmptyFrom(17));
  // The target and the report path of the tail are still used.
  EXPECT_EQ(state.sourceDir, "c:\\a\\");
  EXPECT_EQ(state.targetDir, "C:\\B\\");
  EXPECT_EQ(state.reportPath, "R.TXT");
}

TEST_F(RunParameters, OneTokenTargetFollowsTheCorrectedSource) {
  run("c:\\nowhere", {"c:\\a"});
  EXPECT_EQ(state.sourceDir, "c:\\a\\");
  EXPECT_EQ(state.targetDir, "c:\\a\\");
}

TEST_F(RunParameters, SourceIsAskedForAgainUntilItExists) {
  // Three answers are read: a missing directory, a file and a good directory. Row 13 still shows
  // the second, because the accepted answer draws no new error screen. The backslash is appended
  // before the test, so it appears behind the file name too.
  run("c:\\nowhere", {"c:\\gone", "c:\\a\\x.txt", "c:\\b"});
  EXPECT_FALSE(exitCode);
  EXPECT_EQ(s.keyboard.asked, 3);
  EXPECT_EQ(row(13), "   ERROR ======> c:\\a\\x.txt\\");  // a file is no directory
  EXPECT_EQ(state.sourceDir, "c:\\b\\");
}

TEST_F(RunParameters, EmptyAnswerToTheSourceRePromptEndsOnRow17) {
  run("c:\\nowhere");
  EXPECT_EQ(exitCode, 0);
  // The prompt ends in a blank that rowText-style reading drops, so nothing is visible behind the
  // arrow when the answer is empty.
  EXPECT_EQ(row(16), "   New Source =>");
  EXPECT_EQ(row(17), operatorEnded);
}

TEST_F(RunParameters, MissingTargetBringsTheTargetErrorScreen) {
  run("c:\\a c:\\nowhere");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(row(12), "   !!!   Target directory path not found   !!!");
  EXPECT_EQ(row(13), "   ERROR ======> C:\\NOWHERE\\");
  EXPECT_EQ(row(14), "");
  EXPECT_EQ(row(15), "   Enter a new target directory to process ( CR to END PROGRAM )");
  EXPECT_EQ(row(16), "   New Target =>");
  EXPECT_EQ(row(17), operatorEnded);
}

TEST_F(RunParameters, ReportErrorScreenAndItsSpillingRePrompt) {
  // The two question marks differ: the one in the tail is a file name and is rejected, while the
  // one typed at the new question means no report.
  run("c:\\a c:\\b ?", {"?"});
  EXPECT_FALSE(exitCode);
  EXPECT_EQ(row(12), "  !!!   ERROR in PATH\\FILENAME of report file  !!!");
  EXPECT_EQ(row(13), "=> ?");  // "?" on the command line is tested like any name
  EXPECT_EQ(row(14), "");
  // The first 80 characters fill row 15 and the closing bracket goes to row 16, so the answer
  // lands on row 17.
  EXPECT_EQ(s.screen.row(15), std::string(reportQuestionAgain).substr(0, 80));
  EXPECT_EQ(row(16), ")");
  EXPECT_EQ(row(17), "=> ?");
  EXPECT_TRUE(rowsEmptyFrom(18));
  EXPECT_EQ(state.reportPath, "");  // "?" at the re-prompt: no report
}

TEST_F(RunParameters, EmptyAnswerToTheReportRePromptEndsOnRow18) {
  run("c:\\a c:\\b c:\\nowhere\\r.txt");
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(row(13), "=> C:\\NOWHERE\\R.TXT");
  // One row lower than for the directories, because the report question takes two rows.
  EXPECT_EQ(row(18), operatorEnded);
}

TEST_F(RunParameters, ReportPathIsShownExactlyAsEntered) {
  // Directories lose doubled backslashes, but a report path is shown and kept as typed.
  run("", {"c:\\a", "c:\\b", "c:\\nowhere\\\\r.txt", ""});
  EXPECT_EQ(row(13), "=> c:\\nowhere\\\\r.txt");
}

TEST_F(RunParameters, EachReportAnswerIsTestedAfresh) {
  // A valid name in a missing directory, then an existing directory with no name.
  run("", {"c:\\a", "c:\\b", "c:\\nowhere\\r.txt", "c:\\a\\", ""});
  EXPECT_EQ(exitCode, 0);
  // Three first prompts and two new questions make five. The directory without a file name must
  // not pass because an earlier answer had a valid name, nor the other way round.
  EXPECT_EQ(s.keyboard.asked, 5);
  EXPECT_EQ(row(13), "=> c:\\a\\");
  EXPECT_EQ(row(18), operatorEnded);
}

// An existing file that opens is accepted whatever its name looks like. Otherwise the directory
// part must exist and the name must have the 8.3 form, so "c:old.txt" passes and "c:new.txt" does
// not.
TEST_F(RunParameters, ReportPathAcceptance) {
  struct Case {
    const char* path;
    bool accepted;
  };
  for (const Case& c : std::vector<Case>{
           {"r.txt", true},
           {"REPORT", true},
           {"c:\\a\\r.txt", true},
           {"\\a\\sub\\r.", true},
           {"c:\\old.txt", true},
           {"c:old.txt", true},                 // an existing file, whatever its form
           {"c:\\a\\verylongname.text", true},  // an existing file with an invalid name
           {"c:new.txt", false},                // the colon is no name character
           {"c:\\nowhere\\r.txt", false},
           {"c:\\a\\", false},  // no name part
           {"c:\\a\\toolongname.txt", false},
           {"c:\\a\\r.text", false},
           {"c:\\a\\x.txt\\r.txt", false},  // a directory part that is a file
           {"c:\\a\\sub", false},           // names a directory: it cannot be written
           {"c:\\a/sub", false},
           {"c:\\a/r.txt", true},  // "/" separates as "\" does
           {"c:\\nowhere/r.txt", false},
           {"c:\\a\\r/", false},
           // Something that is there and will not open as a file: a device, a pipe, ...
           {"c:\\a\\device", false},
           {"c:\\a\\nodate.txt", true},  // a file all the same, which the report replaces
       }) {
    // Without these resets a rejected path would leave its exit code and rows behind for the next
    // one.
    s.screen = platform::Screen();
    s.keyboard.asked = 0;
    state = RunState();
    exitCode.reset();
    // The final empty answer ends the run if the path is rejected; an accepted path leaves it
    // unread. That is why a missing exit code means accepted.
    run("", {"c:\\a", "c:\\b", c.path, ""});
    EXPECT_EQ(!exitCode, c.accepted) << c.path;
    if (c.accepted) {
      EXPECT_EQ(state.reportPath, c.path);
    } else {
      EXPECT_EQ(row(13), std::string("=> ") + c.path);
    }
  }
}

// ---- batch mode: a ">" in the tail ----

TEST_F(RunParameters, BatchModeEndsAfterTheErrorLines) {
  struct Case {
    const char* tail;
    const char* title;
    const char* shown;
  };
  for (const Case& c : std::vector<Case>{
           {"c:\\nowhere>r.txt", "   !!!   Source directory path not found   !!!",
            "   ERROR ======> C:\\NOWHERE\\"},
           {"c:\\a>c:\\nowhere", "   !!!   Target directory path not found   !!!",
            "   ERROR ======> C:\\NOWHERE\\"},
           {"c:\\a c:\\b>?", "  !!!   ERROR in PATH\\FILENAME of report file  !!!", "=> ?"},
       }) {
    s.screen = platform::Screen();
    exitCode.reset();
    // A good answer is waiting at the keyboard, so a new question would be answered and the run
    // would go on; the zero count shows that none was asked.
    run(c.tail, {"c:\\a"});
    EXPECT_EQ(exitCode, 0) << c.tail;
    EXPECT_EQ(row(12), c.title) << c.tail;
    EXPECT_EQ(row(13), c.shown) << c.tail;
    EXPECT_TRUE(rowsEmptyFrom(14)) << c.tail;
    EXPECT_EQ(s.keyboard.asked, 0) << c.tail;
  }
}

TEST_F(RunParameters, TailOfOnlyDelimitersFallsBackToThePromptsInBatchMode) {
  // The tail yields no token, which leads to the prompts, but its ">" still selects batch mode.
  // The missing source therefore ends the run, and the fourth answer stays unread.
  run("  >  > ", {"c:\\nowhere", "c:\\b", "?", "c:\\a"});
  EXPECT_EQ(s.keyboard.asked, 3);  // the prompts, but no re-prompt
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(row(12), "   !!!   Source directory path not found   !!!");
  EXPECT_EQ(row(13), "   ERROR ======> c:\\nowhere\\");
  EXPECT_TRUE(rowsEmptyFrom(14));
}

TEST_F(RunParameters, TailOfOnlyDelimitersWithGoodAnswersSettles) {
  run(">", {"c:\\a", "c:\\b", "r.txt"});
  EXPECT_FALSE(exitCode);
  // With no error the screen is not cleared, so the dialogue is still visible.
  EXPECT_EQ(row(13), sourceQuestion);
  EXPECT_EQ(state.sourceDir, "c:\\a\\");
  EXPECT_EQ(state.reportPath, "r.txt");
}

}  // namespace
}  // namespace dupsnoop::run
