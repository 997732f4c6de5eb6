/*
 * Checks the program's run from start to exit, first in pieces and then whole. The early cases
 * call the monochrome test, the totals display and the no-files message directly on a fake machine
 * or a bare screen. The later ones set a command tail, directories or keyboard answers in a
 * Scenario, call run() and then read the screen, transcript, DOS log and outcome. A run ends
 * either with an exit code or with an abort that carries an error and a path, and the failure
 * cases check that the two are not mixed up.
 */
#include "run/driver.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "fakes/scenario.h"
#include "output/banner.h"

namespace dupsnoop::run {
namespace {

using testing::Scenario;

TEST(IsMonochrome, BitsFourAndFiveBothSet) {
  struct Case {
    std::uint8_t equipment;
    bool monochrome;
  };
  // Both bits of the mask 0x30 must be set, and the other bits do not matter: 0xF3 & 0x30 is 0x30,
  // while 0x20 and 0x10 have one bit each and 0xCF has neither.
  for (const Case& c : std::vector<Case>{{0x30, true},
                                         {0x31, true},
                                         {0xF3, true},
                                         {0x20, false},
                                         {0x21, false},
                                         {0x10, false},
                                         {0x00, false},
                                         {0xCF, false}}) {
    testing::FakeMachine machine;
    machine.equipment = c.equipment;
    EXPECT_EQ(isMonochrome(machine), c.monochrome) << int{c.equipment};
  }
}

// Fills the working rows as the passes leave them, with the pair viewport in force.
platform::Screen screenAfterThePasses() {
  platform::Screen screen;
  screen.setColours(14, 1);
  screen.clearScreen();
  for (int r = 12; r <= 25; ++r) {
    screen.moveToRow(r);
    screen.printText("left over");
  }
  // The narrowed viewport comes last, so that rows 12 to 14 and 23 to 25 hold text outside it. A
  // showTotals() that cleared without widening the viewport first would leave that text standing.
  screen.setViewport(15, 22);
  return screen;
}

TEST(ShowTotals, BothLabelsAreFortyCharactersAndTheNoReportNote) {
  platform::Screen screen = screenAfterThePasses();
  showTotals(screen, dups::Totals{0, 0}, "");
  EXPECT_EQ(screen.rowText(12), "");
  EXPECT_EQ(screen.rowText(13), " The number of bytes in duplicate files  0");
  EXPECT_EQ(screen.rowText(14), " The number of bytes of wasted diskspace 0");
  // substr() counts from 0, so this reads columns 41 to 43, right behind the 40-character label.
  // It uses row(), which keeps the trailing blank that rowText() drops.
  EXPECT_EQ(screen.row(13).substr(40, 3), " 0 ");
  EXPECT_EQ(screen.row(14).substr(40, 3), " 0 ");
  EXPECT_EQ(screen.rowText(15), " No report was requested by the USER");
  for (int r = 16; r <= 25; ++r) EXPECT_EQ(screen.rowText(r), "") << r;
  EXPECT_EQ(screen.viewportTop(), 12);
  EXPECT_EQ(screen.viewportBottom(), 25);
  EXPECT_EQ(screen.cell(25, 1), (platform::Cell{' ', 14, 1}));
}

TEST(ShowTotals, WithAReportRowFifteenStaysEmpty) {
  platform::Screen screen = screenAfterThePasses();
  // Both totals exceed 4294967295, so a 32-bit count anywhere on the way would show a wrong
  // number. The non-empty report name is what suppresses the note on row 15.
  showTotals(screen, dups::Totals{6000000000, 6000002048}, "R.TXT");
  EXPECT_EQ(screen.rowText(13), " The number of bytes in duplicate files  6000000000");
  EXPECT_EQ(screen.rowText(14), " The number of bytes of wasted diskspace 6000002048");
  EXPECT_EQ(screen.rowText(15), "");
}

TEST(ReportNoFiles, NamesTheDirectoryAndItsSearchPattern) {
  platform::Screen screen;
  screen.clearScreen();
  reportNoFiles(screen, "C:\\E\\");
  // The pattern is the directory with "*.*" appended, so the directory has to arrive with its
  // trailing backslash.
  EXPECT_EQ(screen.rowText(1), "Path  'C:\\E\\'  in  'C:\\E\\*.*'  has NO files to process");
  EXPECT_EQ(screen.rowText(2), "PROGRAM TERMINATED");
}

TEST(ReportNoFiles, LongDirectoryFollowsThePrintingRules) {
  platform::Screen screen;
  screen.clearScreen();
  std::string dir = "C:\\" + std::string(30, 'D') + "\\";  // 34 characters
  reportNoFiles(screen, dir);
  // 7 + 34 + 8 fit on the first row; the pattern (37) does not fit behind them.
  EXPECT_EQ(screen.rowText(1), "Path  '" + dir + "'  in  '");
  EXPECT_EQ(screen.rowText(2), dir + "*.*'  has NO files to process");
  EXPECT_EQ(screen.rowText(3), "PROGRAM TERMINATED");
}

// ---- whole runs ----

class Run : public ::testing::Test {
 protected:
  void SetUp() override {
    // The listing of C:\EMPTY succeeds and finds an entry, yet no file, which is the case the
    // no-files message is meant for.
    s.dos.addDir("C:\\EMPTY\\ONLYDIRS");  // holds no file, only a subdirectory
    s.dos.addDir("C:\\OTHER");
  }
  Scenario s;
};

TEST_F(Run, ColourDisplayIsYellowOnBlueEverywhere) {
  s.machine.tail = "c:\\empty";
  s.run();
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.screen.foreground(), 14);
  EXPECT_EQ(s.screen.background(), 1);
  // Rows 1 and 11 bound the banner, and rows 12 and 25 bound the working area; the first and last
  // columns show that the colour reaches both edges.
  for (int r : {1, 11, 12, 13, 25}) {
    EXPECT_EQ(s.screen.cell(r, 1).background, 1) << r;
    EXPECT_EQ(s.screen.cell(r, 80).background, 1) << r;
  }
  EXPECT_EQ(s.screen.cell(12, 2), (platform::Cell{'R', 14, 1}));
}

TEST_F(Run, MonochromeDisplayKeepsGreyOnBlack) {
  s.machine.equipment = testing::monochromeEquipment;
  s.machine.tail = "c:\\empty";
  s.run();
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.screen.foreground(), 7);
  EXPECT_EQ(s.screen.background(), 0);
  EXPECT_EQ(s.screen.cell(12, 2), (platform::Cell{'R', 7, 0}));
  EXPECT_EQ(s.screen.cell(25, 80), (platform::Cell{' ', 7, 0}));
}

