/*
 * Checks the text that writeReport produces, with links set by hand so that no file has to be
 * compared first. A link of 0 marks an entry that copies nothing, n a copy of source n, and -n a
 * copy of target n, counted from 1. ReportRun holds the fakes and everything the report is made
 * from: a test changes its fields, calls write() and then reads the file back with report(). An
 * empty result of write() means that the report was finished; otherwise it holds the failure that
 * was caught.
 */
#include "output/report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"
#include "fakes/text_lines.h"

namespace dupsnoop::output {
namespace {

using testing::FakeDos;
using testing::FakeMachine;
using testing::RunAborted;
using testing::ScriptedInput;
using testing::splitCrlf;

// A list of (name, link) in list order; each name is filled up with spaces to 12 characters.
dosfs::FileList makeList(const std::vector<std::pair<std::string, int>>& entries) {
  // The list is made at its full length first and then filled in place. Its entries count from 1,
  // so entries[0] becomes entry 1, which is the number that links use.
  dosfs::FileList list(static_cast<std::int16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    dosfs::FileEntry& e = list.entry(static_cast<int>(i) + 1);
    std::string name = entries[i].first;
    // Exactly 12 characters are copied, so the resize must come first: "W" becomes W and 11
    // spaces, and a longer name would be cut.
    name.resize(12, ' ');
    std::copy(name.begin(), name.end(), e.name.begin());
    e.size = 100;
    e.link = static_cast<std::int16_t>(entries[i].second);
  }
  return list;
}

std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

const std::string separator = "REM " + std::string(75, '=');
const std::string noDuplicates = "REM    No Duplicates found for this file";
const std::string previously = "REM    Duplicate  - previously processed";

// A report written against the in-memory DOS, with what a run leaves behind.
struct ReportRun {
  FakeDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  // Built from the four members above. Members are initialised in the order of their declaration,
  // so this one has to stay below them.
  platform::Platform platform{screen, keyboard, dos, machine};

  // The report puts the file name straight after the directory, so both texts carry their closing
  // backslash.
  std::string sourceDir = "C:\\SRC\\";
  std::string targetDir = "C:\\DST\\";
  // By default there is one entry on each side, neither a copy of anything, which gives one block
  // for each.
  dosfs::FileList sourceList = makeList({{"A.TXT", 0}});
  dosfs::FileList targetList = makeList({{"B.TXT", 0}});
  dups::Totals totals;
  std::string title = "THE TITLE";
  std::string reportPath = "C:\\OUT.BAT";

  ReportRun() {
    dos.addDir("C:\\SRC");
    dos.addDir("C:\\DST");
  }

