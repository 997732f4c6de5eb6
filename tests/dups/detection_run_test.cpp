// The duplicate detection seen from a whole run of the program on the in-memory fakes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/scenario.h"

namespace dupsnoop::dups {
namespace {

using testing::Scenario;

// Keeps the printed order, so comparing the result also checks which pair was found first.
std::vector<std::string> linesStartingWith(const Scenario& run, std::string_view lead) {
  std::vector<std::string> result;
  for (const auto& line : run.transcript)
    if (line.starts_with(lead)) result.push_back(line);
  return result;
}

// BIG.DAT and C.TXT pair across the directories and are printed before B.TXT and A.TXT, which pair
// within the first one. D.TXT has the size of A.TXT but other contents, so it adds nothing.
TEST(DetectionRun, PairsWithinAndAcrossTheDirectoriesAndTheTotals) {
  Scenario run;
  run.dos.addFile("C:\\S\\A.TXT", "alpha");
  run.dos.addFile("C:\\S\\B.TXT", "alpha");
  run.dos.addFile("C:\\S\\BIG.DAT", std::string(3000, 'x'));
  run.dos.addFile("C:\\T\\C.TXT", std::string(3000, 'x'));
  run.dos.addFile("C:\\T\\D.TXT", "other");
  run.machine.tail = "c:\\s c:\\t";
  run.run();
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(
      linesStartingWith(run, " FILE = "),
      (std::vector<std::string>{" FILE = C:\\S\\BIG.DAT     ", " FILE = C:\\S\\B.TXT       "}));
  EXPECT_EQ(
      linesStartingWith(run, " DUP  = "),
      (std::vector<std::string>{" DUP  = C:\\T\\C.TXT       ", " DUP  = C:\\S\\A.TXT       "}));
  // Each pair counts one copy: 3000 + 5 bytes, which in clusters of 2048 bytes waste 4096 + 2048 =
  // 6144.
  EXPECT_EQ(run.row(13), " The number of bytes in duplicate files  3005");
  EXPECT_EQ(run.row(14), " The number of bytes of wasted diskspace 6144");
  EXPECT_EQ(run.row(15), " No report was requested by the USER");
  EXPECT_EQ(run.dos.filesCreated(), 0);
  EXPECT_EQ(run.dos.openNow(), 0);
}

// The contents are equal throughout, so a run that got as far as comparing would open files and
// print pairs.
TEST(DetectionRun, SourceOf3641FilesEndsBeforeAnythingIsCompared) {
  Scenario run;
  for (int i = 0; i < 3641; ++i) run.dos.addFile("C:\\S\\F" + std::to_string(i), "same");
  run.dos.addFile("C:\\T\\X", "same");
  run.machine.tail = "C:\\S C:\\T";
  run.run();
  ASSERT_TRUE(run.aborted.has_value());
  EXPECT_EQ(run.aborted->error, FatalError::SubscriptOutOfRange);
  EXPECT_EQ(run.dos.binaryOpens, 0);
  EXPECT_TRUE(linesStartingWith(run, " FILE = ").empty());
  EXPECT_EQ(linesStartingWith(run, "Subscript out of range").size(), 1u);
}

// One file fewer than the count that aborts, so the two tests together pin the limit.
TEST(DetectionRun, SourceOf3640FilesIsListed) {
  Scenario run;
  for (int i = 0; i < 3640; ++i) {
    // Listed sizes 200 bytes apart: no pair is a candidate.
    run.dos.addFile("C:\\S\\F" + std::to_string(i)).reportedSize = FileSize{200} * i;
  }
  run.machine.tail = "C:\\S";
  run.run();
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(run.aborted.has_value());
}

// The sizes 5 and 500 are too far apart to pair within the directory, so a printed pair could only
// be a file met again under the other spelling.
TEST(DetectionRun, OneDirectoryInTwoSpellingsShowsNoFileAsItsOwnDuplicate) {
  Scenario run;
  run.dos.addFile("C:\\D\\ONE", "first");
  run.dos.addFile("C:\\D\\TWO", std::string(500, 't'));
  run.machine.tail = "C:\\D \\D";
  run.run();
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_TRUE(linesStartingWith(run, " FILE = ").empty());
  EXPECT_EQ(run.row(13), " The number of bytes in duplicate files  0");
  EXPECT_EQ(run.row(14), " The number of bytes of wasted diskspace 0");
}

}  // namespace
}  // namespace dupsnoop::dups
