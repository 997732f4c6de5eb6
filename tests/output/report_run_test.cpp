// The banner and the report seen from a whole run of the program on the in-memory fakes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fakes/scenario.h"
#include "output/banner.h"

namespace dupsnoop::output {
namespace {

using testing::Scenario;

// Each line gets its own CR LF, the last one too, so an expected text built here matches only a
// report that ends with a line end. An empty list gives an empty text.
std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

const std::string separator = "REM " + std::string(75, '=');

// Screen rows count from 1 and the array from 0, so row r is held against lines[r - 1]. The
// expected text comes from buildBanner itself: the test proves where the banner stands after a
// whole run, not its wording.
TEST(ReportRun, BannerFillsRowsOneToEleven) {
  Scenario run;
  run.dos.addFile("C:\\S\\A.TXT", "alpha");
  run.machine.tail = "C:\\S";
  run.run();
  std::array<std::string, 9> notices;
  std::array<std::string, 11> lines;
  buildBanner(notices, lines);
  for (int r = 1; r <= 11; ++r)
    EXPECT_EQ(run.screen.row(r), lines[static_cast<std::size_t>(r - 1)]) << "row " << r;
}

// The expected bytes are those of B.TXT, C.TXT and E.TXT, the second copies: 5 + 3000 + 5 = 3010.
// The contents "alpha" and "other" have the same length, so a match by size alone would wrongly
// list D.TXT under A.TXT.
TEST(ReportRun, DuplicatesWithinAndAcrossTheDirectories) {
  Scenario run;
  run.dos.addFile("C:\\S\\A.TXT", "alpha");
  run.dos.addFile("C:\\S\\B.TXT", "alpha");
  run.dos.addFile("C:\\S\\BIG.DAT", std::string(3000, 'x'));
  run.dos.addFile("C:\\T\\C.TXT", std::string(3000, 'x'));
  run.dos.addFile("C:\\T\\D.TXT", "other");
  run.dos.addFile("C:\\T\\E.TXT", "other");
  run.dos.addFile("C:\\OUT.BAT", "an older report");
  run.machine.tail = "C:\\S C:\\T C:\\OUT.BAT";
  run.run();
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.row(15), "");
  EXPECT_EQ(run.dos.openNow(), 0);
  // Sorted by size: A.TXT, B.TXT, BIG.DAT in the source; D.TXT, E.TXT, C.TXT in the target.
  EXPECT_EQ(run.fileContents("C:\\OUT.BAT"),
            crlfLines({
                separator,
                "REM Source file - C:\\S\\A.TXT       ",
                "                 ???     C:\\S\\B.TXT       ",
                "",
                separator,
                "REM Source file - C:\\S\\B.TXT       ",
                "",
                "REM    Duplicate  - previously processed",
                "",
                separator,
                "REM Source file - C:\\S\\BIG.DAT     ",
                "                 ***     C:\\T\\C.TXT       ",
                "",
                separator,
                "REM Target file - C:\\T\\D.TXT       ",
                "                 \\\\\\     C:\\T\\E.TXT       ",
                "",
                separator,
                "REM Target file - C:\\T\\E.TXT       ",
                "",
                "REM    Duplicate  - previously processed",
                "",
                separator,
                "REM Target file - C:\\T\\C.TXT       ",
                "",
                "REM    Duplicate  - previously processed",
                "",
                separator,
                "REM DUPSNOOP - Duplicate File Finder",
                "",
                "REM The number of bytes in duplicate files  3010 ",
                "REM The number of bytes of wasted diskspace 8192 ",
                "REM END OF FILE C:\\OUT.BAT",
            }));
}

TEST(ReportRun, AReportThatCannotBeWrittenEndsThroughTheFatalPath) {
  Scenario run;
  run.dos.addFile("C:\\S\\A.TXT", "alpha");
  run.dos.addFile("C:\\S\\B.TXT", "alpha");
  run.dos.addFile("C:\\OUT.BAT", "kept");
  run.dos.failWriteAfter("C:\\OUT.BAT", 2, FatalError::DiskFull);
  run.machine.tail = "C:\\S C:\\S C:\\OUT.BAT";
  run.run();
  ASSERT_TRUE(run.aborted);
  EXPECT_FALSE(run.exitCode);
  EXPECT_EQ(run.aborted->error, FatalError::DiskFull);
  EXPECT_EQ(run.aborted->path, "C:\\OUT.BAT");
  // Some output had gone through before the disk filled, yet the file must still read as before: a
  // broken-off report may not take its place.
  EXPECT_EQ(run.fileContents("C:\\OUT.BAT"), "kept");
  bool shown = false;
  for (const std::string& line : run.transcript) shown |= line == "Disk full: C:\\OUT.BAT";
  EXPECT_TRUE(shown);
}

// A report path that leads to one of the files the run compared (by its name, or through a
// second name of it) ends the run with that file as it was, unless the file is an earlier
// report or empty: those, and files the run did not compare, are replaced as ever.
TEST(ReportRun, AComparedFileIsReplacedOnlyWhenItIsAnEarlierReportOrEmpty) {
  // Begins as a report does but stops after its first header, without the closing line. That gap
  // lets the checks below tell a fresh report from this old text.
  const std::string earlier = separator + "\r\nREM Source file - C:\\S\\A.TXT       \r\n";
  struct Case {
    const char* what;
    std::string reportPath;
    std::string link;  // when not empty: a second name, for reportPath, of this file
    std::optional<std::string> contents;  // what reportPath holds before the run, if anything
    bool replaced;
  };
  // The first five cases must be refused and the last five replaced. An empty string in contents
  // makes an empty file, while nullopt adds none, so the report path then names a file that is
  // already there or a new one.
  const std::vector<Case> cases = {
      {"a source file", "C:\\S\\A.TXT", "", std::nullopt, false},
      {"a target file", "C:\\T\\D.TXT", "", std::nullopt, false},
      {"a source file named in another case", "c:\\s\\b.txt", "", std::nullopt, false},
      {"a second name of a source file", "C:\\OUT.BAT", "C:\\S\\A.TXT", std::nullopt, false},
      {"a second name of a target file", "C:\\T\\LINK.TXT", "C:\\T\\D.TXT", std::nullopt, false},
      {"an earlier report among the sources", "C:\\S\\OLD.BAT", "", earlier, true},
      {"an earlier report with no line end left", "C:\\S\\OLD.BAT", "", separator, true},
      {"an empty file among the targets", "C:\\T\\EMPTY.BAT", "", "", true},
      {"a file beside the directories", "C:\\OUT.BAT", "", "kept apart", true},
      {"a new file among the sources", "C:\\S\\NEW.BAT", "", std::nullopt, true},
  };
  for (const Case& c : cases) {
    Scenario run;
    run.dos.addFile("C:\\S\\A.TXT", "alpha");
    run.dos.addFile("C:\\S\\B.TXT", "alpha");
    run.dos.addFile("C:\\T\\D.TXT", "other");
    // A link wins over contents: the second name shares the file it points to, so there is nothing
    // to fill.
    if (!c.link.empty()) {
      run.dos.addLink(c.reportPath, c.link);
    } else if (c.contents) {
      run.dos.addFile(c.reportPath, *c.contents);
    }
    // Must be read before the run. It is used only for the refused cases, where the path does name
    // a file.
    const std::string before = run.fileContents(c.reportPath);
    run.machine.tail = "C:\\S C:\\T " + c.reportPath;
    run.run();
    const std::string after = run.fileContents(c.reportPath);
    if (c.replaced) {
      EXPECT_EQ(run.exitCode, 0) << c.what;
      EXPECT_FALSE(run.aborted) << c.what;
      EXPECT_TRUE(after.starts_with(separator + "\r\n")) << c.what;
      // The check of the first line alone would pass on an untouched earlier report too; the
      // closing line shows that a new one was written to its end.
      EXPECT_NE(after.find("REM END OF FILE"), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(after, before) << c.what;
    EXPECT_FALSE(run.exitCode) << c.what;
    EXPECT_TRUE(run.aborted) << c.what;
    // The check above is not fatal, so that the remaining cases still run; without this line a
    // missing abort would be dereferenced below.
    if (!run.aborted) continue;
    EXPECT_EQ(run.aborted->error, FatalError::PathFileAccessError) << c.what;
    // Read by their own names as well, since in the link cases the report path is a different name
    // from that of the file that must survive.
    EXPECT_EQ(run.fileContents("C:\\S\\A.TXT"), "alpha") << c.what;
    EXPECT_EQ(run.fileContents("C:\\T\\D.TXT"), "other") << c.what;
    EXPECT_EQ(run.dos.filesCreated(), 0) << c.what;
    EXPECT_EQ(run.dos.openNow(), 0) << c.what;
    bool shown = false;
    for (const std::string& line : run.transcript)
      shown |= line.starts_with("Path/File access error: ");
    EXPECT_TRUE(shown) << c.what;
  }
}

}  // namespace
}  // namespace dupsnoop::output