  // Writes the report; the failure that ended the run, if one did.
  std::optional<RunAborted> write() {
    try {
      writeReport(platform, ReportInput{sourceDir, targetDir, sourceList, targetList, totals, title,
                                        reportPath});
    } catch (const RunAborted& aborted) {
      return aborted;
    }
    return std::nullopt;
  }
  std::string report() {
    FakeDos::File* f = dos.file(reportPath);
    // A missing file gives a text that no report can equal, so it is not mistaken for an empty
    // one.
    return f ? f->contents : std::string("<no file>");
  }
};

TEST(WriteReport, EveryKindOfBlockInOneReport) {
  ReportRun run;
  // Source 2 marked target 2 as its copy before it was found to copy source 1 itself; source 4
  // copies source 2 through a target; target 4 copies target 3.
  run.sourceList = makeList({{"A.TXT", 0}, {"BB.DAT", 1}, {"C.BIN", 0}, {"LONGNAME.TXT", 2}});
  // An entry's block lists its copies first: BB.DAT, though itself a copy of A.TXT, lists Y.TXT
  // and LONGNAME.TXT and gets no remark. Only a block without copies gets one, chosen by the
  // entry's own link: LONGNAME.TXT with link 2 reads as processed before, C.BIN with link 0 as
  // having no duplicates.
  run.targetList = makeList({{"X.TXT", 1}, {"Y.TXT", 2}, {"Z.TXT", 0}, {"W", -3}});
  // The five linked entries of 100 bytes would make 500; the report must show the 400 it was
  // given, as it adds up nothing itself.
  run.totals = {400, 8192};
  ASSERT_FALSE(run.write());
  EXPECT_EQ(run.report(), crlfLines({
                              separator,
                              "REM Source file - C:\\SRC\\A.TXT       ",
                              "                 ***     C:\\DST\\X.TXT       ",
                              "                 ???     C:\\SRC\\BB.DAT      ",
                              "",
                              separator,
                              "REM Source file - C:\\SRC\\BB.DAT      ",
                              "                 ***     C:\\DST\\Y.TXT       ",
                              "                 ???     C:\\SRC\\LONGNAME.TXT",
                              "",
                              separator,
                              "REM Source file - C:\\SRC\\C.BIN       ",
                              "",
                              noDuplicates,
                              "",
                              separator,
                              "REM Source file - C:\\SRC\\LONGNAME.TXT",
                              "",
                              previously,
                              "",
                              separator,
                              "REM Target file - C:\\DST\\X.TXT       ",
                              "",
                              previously,
                              "",
                              separator,
                              "REM Target file - C:\\DST\\Y.TXT       ",
                              "",
                              previously,
                              "",
                              separator,
                              "REM Target file - C:\\DST\\Z.TXT       ",
                              "                 \\\\\\     C:\\DST\\W           ",
                              "",
                              separator,
                              "REM Target file - C:\\DST\\W           ",
                              "",
                              previously,
                              "",
                              separator,
                              "REM THE TITLE",
                              "",
                              "REM The number of bytes in duplicate files  400 ",
                              "REM The number of bytes of wasted diskspace 8192 ",
                              "REM END OF FILE C:\\OUT.BAT",
                          }));
}

TEST(WriteReport, TargetMatchesComeBeforeSourceMatchesEachInListOrder) {
  ReportRun run;
  run.sourceList = makeList({{"P", 0}, {"Q", 1}, {"R", 1}});
  run.targetList = makeList({{"T1", 1}, {"T2", 0}, {"T3", 1}});
  ASSERT_FALSE(run.write());
  std::vector<std::string> lines = splitCrlf(run.report());
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7),
            (std::vector<std::string>{"                 ***     C:\\DST\\T1          ",
                                      "                 ***     C:\\DST\\T3          ",
                                      "                 ???     C:\\SRC\\Q           ",
                                      "                 ???     C:\\SRC\\R           ", ""}));
}

TEST(WriteReport, EachDuplicateStandsInTheBlockOfTheEntryItLinksToOnly) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> sources, targets;
    std::string pathLine;
    std::string header;  // of the one block that lists it
  };
  // S3 and T3 share the number 3 and differ only in the sign of the link. The last case has a
  // single source, so a -3 taken for source 3 would find no block to stand in.
  const std::vector<Case> cases = {
      {"source link 3",
       {{"S1", 0}, {"S2", 0}, {"S3", 0}, {"S4", 3}},
       {{"T1", 0}},
       "                 ???     C:\\SRC\\S4          ",
       "REM Source file - C:\\SRC\\S3          "},
      {"target link 3",
       {{"S1", 0}, {"S2", 0}, {"S3", 0}},
       {{"T1", 0}, {"T2", 3}},
       "                 ***     C:\\DST\\T2          ",
       "REM Source file - C:\\SRC\\S3          "},
      {"target link -3",
       {{"S1", 0}},
       {{"T1", 0}, {"T2", 0}, {"T3", 0}, {"T4", -3}},
       "                 \\\\\\     C:\\DST\\T4          ",
       "REM Target file - C:\\DST\\T3          "},
  };
  for (const Case& c : cases) {
    ReportRun run;
    run.sourceList = makeList(c.sources);
    run.targetList = makeList(c.targets);
    ASSERT_FALSE(run.write()) << c.what;
    std::vector<std::string> lines = splitCrlf(run.report());
    int found = 0;
    // Holds the latest header seen, which is that of the block the current line belongs to. It
    // starts empty, so a copy listed before the first header fails the comparison.
    std::string blockHeader;
    for (const std::string& line : lines) {
      if (line.starts_with("REM Source file - ") || line.starts_with("REM Target file - "))
        blockHeader = line;
      if (line == c.pathLine) {
        ++found;
        EXPECT_EQ(blockHeader, c.header) << c.what;
      }
    }
    // Zero must fail as well, and the check inside the loop does not run for a line that is never
    // found.
    EXPECT_EQ(found, 1) << c.what;
  }
}