TEST_F(Run, BannerFillsRowsOneToEleven) {
  std::array<std::string, 9> notices;
  std::array<std::string, 11> banner;
  output::buildBanner(notices, banner);
  s.machine.tail = "c:\\empty";
  s.run();
  // row() compares the full width, so the padding of the banner lines counts as well.
  for (int r = 1; r <= 11; ++r) EXPECT_EQ(s.screen.row(r), banner[r - 1]) << r;
  EXPECT_EQ(s.row(12), " Reading file names in C:\\EMPTY\\");
}

TEST_F(Run, SourceWithoutFilesEndsBeforeTheTargetIsRead) {
  s.machine.tail = "c:\\empty c:\\other";
  s.run();
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.row(12), " Reading file names in C:\\EMPTY\\");
  EXPECT_EQ(s.row(13), "Path  'C:\\EMPTY\\'  in  'C:\\EMPTY\\*.*'  has NO files to process");
  EXPECT_EQ(s.row(14), "PROGRAM TERMINATED");
  for (int r = 15; r <= 25; ++r) EXPECT_EQ(s.row(r), "") << r;
  // The target's search pattern must not appear in the DOS log. The directory may still have been
  // touched by the check that it exists.
  for (const std::string& line : s.dos.log) EXPECT_EQ(line.find("OTHER\\*.*"), std::string::npos);
  EXPECT_EQ(s.transcript.back(), "PROGRAM TERMINATED");
  EXPECT_EQ(s.dos.openNow(), 0);
}

// A directory whose listing fails is not one without files: the run ends with the failure's
// name and the directory, as every failure it cannot go on from.
TEST_F(Run, ADirectoryThatCannotBeListedEndsTheRunWithItsFailure) {
  struct Case {
    std::uint16_t code;
    FatalError error;
  };
  for (const Case& c : std::vector<Case>{{5, FatalError::PermissionDenied},
                                         {4, FatalError::TooManyFiles},
                                         {8, FatalError::OutOfMemory},
                                         {31, FatalError::DeviceIoError}}) {
    for (const char* failing : {"C:\\EMPTY", "C:\\OTHER"}) {
      // A fresh Scenario per combination keeps the outcome, transcript and injected failure of one
      // run out of the next. The fixture's own scenario is not used here.
      testing::Scenario run;
      // Both directories hold a file, so a "NO files" line could come only from a failed listing
      // being taken for an empty one.
      run.dos.addFile("C:\\EMPTY\\A.TXT", "a");
      run.dos.addFile("C:\\OTHER\\B.TXT", "a");
      run.dos.failSearch(failing, c.code);
      run.machine.tail = "c:\\empty c:\\other";
      run.run();
      ASSERT_TRUE(run.aborted.has_value()) << c.code << " " << failing;
      EXPECT_EQ(run.aborted->error, c.error);
      // The reported path is the normalised directory with its backslash, though the failure was
      // set up without it.
      EXPECT_EQ(run.aborted->path, std::string(failing) + "\\");
      EXPECT_FALSE(run.exitCode.has_value());
      EXPECT_EQ(run.dos.openNow(), 0);
      for (const std::string& line : run.transcript)
        EXPECT_EQ(line.find("NO files"), std::string::npos) << line;
    }
  }
}

TEST_F(Run, LongDirectoryStartsOnTheRowBelowTheReadingLead) {
  // With its backslash the directory has 64 characters and cannot follow the lead on row 12. On
  // row 14, 7 + 64 + 8 = 79 still fits; the 67-character pattern then needs row 15, and the
  // remaining 26 characters do not fit behind it (67 + 26 = 93), so they take row 16.
  std::string dir = "C:\\" + std::string(60, 'L');
  s.dos.addDir(dir + "\\SUB");
  s.machine.tail = dir;
  s.run();
  EXPECT_EQ(s.row(12), " Reading file names in");
  EXPECT_EQ(s.row(13), dir + "\\");
  EXPECT_EQ(s.row(14), "Path  '" + dir + "\\'  in  '");
  EXPECT_EQ(s.row(15), dir + "\\*.*");
  EXPECT_EQ(s.row(16), "'  has NO files to process");
  EXPECT_EQ(s.row(17), "PROGRAM TERMINATED");
}

TEST_F(Run, OperatorEndDuringThePromptsKeepsTheBanner) {
  // With no command tail the run asks for the source, and the empty answer ends it. This is a
  // normal end with exit code 0, not an abort.
  s.keyboard.answers = {""};
  s.run();
  EXPECT_EQ(s.exitCode, 0);
  EXPECT_EQ(s.row(16), "PROGRAM ENDED BY OPERATOR");
  EXPECT_EQ(s.transcript.back(), "PROGRAM ENDED BY OPERATOR");
  EXPECT_FALSE(s.aborted);
}

}  // namespace
}  // namespace dupsnoop::run
