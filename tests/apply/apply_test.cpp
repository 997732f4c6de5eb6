// Carrying out an edited report on the in-memory fakes: a whole run writes the report, the
// test edits it as a user would, and the apply deletes what it may and tells why not the rest.
#include "apply/apply.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "apply/recording_console.h"
#include "fakes/scenario.h"
#include "fakes/text_lines.h"

namespace dupsnoop::apply {
namespace {

using testing::RecordingConsole;
using testing::Scenario;

constexpr const char* reportPath = "C:\\OUT.BAT";

std::string trimmedRight(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class Apply : public ::testing::Test {
 protected:
  // The run of the program that writes the report of directories S and T.
  void runProgram(const std::string& tail = "C:\\S C:\\T C:\\OUT.BAT") {
    run_.machine.tail = tail;
    run_.run();
    ASSERT_EQ(run_.exitCode, 0);
    lines_ = testing::splitCrlf(run_.fileContents(reportPath));
    ASSERT_FALSE(lines_.empty());
  }

  // Puts DEL in place of the marker of every line that lists path as a copy.
  void markCopy(const std::string& path) {
    bool found = false;
    for (std::string& line : lines_) {
      if (line.size() < 25 || line.compare(0, 17, std::string(17, ' ')) != 0) continue;
      if (trimmedRight(line.substr(25)) != path) continue;
      line.replace(17, 3, "DEL");
      found = true;
    }
    ASSERT_TRUE(found) << path;
  }

  // Turns the header of path into a delete line.
  void markHeader(const std::string& path) {
    for (std::string& line : lines_) {
      if (line.starts_with("REM ") && line.size() > 18 && trimmedRight(line.substr(18)) == path &&
          line.find(" file - ") == 10) {
        line = "DEL " + line.substr(18);
        return;
      }
    }
    FAIL() << path;
  }

  int apply(std::vector<std::string> options = {"--yes"}) {
    std::string text;
    for (const std::string& line : lines_) text += line + "\r\n";
    dos().addFile(reportPath, text);
    options.insert(options.begin(), reportPath);
    return applyReport(dos(), console_, options);
  }

  bool outSays(const std::string& part) const {
    for (const std::string& line : console_.out)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  bool errSays(const std::string& part) const {
    for (const std::string& line : console_.err)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  testing::FakeDos& dos() { return run_.dos; }

  Scenario run_;
  std::vector<std::string> lines_;
  RecordingConsole console_;
};

// S holds A.TXT and its copy B.TXT, and BIG.DAT, whose copy is T\C.TXT; T holds D.TXT and
// E.TXT, copies of each other (the sort puts E.TXT first, so D.TXT is listed as its copy), and
// SOLO.TXT.
class ApplyOnTwoDirectories : public Apply {
 protected:
  void SetUp() override {
    dos().addFile("C:\\S\\A.TXT", "alpha");
    dos().addFile("C:\\S\\B.TXT", "alpha");
    dos().addFile("C:\\S\\BIG.DAT", std::string(3000, 'x'));
    dos().addFile("C:\\T\\C.TXT", std::string(3000, 'x'));
    dos().addFile("C:\\T\\D.TXT", "other");
    dos().addFile("C:\\T\\E.TXT", "other");
    dos().addFile("C:\\T\\SOLO.TXT", "single");
    runProgram();
  }

  std::vector<std::string> remaining() {
    std::vector<std::string> names;
    for (const char* path : {"C:\\S\\A.TXT", "C:\\S\\B.TXT", "C:\\S\\BIG.DAT", "C:\\T\\C.TXT",
                             "C:\\T\\D.TXT", "C:\\T\\E.TXT", "C:\\T\\SOLO.TXT"})
      if (dos().exists(path)) names.push_back(path);
    return names;
  }
};

TEST_F(ApplyOnTwoDirectories, DeletesTheMarkedCopiesAndNothingElse) {
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\C.TXT");
  markCopy("C:\\T\\D.TXT");
  EXPECT_EQ(apply(), everyLineCarriedOut) << console_.all();
  EXPECT_EQ(remaining(), (std::vector<std::string>{"C:\\S\\A.TXT", "C:\\S\\BIG.DAT", "C:\\T\\E.TXT",
                                                   "C:\\T\\SOLO.TXT"}));
  EXPECT_EQ(dos().deleted.size(), 3u);
  EXPECT_EQ(dos().filesCreated(), 1) << "the run's report, and nothing since";
  EXPECT_EQ(dos().openNow(), 0);
  EXPECT_TRUE(outSays("delete C:\\S\\B.TXT (line 3), 5 bytes, a copy of C:\\S\\A.TXT"));
  EXPECT_TRUE(outSays("3 files to delete, 3010 bytes to free; 0 delete lines skipped."));
  EXPECT_TRUE(outSays("Deleted C:\\T\\C.TXT"));
  EXPECT_TRUE(outSays("Done: 3 files deleted, 3010 bytes freed; all 3 delete lines carried out."));
  EXPECT_TRUE(console_.questions.empty());
}

TEST_F(ApplyOnTwoDirectories, AHeaderTurnedIntoADeleteLineKeepsTheCopyItsBlockLists) {
  markHeader("C:\\S\\BIG.DAT");
  EXPECT_EQ(apply(), everyLineCarriedOut) << console_.all();
  EXPECT_FALSE(dos().exists("C:\\S\\BIG.DAT"));
  EXPECT_TRUE(dos().exists("C:\\T\\C.TXT"));
  EXPECT_TRUE(outSays("a copy of C:\\T\\C.TXT"));
}

TEST_F(ApplyOnTwoDirectories, EachDeletionThatCannotBeCheckedIsSkippedWithItsReason) {
  using Change = std::function<void(Apply&, testing::FakeDos&)>;
  struct Case {
    std::string what;
    std::vector<std::string> copies, headers;  // marked
    Change change;                             // after the report
    std::string reason;
  };
  auto none = [](Apply&, testing::FakeDos&) {};
  const std::vector<Case> cases = {
      {"the copy is gone",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) { dos.remove("C:\\S\\B.TXT"); },
       "C:\\S\\B.TXT (line 3): it is no longer there"},
      {"the kept file is gone",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) { dos.remove("C:\\S\\A.TXT"); },
       "the file it is kept against, C:\\S\\A.TXT, is no longer there"},
      {"the copy changed",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) { dos.file("C:\\S\\B.TXT")->contents = "alphb"; },
       "it is no longer a copy of C:\\S\\A.TXT: their contents differ now"},
      {"the kept file grew",
       {"C:\\T\\C.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) {
         dos.file("C:\\S\\BIG.DAT")->contents += std::string(200, '\0');
       },
       "their lengths are now 128 bytes or more apart"},
      {"a hard link to the kept file",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) {
         dos.remove("C:\\S\\B.TXT");
         dos.addLink("C:\\S\\B.TXT", "C:\\S\\A.TXT");
       },
       "it is the same file as C:\\S\\A.TXT, the file it is kept against"},
      {"the kept file is marked too",
       {"C:\\T\\C.TXT"},
       {"C:\\S\\BIG.DAT"},
       none,
       "the file it is kept against, C:\\S\\BIG.DAT, is marked for deletion too"},
      {"a file without copies",
       {},
       {"C:\\T\\SOLO.TXT"},
       none,
       "the report lists no copy of it to keep"},
      // B.TXT's block says it was processed before: A.TXT's block lists it as a copy.
      {"a copy's own header, its block listing nothing",
       {},
       {"C:\\S\\B.TXT"},
       none,
       "C:\\S\\B.TXT (line 6): its block lists no copy of it to keep; line 3 lists it as a copy "
       "of C:\\S\\A.TXT: put DEL there in place of its marker to delete it as that copy"},
      // A.TXT's header edited to name B.TXT: the delete line itself is not the line to mark.
      {"a copy whose block's header was edited to name the copy",
       {"C:\\S\\B.TXT"},
       {},
       [this](Apply&, testing::FakeDos&) {
         for (std::string& line : lines_)
           if (line.starts_with("REM Source file - ") &&
               trimmedRight(line.substr(18)) == "C:\\S\\A.TXT")
             line.replace(18, 10, "C:\\S\\B.TXT");
       },
       "C:\\S\\B.TXT (line 3): the report lists no copy of it to keep"},

      // Told in the plan, so that a dry run does not promise it.
      {"a read-only copy",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) { dos.file("C:\\S\\B.TXT")->readOnly = true; },
       "skip   C:\\S\\B.TXT (line 3): it cannot be deleted: it is read-only"},
      {"a directory in the copy's place",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) {
         dos.remove("C:\\S\\B.TXT");
         dos.addDir("C:\\S\\B.TXT");
       },
       "C:\\S\\B.TXT (line 3): it is no regular file, or it cannot be reached"},
      {"an unreadable copy",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) {
         dos.file("C:\\S\\B.TXT")->readError = FatalError::DeviceIoError;
       },
       "(line 3): it cannot be compared with C:\\S\\A.TXT now: Device I/O error: C:\\S\\B.TXT"},
      {"an unreadable kept file",
       {"C:\\S\\B.TXT"},
       {},
       [](Apply&, testing::FakeDos& dos) {
         dos.file("C:\\S\\A.TXT")->readError = FatalError::DeviceIoError;
       },
       "it cannot be compared with C:\\S\\A.TXT now: Device I/O error: C:\\S\\A.TXT"},
  };
  for (const Case& c : cases) {
    Apply& test = *this;
    // Each case from the report as the run wrote it.
    std::vector<std::string> written = lines_;
    std::vector<std::string> before = remaining();
    std::vector<std::string> deletedBefore = dos().deleted;
    for (const auto& path : c.copies) markCopy(path);
    for (const auto& path : c.headers) markHeader(path);
    // Every case leaves the files as they were: a case that deletes would show in remaining().
    testing::FakeDos::File savedA = *dos().file("C:\\S\\A.TXT");
    testing::FakeDos::File savedB = *dos().file("C:\\S\\B.TXT");
    testing::FakeDos::File savedBig = *dos().file("C:\\S\\BIG.DAT");
    c.change(test, dos());
    EXPECT_EQ(apply(), someLinesNotCarriedOut) << c.what << "\n" << console_.all();
    EXPECT_TRUE(outSays(c.reason)) << c.what << "\n" << console_.all();
    EXPECT_EQ(dos().deleted, deletedBefore) << c.what;
    EXPECT_EQ(dos().openNow(), 0) << c.what;
    dos().addFile("C:\\S\\A.TXT") = savedA;
    dos().addFile("C:\\S\\B.TXT") = savedB;
    dos().addFile("C:\\S\\BIG.DAT") = savedBig;
    EXPECT_EQ(remaining(), before) << c.what;
    lines_ = written;
    console_ = RecordingConsole();
  }
}