TEST(WriteReport, TotalsAreNumberFields) {
  // A number stands with a sign column in front, blank or minus, and a space behind. The first
  // label ends in a space of its own and the second does not: -2048 gives "files -2048 " but
  // "diskspace-2048 ". The value 5000000123 does not fit in 32 bits.
  struct Case {
    FileSize value;
    std::string duplicateLine, wastedLine;
  };
  for (const Case& c : std::vector<Case>{
           {0, "REM The number of bytes in duplicate files  0 ",
            "REM The number of bytes of wasted diskspace 0 "},
           {5'000'000'123LL, "REM The number of bytes in duplicate files  5000000123 ",
            "REM The number of bytes of wasted diskspace 5000000123 "},
           {-2048, "REM The number of bytes in duplicate files -2048 ",
            "REM The number of bytes of wasted diskspace-2048 "},
       }) {
    ReportRun run;
    run.totals = {c.value, c.value};
    ASSERT_FALSE(run.write());
    std::vector<std::string> lines = splitCrlf(run.report());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], c.duplicateLine);
    EXPECT_EQ(lines[lines.size() - 2], c.wastedLine);
  }
}

TEST(WriteReport, LongPathLinesAreWrittenWhole) {
  ReportRun run;
  // This makes 3 + 60 + 1 = 64 characters, and the target below 3 + 70 + 1 = 74. With the 25
  // columns before the path and the 12 of the name, the target's path line is 111 long, well past
  // 80 columns, and must be neither cut nor wrapped.
  run.sourceDir = "C:\\" + std::string(60, 'S') + "\\";
  run.targetDir = "C:\\" + std::string(70, 'T') + "\\";
  run.sourceList = makeList({{"A", 0}});
  run.targetList = makeList({{"B", 1}});
  ASSERT_FALSE(run.write());
  std::vector<std::string> lines = splitCrlf(run.report());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "REM Source file - " + run.sourceDir + "A           ");
  EXPECT_EQ(lines[2], "                 ***     " + run.targetDir + "B           ");
  EXPECT_EQ(lines[2].size(), 25u + 74u + 12u);
}

TEST(WriteReport, EndsWithTheEndLineAndItsCrLf) {
  ReportRun run;
  ASSERT_FALSE(run.write());
  std::string text = run.report();
  const std::string tail = "\r\nREM END OF FILE C:\\OUT.BAT\r\n";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // 1Ah is the end-of-file mark that DOS text files may carry; the report has none.
  EXPECT_EQ(text.find('\x1A'), std::string::npos);
}

TEST(WriteReport, EveryLineButBlankAndPathLinesIsARemark) {
  ReportRun run;
  run.sourceList = makeList({{"A", 0}, {"B", 1}});
  run.targetList = makeList({{"C", 1}, {"D", 0}, {"E", -2}});
  ASSERT_FALSE(run.write());
  for (const std::string& line : splitCrlf(run.report())) {
    // Path lines are known by their 17 leading spaces. The rest has to begin with REM, which a
    // batch file passes over.
    if (line.empty() || line.starts_with(std::string(17, ' '))) continue;
    EXPECT_TRUE(line.starts_with("REM ")) << line;
  }
}

