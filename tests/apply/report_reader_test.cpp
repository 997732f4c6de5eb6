// Reading an edited report: which lines delete what, and which files are refused whole.
#include "apply/report_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "output/banner.h"

namespace dupsnoop::apply {
namespace {

// This line opens each block of the samples and also the closing section with the title, so the
// reader can't tell from it alone that another file's block follows.
const std::string separator = "REM " + std::string(75, '=');

// Built by the same code that makes the program's banner, so the samples follow the title when its
// wording changes. The tests put it into the report text and also hand it to readEditedReport as
// the title to expect.
std::string title() {
  std::array<std::string, 9> notices;
  std::array<std::string, 11> banner;
  output::buildBanner(notices, banner);
  return notices[0];
}

// Source S holds A.TXT and its copy B.TXT, and BIG.DAT, whose copy is T\C.TXT.
std::vector<std::string> sampleLines() {
  return {
      separator,                                   // 1
      "REM Source file - S\\A.TXT       ",         // 2
      "                 ???     S\\B.TXT       ",  // 3
      "",                                          // 4
      separator,                                   // 5
      "REM Source file - S\\B.TXT       ",         // 6
      "",                                          // 7
      "REM    Duplicate  - previously processed",  // 8
      "",                                          // 9
      separator,                                   // 10
      "REM Source file - S\\BIG.DAT     ",         // 11
      "                 ***     T\\C.TXT       ",  // 12
      "",                                          // 13
      separator,                                   // 14
      "REM Target file - T\\C.TXT       ",         // 15
      "",                                          // 16
      "REM    Duplicate  - previously processed",  // 17
      "",                                          // 18
      separator,                                   // 19
      "REM " + title(),                            // 20
      "",                                          // 21
      "REM The number of bytes in duplicate files  3006 ",
      "REM The number of bytes of wasted diskspace 4096 ",
      "REM END OF FILE OUT.BAT",  // 24
  };
}

// The line end follows the last line too, so the text never stops in the middle of a line.
std::string joined(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

std::variant<EditedReport, Refusal> readLines(const std::vector<std::string>& lines) {
  return readEditedReport(joined(lines), title());
}

// The marked lines of a report that reads: "line: path" each.
std::vector<std::string> marked(const EditedReport& report) {
  // Each entry shows the number, the path as the reader kept it and whether it stands in a
  // header's place, so one comparison checks all three: "3: S\B.TXT" for a copy line, "11:
  // S\BIG.DAT (header)" for a header turned into a delete line.
  std::vector<std::string> found;
  for (const Block& block : report.blocks)
    for (const PathLine& line : block.lines)
      if (line.marked)
        found.push_back(std::to_string(line.lineNumber) + ": " + line.path +
                        (line.header ? " (header)" : ""));
  return found;
}

TEST(ReportReader, AnUneditedReportHasItsBlocksAndNamesAndNothingMarked) {
  auto read = readLines(sampleLines());
  // The message after << is evaluated only when the check fails, and then the variant holds a
  // Refusal, so std::get<Refusal> does not throw here. The ASSERT also leaves the test before the
  // next line asks for an EditedReport that isn't there.
  ASSERT_TRUE(std::holds_alternative<EditedReport>(read)) << std::get<Refusal>(read).reason;
  const EditedReport& report = std::get<EditedReport>(read);
  ASSERT_EQ(report.blocks.size(), 4u);
  EXPECT_EQ(report.blocks[0].lines.size(), 2u);
  EXPECT_TRUE(report.blocks[0].lines[0].header);
  EXPECT_EQ(report.blocks[0].lines[0].path, "S\\A.TXT");
  EXPECT_EQ(report.blocks[0].lines[1].path, "S\\B.TXT");
  EXPECT_EQ(report.blocks[0].lines[1].lineNumber, 3);
  EXPECT_EQ(report.blocks[1].lines.size(), 1u);
  EXPECT_TRUE(marked(report).empty());
  // The names are grouped by directory, with its trailing backslash as part of the key. B.TXT and
  // C.TXT each stand on a copy line and in a header but are listed once.
  EXPECT_EQ(report.namesByDirectory.at("S\\"),
            (std::vector<std::string>{"A.TXT", "B.TXT", "BIG.DAT"}));
  EXPECT_EQ(report.namesByDirectory.at("T\\"), (std::vector<std::string>{"C.TXT"}));
}

TEST(ReportReader, DeleteLinesInTheWaysAUserWritesThem) {
  struct Case {
    int line;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {3, "                 DEL     S\\B.TXT       ", "3: S\\B.TXT"},
      {3, "DEL S\\B.TXT", "3: S\\B.TXT"},
      {3, "del s\\b.txt", "3: s\\b.txt"},
      {3, "ERASE S\\B.TXT       ", "3: S\\B.TXT"},
      {3, "erase\tS\\B.TXT", "3: S\\B.TXT"},
      {3, "DEL                 ???     S\\B.TXT       ", "3: S\\B.TXT"},
      {3, "DEL ??? S\\B.TXT", "3: S\\B.TXT"},
      {3, "@DEL S\\B.TXT", "3: S\\B.TXT"},
      {12, "  Del   ***   T\\C.TXT", "12: T\\C.TXT"},
      {12, "DEL T\\C.TXT", "12: T\\C.TXT"},
      // In the header's place: the block's own file.
      {11, "DEL S\\BIG.DAT     ", "11: S\\BIG.DAT (header)"},
      {15, "ERASE T\\C.TXT", "15: T\\C.TXT (header)"},
  };
  for (const Case& c : cases) {
    // A fresh sample for each case, so that every report read has exactly one edited line and the
    // expected list exactly one entry.
    std::vector<std::string> lines = sampleLines();
    lines[static_cast<std::size_t>(c.line - 1)] = c.text;
    auto read = readLines(lines);
    ASSERT_TRUE(std::holds_alternative<EditedReport>(read))
        << c.text << ": " << std::get<Refusal>(read).reason;
    EXPECT_EQ(marked(std::get<EditedReport>(read)), std::vector<std::string>{c.expected}) << c.text;
  }
}

// Every header of the source turned into a delete line: all the source's copies to go and the
// target's kept. No unedited line names the source's directory any more, and yet its blocks
// still stand where the source's do.
TEST(ReportReader, EveryHeaderOfOneDirectoryTurnedIntoADeleteLine) {
  std::vector<std::string> lines = sampleLines();
  lines[1] = "DEL S\\A.TXT       ";
  lines[5] = "DEL S\\B.TXT";
  lines[10] = "del S\\BIG.DAT";
  auto read = readLines(lines);
  ASSERT_TRUE(std::holds_alternative<EditedReport>(read)) << std::get<Refusal>(read).reason;
  EXPECT_EQ(marked(std::get<EditedReport>(read)),
            (std::vector<std::string>{"2: S\\A.TXT (header)", "6: S\\B.TXT (header)",
                                      "11: S\\BIG.DAT (header)"}));
  // The target's one header moved to another directory: it is no longer a path the report
  // listed (and the copy line that names its file is left without its block).
  lines = sampleLines();
  lines[14] = "DEL X\\C.TXT";
  read = readLines(lines);
  ASSERT_TRUE(std::holds_alternative<Refusal>(read));
  EXPECT_EQ(std::get<Refusal>(read).lineNumber, 15);
}

TEST(ReportReader, CommentsBlankLinesAndOtherLineEndsChangeNothing) {
  std::vector<std::string> lines = sampleLines();
  lines[2] = "DEL S\\B.TXT";
  // Put in after the delete line, these leave its number alone. The two lines put in at the top by
  // the next statement move it from 3 to 5, the number expected below: comments and blank lines
  // are skipped but still counted.
  lines.insert(lines.begin() + 3, {"REM keep the big one", "   ", "rem"});
  lines.insert(lines.begin(), {"REM edited by hand", ""});
  for (const std::string& end : {std::string("\r\n"), std::string("\n")}) {
    // The 1Ah at the end is the end-of-file character of DOS, which some editors append to a text.
    // It must not be read as one more line with an unknown command.
    auto read = readEditedReport(joined(lines, end) + "\x1A", title());
    ASSERT_TRUE(std::holds_alternative<EditedReport>(read)) << std::get<Refusal>(read).reason;
    EXPECT_EQ(marked(std::get<EditedReport>(read)), std::vector<std::string>{"5: S\\B.TXT"});
  }
}

// One directory given as source and target: its files' blocks twice, as source files and as
// target files. S holds A.TXT and its copy B.TXT.
std::vector<std::string> oneDirectoryLines() {
  return {
      separator,                                         // 1
      "REM Source file - S\\A.TXT       ",               // 2
      "                 ???     S\\B.TXT       ",        // 3
      "",                                                // 4
      separator,                                         // 5
      "REM Source file - S\\B.TXT       ",               // 6
      "",                                                // 7
      "REM    Duplicate  - previously processed",        // 8
      "",                                                // 9
      separator,                                         // 10
      "REM Target file - S\\A.TXT       ",               // 11
      "",                                                // 12
      "REM    No Duplicates found for this file",        // 13
      "",                                                // 14
      separator,                                         // 15
      "REM Target file - S\\B.TXT       ",               // 16
      "",                                                // 17
      "REM    No Duplicates found for this file",        // 18
      "",                                                // 19
      separator,                                         // 20
      "REM " + title(),                                  // 21
      "",                                                // 22
      "REM The number of bytes in duplicate files  5 ",  // 23
      "REM The number of bytes of wasted diskspace 2048 ",
      "REM END OF FILE OUT.BAT",  // 25
  };
}

// A header turned into a delete line names the file of that header: a path of the block's
// own directory, which the unedited lines around it tell, also where the report's blocks
// name one directory only. A path the user wrote in its place is refused, and the refusal says
// why, also of a path that the report lists on another line.
TEST(ReportReader, AHeaderTurnedIntoADeleteLineStaysInItsOwnDirectory) {
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    std::vector<std::pair<std::size_t, std::string>> edits;  // line number, text
    int refusedAt;                                           // 0: read
  };
  const std::vector<Case> cases = {
      {"the first header, its own path", oneDirectoryLines(), {{2, "DEL S\\A.TXT"}}, 0},
      {"the first header, another directory's file",
       oneDirectoryLines(),
       {{2, "DEL X\\VICTIM.TXT"}},
       2},
      {"the first header elsewhere, its copy line turned too",
       oneDirectoryLines(),
       {{2, "DEL X\\VICTIM.TXT"}, {3, "DEL S\\B.TXT"}},
       2},
      {"the last target header elsewhere", oneDirectoryLines(), {{16, "DEL X\\B.TXT"}}, 16},
      {"the last target header, its own path", oneDirectoryLines(), {{16, "DEL S\\B.TXT"}}, 0},
      {"a source header in the target's directory", sampleLines(), {{6, "DEL T\\B.TXT"}}, 6},
      {"every source header turned, one elsewhere",
       sampleLines(),
       {{2, "DEL S\\A.TXT"}, {6, "DEL X\\B.TXT"}, {11, "DEL S\\BIG.DAT"}},
       6},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.lines;
    // The line count stays the same, as edits replace lines and add none, so refusedAt can use the
    // numbers of the sample as they stand.
    for (const auto& [number, text] : c.edits) lines[number - 1] = text;
    auto read = readLines(lines);
    if (c.refusedAt == 0) {
      // A report that reads is enough here; which lines come out as marked is checked by the tests
      // above.
      EXPECT_TRUE(std::holds_alternative<EditedReport>(read))
          << c.what << ": " << std::get<Refusal>(read).reason;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Refusal>(read)) << c.what;
    // Safe to take only after the ASSERT above, since std::get throws when the variant holds the
    // other type.
    const Refusal& refusal = std::get<Refusal>(read);
    EXPECT_EQ(refusal.lineNumber, c.refusedAt) << c.what << ": " << refusal.reason;
    // The report may list the path elsewhere (T\B.TXT is a target's): not in this place.
    EXPECT_NE(refusal.reason.find("is not a path the report listed here: a delete line in the "
                                  "place of a header names that header's file"),
              std::string::npos)
        << c.what << ": " << refusal.reason;
  }
}

TEST(ReportReader, RefusesWholeFilesThatAreNoReportOrHoldOtherCommands) {
  using Edit = std::function<void(std::vector<std::string>&)>;
  // Takes the line number as counted from 1. The text is captured by value, because the returned
  // function runs later, in the loop over the cases, when the argument is gone.
  auto replace = [](int line, std::string text) -> Edit {
    return
        [=](std::vector<std::string>& lines) { lines[static_cast<std::size_t>(line - 1)] = text; };
  };
  // The new text gets the number "before" and every later line moves down by one, so a refusal of
  // the inserted line itself is expected at that same number.
  auto insert = [](int before, std::string text) -> Edit {
    return
        [=](std::vector<std::string>& lines) { lines.insert(lines.begin() + (before - 1), text); };
  };
  struct Case {
    std::string what;
    Edit edit;
    int line;
    std::string reason;  // a part of it
  };
  const std::vector<Case> cases = {
      {"plain text",
       [](auto& lines) {
         // The whole sample is replaced, so there is no separator at all and the file is refused
         // as no report before any line is looked at for commands.
         lines = {"hello", "world"};
       },
       0, "no separator line"},
      {"no end line", [](auto& lines) { lines.pop_back(); }, 23, "END OF FILE"},
      {"no title line", replace(20, "REM something else"), 19, "title line"},
      {"a copy", insert(4, "COPY S\\A.TXT S\\Z.TXT"), 4, "other than DEL or ERASE (COPY)"},
      {"echo off", insert(1, "@ECHO OFF"), 1, "other than DEL or ERASE (ECHO)"},
      {"a redirection", replace(3, "DEL S\\B.TXT > NUL"), 3, "redirection"},
      {"a pipe", replace(3, "DEL S\\B.TXT | MORE"), 3, "redirection or a pipe"},
      {"a redirected comment", insert(4, "REM > S\\A.TXT"), 4, "redirection"},
      {"an unlisted path", replace(3, "DEL S\\Z.TXT"), 3, "S\\Z.TXT is not a path the report"},
      {"a listed path edited", replace(3, "                 ???     S\\Z.TXT"), 3,
       "S\\Z.TXT is not a path the report listed"},
      {"the block of a listed copy removed",
       [](auto& lines) { lines.erase(lines.begin() + 4, lines.begin() + 9); }, 3,
       "S\\B.TXT is not a path the report listed"},
      {"a switch", replace(3, "DEL /Q S\\B.TXT"), 3, "not a path the report listed"},
      {"a header moved elsewhere", replace(11, "DEL X\\BIG.DAT"), 11, "not a path the report"},
      {"before the blocks", insert(1, "DEL S\\B.TXT"), 1, "before the blocks"},
      {"after the blocks", insert(21, "DEL S\\B.TXT"), 21, "after the blocks"},
      {"a listed line after the blocks", insert(22, "                 ???     S\\B.TXT"), 22,
       "after the blocks"},
      {"a bare path", replace(3, "S\\B.TXT"), 3, "neither a line of the report"},
      {"a lost header", [](auto& lines) { lines.erase(lines.begin() + 1); }, 2,
       "before its file's header line"},
      {"a lost separator", [](auto& lines) { lines.erase(lines.begin() + 4); }, 5,
       "second file header"},
      {"del without a path", replace(3, "DEL"), 3, "names no file"},
      {"a marker in the header's place", replace(11, "DEL *** S\\BIG.DAT"), 11,
       "before its file's header line"},
      {"a source header of another directory", replace(11, "REM Source file - X\\BIG.DAT"), 11,
       "source files name two directories, S\\ (line 2) and X\\ (line 11)"},
      {"saved as UTF-8 with its mark", [](auto& lines) { lines[0] = "\xEF\xBB\xBF" + lines[0]; }, 1,
       "byte order mark of UTF-8"},
  };
  // Each case must be refused for its own reason: both the line and a part of the text are
  // compared, since several edits break more than one rule and a refusal alone would not show
  // which check had caught them.
  for (const Case& c : cases) {
    std::vector<std::string> lines = sampleLines();
    c.edit(lines);
    auto read = readLines(lines);
    ASSERT_TRUE(std::holds_alternative<Refusal>(read)) << c.what;
    const Refusal& refusal = std::get<Refusal>(read);
    EXPECT_EQ(refusal.lineNumber, c.line) << c.what << ": " << refusal.reason;
    EXPECT_NE(refusal.reason.find(c.reason), std::string::npos) << c.what << ": " << refusal.reason;
  }
}

TEST(ReportReader, PathKeysAndParts) {
  // The key is what paths are compared by: capital letters and no trailing blanks, so a padded
  // path of the report and one typed by hand in small letters meet in the same key.
  EXPECT_EQ(pathKey("s\\b.txt     "), "S\\B.TXT");
  // The split comes after the last separator, here the backslash behind a path with slashes. The
  // directory keeps that separator, so directory and name joined give the path again; a path
  // without one has the directory "".
  EXPECT_EQ(directoryOf("/TMP/X/S\\AVERYL~1.TXT"), "/TMP/X/S\\");
  EXPECT_EQ(nameOf("/TMP/X/S\\AVERYL~1.TXT"), "AVERYL~1.TXT");
  EXPECT_EQ(directoryOf("A.TXT"), "");
  EXPECT_EQ(nameOf("A.TXT"), "A.TXT");
}

}  // namespace
}  // namespace dupsnoop::apply