TEST_F(ApplyOnTwoDirectories, OnATerminalItAsksOnceAndActsOnlyOnYes) {
  markCopy("C:\\S\\B.TXT");
  console_.terminal = true;
  console_.answers = {"n"};
  EXPECT_EQ(apply({}), someLinesNotCarriedOut);
  EXPECT_EQ(console_.questions, std::vector<std::string>{"Delete 1 file? [y/N] "});
  EXPECT_TRUE(outSays("Nothing was deleted."));
  EXPECT_TRUE(dos().exists("C:\\S\\B.TXT"));

  console_ = RecordingConsole();
  console_.terminal = true;  // no answer at all: the end of the input
  EXPECT_EQ(apply({}), someLinesNotCarriedOut);
  EXPECT_TRUE(dos().exists("C:\\S\\B.TXT"));

  console_ = RecordingConsole();
  console_.terminal = true;
  console_.answers = {std::string(RecordingConsole::ctrlC)};
  EXPECT_EQ(apply({}), interruptedAtQuestion);
  EXPECT_TRUE(outSays("Nothing was deleted."));
  EXPECT_TRUE(dos().exists("C:\\S\\B.TXT"));

  console_ = RecordingConsole();
  console_.terminal = true;
  console_.answers = {" Yes "};
  EXPECT_EQ(apply({}), everyLineCarriedOut) << console_.all();
  EXPECT_EQ(console_.questions.size(), 1u);
  EXPECT_FALSE(dos().exists("C:\\S\\B.TXT"));
}