TEST(WriteReport, BothSectionsAreWrittenForOneDirectory) {
  ReportRun run;
  run.targetDir = run.sourceDir;
  run.sourceList = makeList({{"A", 0}, {"B", 1}});
  run.targetList = makeList({{"A", 0}, {"B", 0}});
  ASSERT_FALSE(run.write());
  std::vector<std::string> lines = splitCrlf(run.report());
  std::vector<std::string> headers;
  for (const std::string& line : lines)
    if (line.starts_with("REM Source") || line.starts_with("REM Target")) headers.push_back(line);
  EXPECT_EQ(headers, (std::vector<std::string>{
                         "REM Source file - C:\\SRC\\A           ",
                         "REM Source file - C:\\SRC\\B           ",
                         "REM Target file - C:\\SRC\\A           ",
                         "REM Target file - C:\\SRC\\B           ",
                     }));
}

TEST(WriteReport, ReplacesAnExistingFile) {
  ReportRun run;
  // Longer than the new report and made of a letter that the report does not use, so a single x
  // left behind its end would be found.
  run.dos.addFile(run.reportPath, std::string(5000, 'x'));
  ASSERT_FALSE(run.write());
  std::string text = run.report();
  EXPECT_TRUE(text.starts_with(separator + "\r\n")) << text.substr(0, 100);
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_EQ(run.dos.openNow(), 0);
}

// An empty path is no failure: write() returns none, and no call reaches the DOS log.
TEST(WriteReport, WithoutAReportPathNothingIsCreated) {
  ReportRun run;
  run.reportPath.clear();
  ASSERT_FALSE(run.write());
  EXPECT_TRUE(run.dos.log.empty());
  EXPECT_EQ(run.dos.filesCreated(), 0);
}

TEST(WriteReport, AFailureEndsTheRunAndLeavesTheEarlierFile) {
  struct Case {
    const char* what;
    std::function<void(ReportRun&)> arrange;
    FatalError error;
  };
  // The failure comes at the creation, at the start, midway and at the end, because the old file
  // must survive however far the writing got.
  const std::vector<Case> cases = {
      {"create refused",
       [](ReportRun& r) { r.dos.failCreate(r.reportPath, FatalError::PermissionDenied); },
       FatalError::PermissionDenied},
      {"first line fails",
       [](ReportRun& r) { r.dos.failWriteAfter(r.reportPath, 0, FatalError::DiskFull); },
       FatalError::DiskFull},
      {"disk full mid-way",
       [](ReportRun& r) { r.dos.failWriteAfter(r.reportPath, 5, FatalError::DiskFull); },
       FatalError::DiskFull},
      {"last line fails",
       [](ReportRun& r) { r.dos.failWriteAfter(r.reportPath, 13, FatalError::DeviceIoError); },
       FatalError::DeviceIoError},
  };
  for (const Case& c : cases) {
    ReportRun run;
    run.dos.addFile(run.reportPath, "old contents");
    c.arrange(run);
    std::optional<RunAborted> aborted = run.write();
    ASSERT_TRUE(aborted) << c.what;
    EXPECT_EQ(aborted->error, c.error) << c.what;
    EXPECT_EQ(aborted->path, run.reportPath) << c.what;
    EXPECT_EQ(run.report(), "old contents") << c.what;
    EXPECT_EQ(run.dos.openNow(), 0) << c.what;
    EXPECT_EQ(run.dos.filesCreated(), 0) << c.what;
  }
}

TEST(WriteReport, ADirectoryOfThatNameEndsTheRun) {
  ReportRun run;
  run.reportPath = "C:\\SRC";
  std::optional<RunAborted> aborted = run.write();
  ASSERT_TRUE(aborted);
  EXPECT_EQ(aborted->error, FatalError::PathFileAccessError);
  EXPECT_EQ(aborted->path, "C:\\SRC");
  EXPECT_NE(run.screen.rowText(1).find("Path/File access error"), std::string::npos)
      << run.screen.rowText(1);
}

}  // namespace
}  // namespace dupsnoop::output