TEST_F(ApplyOnTwoDirectories, WithoutATerminalOnlyYesActsAndADryRunNeverDoes) {
  markCopy("C:\\S\\B.TXT");
  EXPECT_EQ(apply({}), someLinesNotCarriedOut);
  EXPECT_TRUE(errSays("Give --yes to delete these files"));
  EXPECT_TRUE(console_.questions.empty());
  EXPECT_TRUE(dos().exists("C:\\S\\B.TXT"));

  for (bool terminal : {false, true}) {
    console_ = RecordingConsole();
    console_.terminal = terminal;
    EXPECT_EQ(apply({"--dry-run"}), everyLineCarriedOut);
    EXPECT_TRUE(outSays("delete C:\\S\\B.TXT (line 3)"));
    EXPECT_TRUE(outSays("Dry run: nothing was deleted."));
    EXPECT_TRUE(console_.questions.empty());
    EXPECT_TRUE(dos().deleted.empty());
  }

  markHeader("C:\\T\\SOLO.TXT");  // cannot be carried out
  console_ = RecordingConsole();
  EXPECT_EQ(apply({"--dry-run"}), someLinesNotCarriedOut);
  EXPECT_TRUE(dos().deleted.empty());
}

// Standard output that takes no more lines (a full disk, or none at all): a plan not shown is
// not carried out, no file is deleted once its deletion can no longer be told, and the end
// says what was done, on standard error, with exit code 1.
TEST_F(ApplyOnTwoDirectories, OutputThatIsLostStopsTheDeletionsAndIsNoSuccess) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::size_t linesTaken;  // the plan is 5 lines, each deletion 1, the summary 1
    std::size_t deleted;
    const char* says;
  };
  const std::vector<Case> cases = {
      {"no line",
       {"--yes"},
       0,
       0,
       "standard output: Disk full: the plan could not be shown, and nothing was deleted"},
      {"half the plan", {"--yes"}, 3, 0, "the plan could not be shown, and nothing was deleted"},
      {"the plan only",
       {"--yes"},
       5,
       1,
       "standard output: Disk full: stopped after 1 file deleted, the last C:\\S\\B.TXT; the "
       "rest of the plan was not carried out"},
      {"all but the summary",
       {"--yes"},
       8,
       3,
       "standard output: Disk full: 3 files deleted, the last C:\\T\\D.TXT"},
      {"a dry run's end", {"--dry-run"}, 5, 0, "standard output: Disk full"},
  };
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\C.TXT");
  markCopy("C:\\T\\D.TXT");
  const std::vector<std::pair<std::string, std::string>> copies = {
      {"C:\\S\\B.TXT", "alpha"},
      {"C:\\T\\C.TXT", std::string(3000, 'x')},
      {"C:\\T\\D.TXT", "other"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [path, contents] : copies)
      if (!dos().exists(path)) dos().addFile(path, contents);
    dos().deleted.clear();
    console_ = RecordingConsole();
    console_.fullAfter = c.linesTaken;
    EXPECT_EQ(apply(c.options), someLinesNotCarriedOut) << console_.all();
    EXPECT_EQ(dos().deleted.size(), c.deleted) << console_.all();
    EXPECT_TRUE(errSays(c.says)) << console_.all();
    EXPECT_EQ(console_.err.size(), 1u) << console_.all();
  }
}

// A pipe closed by its reader: the program is to end by SIGPIPE, quietly while nothing has
// been deleted, and saying on standard error what was once something has.
TEST_F(ApplyOnTwoDirectories, AReaderThatGoesAwayIsToldWhatWasDeleted) {
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\C.TXT");
  console_.pipeClosed = true;
  console_.fullAfter = 0;
  EXPECT_EQ(apply({"--yes"}), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(console_.readerGone());
  EXPECT_TRUE(console_.err.empty()) << console_.all();
  EXPECT_TRUE(dos().deleted.empty());

  console_ = RecordingConsole();
  console_.pipeClosed = true;
  console_.fullAfter = 4;  // the plan, and not the line of the first deletion
  EXPECT_EQ(apply({"--yes"}), someLinesNotCarriedOut) << console_.all();
  EXPECT_EQ(dos().deleted, std::vector<std::string>{"C:\\S\\B.TXT"});
  EXPECT_TRUE(
      errSays("standard output: its reader has gone: stopped after 1 file deleted, the "
              "last C:\\S\\B.TXT"))
      << console_.all();
}

TEST_F(ApplyOnTwoDirectories, AChangeWhileTheQuestionWaitsIsFoundBeforeTheDeletion) {
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\D.TXT");
  console_.terminal = true;
  console_.answers = {"y"};
  console_.onAsk = [this] { dos().file("C:\\S\\A.TXT")->contents = "alphz"; };
  EXPECT_EQ(apply({}), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(outSays("Skipped C:\\S\\B.TXT: it is no longer a copy of C:\\S\\A.TXT"));
  EXPECT_TRUE(dos().exists("C:\\S\\B.TXT"));
  EXPECT_FALSE(dos().exists("C:\\T\\D.TXT"));
  EXPECT_TRUE(outSays("Done: 1 file deleted, 5 bytes freed; 1 of 2 delete lines not carried out."));
}

// A file renamed while the question waits is not deleted under the name it has taken: the
// delete line names another.
TEST_F(ApplyOnTwoDirectories, AFileRenamedWhileTheQuestionWaitsIsNotDeletedUnderItsNewName) {
  markCopy("C:\\S\\B.TXT");
  console_.terminal = true;
  console_.answers = {"y"};
  console_.onAsk = [this] {
    testing::FakeDos::File moved = *dos().file("C:\\S\\B.TXT");
    dos().remove("C:\\S\\B.TXT");
    dos().addFile("C:\\S\\KEEPME.TXT") = moved;
  };
  EXPECT_EQ(apply({}), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(outSays("Skipped C:\\S\\B.TXT: it is no longer the file the plan found"))
      << console_.all();
  EXPECT_TRUE(dos().exists("C:\\S\\KEEPME.TXT"));
  EXPECT_TRUE(dos().deleted.empty());
}

TEST_F(ApplyOnTwoDirectories, ADeletionRefusedAfterThePlanSaysWhy) {
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\D.TXT");
  console_.terminal = true;
  console_.answers = {"y"};
  console_.onAsk = [this] { dos().file("C:\\S\\B.TXT")->readOnly = true; };
  EXPECT_EQ(apply({}), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(outSays("delete C:\\S\\B.TXT (line 3)")) << console_.all();
  EXPECT_TRUE(outSays("Skipped C:\\S\\B.TXT: it could not be deleted: it is read-only"))
      << console_.all();
  EXPECT_TRUE(dos().exists("C:\\S\\B.TXT"));
  EXPECT_FALSE(dos().exists("C:\\T\\D.TXT"));
}

// Another apply at the same time, of a report that keeps the copies the other way round
// (one of T and S where this one is of S and T): while it holds either file of a deletion,
// neither is deleted here; and what it deleted before it let them go is found here once this
// apply holds them, before anything is deleted. Without the holds both applies deleted their
// copy, and neither file of the pair was left.
TEST_F(ApplyOnTwoDirectories, AnotherApplyDeletingAtTheSameTimeNeverLeavesAPairWithoutACopy) {
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\C.TXT");
  using platform::HoldStatus;
  struct Case {
    std::string what;
    std::string heldElsewhere;  // by the other apply
    std::string reason;         // of the skip of T\C.TXT
  };
  const std::vector<Case> cases = {
      {"the file to delete held", "C:\\T\\C.TXT",
       "Skipped C:\\T\\C.TXT: it is held by another program now (another dupsnoop --apply "
       "deleting it or keeping it as a copy), so it is left as it is"},
      {"the file it is kept against held", "C:\\S\\BIG.DAT",
       "Skipped C:\\T\\C.TXT: the file it is kept against, C:\\S\\BIG.DAT, is held by "
       "another program now"},
  };
  for (const Case& c : cases) {
    console_ = RecordingConsole();
    dos().onHold = [&c](std::string_view path) {
      return path == c.heldElsewhere ? HoldStatus::HeldElsewhere : HoldStatus::Held;
    };
    EXPECT_EQ(apply(), someLinesNotCarriedOut) << c.what << "\n" << console_.all();
    EXPECT_TRUE(outSays(c.reason)) << c.what << "\n" << console_.all();
    EXPECT_TRUE(dos().exists("C:\\T\\C.TXT")) << c.what;
    EXPECT_TRUE(dos().exists("C:\\S\\BIG.DAT")) << c.what;
    EXPECT_FALSE(dos().exists("C:\\S\\B.TXT")) << c.what << ": a pair no other apply holds";
    dos().addFile("C:\\S\\B.TXT", "alpha");
  }
  // The other apply deleted S\BIG.DAT, kept against T\C.TXT, just before this one held them.
  console_ = RecordingConsole();
  dos().onHold = [this](std::string_view path) {
    if (path == "C:\\T\\C.TXT" && dos().exists("C:\\S\\BIG.DAT")) dos().remove("C:\\S\\BIG.DAT");
    return HoldStatus::Held;
  };
  EXPECT_EQ(apply(), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(
      outSays("Skipped C:\\T\\C.TXT: the file it is kept against, C:\\S\\BIG.DAT, is no "
              "longer the file the plan found"))
      << console_.all();
  EXPECT_TRUE(dos().exists("C:\\T\\C.TXT"));
}

// A directory this user may not read: its names cannot be found, which is not told as the
// files being gone.
TEST_F(ApplyOnTwoDirectories, ADirectoryThatCannotBeReadIsNotToldAsTheFilesGone) {
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\C.TXT");
  dos().sealDirectory("C:\\S");
  EXPECT_EQ(apply({"--dry-run"}), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(
      outSays("C:\\S\\B.TXT (line 3): it cannot be found: its directory cannot be searched now"))
      << console_.all();
  EXPECT_TRUE(
      outSays("C:\\T\\C.TXT (line 12): the file it is kept against, C:\\S\\BIG.DAT, "
              "cannot be found: its directory cannot be searched now"))
      << console_.all();
}

// A report applied from another directory than the run's: its relative paths lead nowhere,
// and the plan says why rather than that every file has gone.
TEST_F(Apply, ADirectoryThatIsNotThereIsToldAsSuch) {
  dos().addFile("C:\\S\\A.TXT", "alpha");
  dos().addFile("C:\\S\\B.TXT", "alpha");
  runProgram("S S C:\\OUT.BAT");
  markCopy("S\\B.TXT");
  dos().remove("C:\\S\\A.TXT");
  dos().remove("C:\\S\\B.TXT");
  dos().remove("C:\\S");
  EXPECT_EQ(apply({"--dry-run"}), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(
      outSays("skip   S\\B.TXT (line 3): its directory S\\ is not there (relative paths "
              "are taken from the current directory: apply the report from the directory "
              "the run was made in)"))
      << console_.all();
}

// One of the report's directories gone, the other there: the report is applied where it was
// made, and the directory itself has gone.
TEST_F(Apply, ADirectoryGoneBesideOneThatIsThereGetsNoHintAboutTheWorkingDirectory) {
  dos().addFile("C:\\S\\A.TXT", "alpha");
  dos().addFile("C:\\T\\B.TXT", "alpha");
  runProgram("S T C:\\OUT.BAT");
  markCopy("T\\B.TXT");
  dos().remove("C:\\T\\B.TXT");
  dos().remove("C:\\T");
  EXPECT_EQ(apply({"--dry-run"}), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(outSays("skip   T\\B.TXT (line 3): its directory T\\ is not there"))
      << console_.all();
  EXPECT_FALSE(outSays("relative paths")) << console_.all();
}

TEST_F(ApplyOnTwoDirectories, ARefusedReportDeletesNothingAndSaysWhere) {
  markCopy("C:\\S\\B.TXT");
  lines_.insert(lines_.begin() + 4, "COPY C:\\S\\A.TXT C:\\S\\Z.TXT");
  EXPECT_EQ(apply(), reportRefused);
  EXPECT_TRUE(
      errSays("C:\\OUT.BAT is refused and nothing is deleted: line 5: it is a command "
              "other than DEL or ERASE (COPY)"))
      << console_.all();
  EXPECT_TRUE(console_.out.empty());
  EXPECT_TRUE(dos().deleted.empty());
}

TEST_F(ApplyOnTwoDirectories, WrongCommandLinesAndMissingReports) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{},
                                             {"--yes"},
                                             {reportPath, "--yes", "--dry-run"},
                                             {reportPath, "EXTRA"},
                                             {reportPath, "--force"}}) {
    console_ = RecordingConsole();
    EXPECT_EQ(applyReport(dos(), console_, arguments), reportRefused);
    EXPECT_TRUE(errSays("usage: dupsnoop --apply REPORT [--dry-run | --yes]"));
  }
  console_ = RecordingConsole();
  EXPECT_EQ(applyReport(dos(), console_, {"C:\\NONE.BAT", "--yes"}), reportRefused);
  EXPECT_TRUE(errSays("cannot read the report C:\\NONE.BAT: File not found"));
  EXPECT_FALSE(errSays("code page 437"));
  // A name given with characters that code page 437 lacks, each of them now a "?".
  console_ = RecordingConsole();
  EXPECT_EQ(applyReport(dos(), console_, {"C:\\??.BAT", "--yes"}), reportRefused);
  EXPECT_TRUE(
      errSays("cannot read the report C:\\??.BAT: File not found (a character of its name has "
              "no code page 437 form and stands as ?: give the file's 8.3 alias"))
      << console_.all();
  console_ = RecordingConsole();
  EXPECT_EQ(applyReport(dos(), console_, {"C:\\S", "--yes"}), reportRefused);
  EXPECT_TRUE(errSays("cannot read the report C:\\S: it is a directory, not a report"))
      << console_.all();
  EXPECT_TRUE(dos().deleted.empty());
}

TEST_F(ApplyOnTwoDirectories, AReportWithoutDeleteLinesDoesNothing) {
  EXPECT_EQ(apply(), everyLineCarriedOut);
  EXPECT_TRUE(outSays("C:\\OUT.BAT holds no delete lines: nothing to do."));
  EXPECT_TRUE(dos().deleted.empty());
}

TEST_F(Apply, TwoNamesOfOneFileBothMarkedAreBothDeletedAndItsBytesCountedOnce) {
  dos().addFile("C:\\S\\A.TXT", "alpha");
  dos().addFile("C:\\S\\B.TXT", "alpha");
  dos().addLink("C:\\T\\C.TXT", "C:\\S\\B.TXT");
  runProgram();
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\T\\C.TXT");
  EXPECT_EQ(apply(), everyLineCarriedOut) << console_.all();
  EXPECT_TRUE(outSays("2 files to delete, 5 bytes to free;")) << console_.all();
  EXPECT_TRUE(outSays("Done: 2 files deleted, 5 bytes freed;")) << console_.all();
  EXPECT_FALSE(dos().exists("C:\\S\\B.TXT"));
  EXPECT_FALSE(dos().exists("C:\\T\\C.TXT"));
  EXPECT_TRUE(dos().exists("C:\\S\\A.TXT"));
}

// A name of a file with other names frees nothing: those keep its bytes.
TEST_F(Apply, ANameOfAFileWithOtherNamesIsDeletedAndItsBytesAreNotCountedFree) {
  struct Case {
    const char* name;
    std::uint64_t linksElsewhere;
    bool alsoUnderT;  // a second name of B.TXT in the run, unmarked
    const char* told;
  };
  const Case cases[] = {
      {"a link outside the run", 1, false, "under another name of it (a hard link)"},
      {"two links outside the run", 2, false, "under 2 other names of it (hard links)"},
      {"an unmarked link in the run", 0, true, "under another name of it (a hard link)"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case in directories of its own.
    const std::string s = "C:\\S" + std::to_string(n), t = "C:\\T" + std::to_string(n++);
    console_ = RecordingConsole();
    dos().addFile(s + "\\A.TXT", "alpha");
    dos().addFile(s + "\\B.TXT", "alpha").linksElsewhere = c.linksElsewhere;
    dos().addFile(t + "\\Z.TXT", "other");
    if (c.alsoUnderT) dos().addLink(t + "\\C.TXT", s + "\\B.TXT");
    runProgram(s + " " + t + " C:\\OUT.BAT");
    markCopy(s + "\\B.TXT");
    EXPECT_EQ(apply(), everyLineCarriedOut) << console_.all();
    EXPECT_TRUE(outSays("a copy of " + s + "\\A.TXT; its bytes stay on the disk " + c.told))
        << console_.all();
    EXPECT_TRUE(outSays("1 file to delete, 0 bytes to free;")) << console_.all();
    EXPECT_TRUE(outSays("Done: 1 file deleted, 0 bytes freed;")) << console_.all();
    EXPECT_FALSE(dos().exists(s + "\\B.TXT"));
    EXPECT_TRUE(dos().exists(s + "\\A.TXT"));
  }
}

// Three copies in one directory: A.TXT is listed with B.TXT and C.TXT as its copies.
class ApplyOnAGroup : public Apply {
 protected:
  void SetUp() override {
    for (const char* name : {"A.TXT", "B.TXT", "C.TXT"})
      dos().addFile(std::string("C:\\S\\") + name, "same");
    runProgram("C:\\S C:\\S C:\\OUT.BAT");
  }
};

TEST_F(ApplyOnAGroup, EveryGroupKeepsAFileWhateverIsMarked) {
  // Everything marked: the copies under A's header (in both sections), and A itself.
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\S\\C.TXT");
  markHeader("C:\\S\\A.TXT");
  EXPECT_EQ(apply(), someLinesNotCarriedOut) << console_.all();
  EXPECT_TRUE(dos().deleted.empty());
  EXPECT_TRUE(outSays("0 files to delete"));
}

TEST_F(ApplyOnAGroup, CopiesListedOnSeveralLinesAreDeletedOnce) {
  markCopy("C:\\S\\B.TXT");
  markCopy("C:\\S\\C.TXT");
  EXPECT_EQ(apply(), everyLineCarriedOut) << console_.all();
  EXPECT_EQ(dos().deleted, (std::vector<std::string>{"C:\\S\\B.TXT", "C:\\S\\C.TXT"}));
  EXPECT_TRUE(dos().exists("C:\\S\\A.TXT"));
}

// Names like the aliases of long host names, as the fake holds them.
class ApplyOnTwins : public Apply {
 protected:
  void SetUp() override {
    for (const char* name : {"AVERYL~1.TXT", "AVERYL~2.TXT", "AVERYL~3.TXT"})
      dos().addFile(std::string("C:\\S\\") + name, "twin");
    runProgram("C:\\S C:\\S C:\\OUT.BAT");
  }
};

TEST_F(ApplyOnTwins, AnAliasWhoseTwinsChangedIsSkipped) {
  markCopy("C:\\S\\AVERYL~3.TXT");
  dos().addFile("C:\\S\\AVERYL~4.TXT", "twin");
  EXPECT_EQ(apply(), someLinesNotCarriedOut);
  EXPECT_TRUE(outSays("skip   C:\\S\\AVERYL~3.TXT (line"));
  EXPECT_TRUE(
      outSays("its alias may lead to another file now: the names like it in its "
              "directory have changed since the report"))
      << console_.all();
  EXPECT_TRUE(dos().deleted.empty());
}

TEST_F(ApplyOnTwins, ADeletionThatShiftsTheAliasesOfItsTwinsStillDeletesThePlannedFiles) {
  markCopy("C:\\S\\AVERYL~2.TXT");
  markCopy("C:\\S\\AVERYL~3.TXT");
  // Services that do not hold the names they gave: once ~2 is gone, the file that was ~3 is
  // called ~2. The plan's files are still the ones deleted, found by their identity.
  dos().onStat = [this](std::string_view) {
    if (dos().deleted.size() != 1 || !dos().exists("C:\\S\\AVERYL~3.TXT")) return;
    testing::FakeDos::File moved = *dos().file("C:\\S\\AVERYL~3.TXT");
    dos().remove("C:\\S\\AVERYL~3.TXT");
    dos().addFile("C:\\S\\AVERYL~2.TXT") = moved;
  };
  EXPECT_EQ(apply(), everyLineCarriedOut) << console_.all();
  EXPECT_TRUE(dos().exists("C:\\S\\AVERYL~1.TXT"));
  EXPECT_FALSE(dos().exists("C:\\S\\AVERYL~2.TXT"));
  EXPECT_FALSE(dos().exists("C:\\S\\AVERYL~3.TXT"));
  EXPECT_EQ(dos().deleted,
            (std::vector<std::string>{"C:\\S\\AVERYL~2.TXT", "C:\\S\\AVERYL~2.TXT"}));
}

}  // namespace
}  // namespace dupsnoop::apply
