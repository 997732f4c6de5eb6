// Duplicate detection end to end: the real program on real temporary directories, its
// screen read through a pipe. Files that must come out in a fixed order have different
// sizes, since the order of equal sizes follows the host's directory order.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/text_lines.h"

namespace dupsnoop::e2e {
namespace {

// The transcript's lines without their trailing spaces.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result = testing::splitLines(text, "\n");
  for (std::string& line : result) line.erase(line.find_last_not_of(' ') + 1);
  return result;
}

std::vector<std::string> linesStartingWith(const Outcome& run, std::string_view lead) {
  std::vector<std::string> result;
  for (const auto& line : lines(run.out))
    if (line.starts_with(lead)) result.push_back(line);
  return result;
}

std::string lastComponent(const std::string& path) {
  return path.substr(path.find_last_of("\\/") + 1);
}

TEST(DetectionEndToEnd, PairsWithinAndAcrossTwoDirectoriesInTheOrderFound) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", std::string("alpha\0", 6));
  dir.write("S/BIG.DAT", std::string(3000, 'x'));
  dir.write("T/C.TXT", std::string(3000, 'x'));
  dir.write("T/D.TXT", "other");
  Outcome run = runPiped({"S", "T"}, "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(linesStartingWith(run, " ... Snooping in"),
            (std::vector<std::string>{" ... Snooping in S\\", " ... Snooping in T\\",
                                      " ... Snooping in S\\"}));
  // Pass A finds BIG.DAT in the target; pass C finds the two text files, the shorter first.
  std::vector<std::string> pairs;
  for (const auto& line : lines(run.out))
    if (line.starts_with(" FILE = ") || line.starts_with(" DUP  = ")) pairs.push_back(line);
  EXPECT_EQ(pairs, (std::vector<std::string>{" FILE = S\\BIG.DAT", " DUP  = T\\C.TXT",
                                             " FILE = S\\A.TXT", " DUP  = S\\B.TXT"}));
  EXPECT_EQ(linesStartingWith(run, " The number of bytes"),
            (std::vector<std::string>{" The number of bytes in duplicate files  3006",
                                      " The number of bytes of wasted diskspace 6144"}));
  EXPECT_EQ(linesStartingWith(run, " No report").size(), 1u);
}

TEST(DetectionEndToEnd, DirectoryWithoutFilesEndsTheRun) {
  struct Case {
    bool emptySource;
    const char* noFiles;
  };
  for (const Case& c :
       std::vector<Case>{{true, "Path  'S\\'  in  'S\\*.*'  has NO files to process"},
                         {false, "Path  'T\\'  in  'T\\*.*'  has NO files to process"}}) {
    TempDir dir;
    dir.mkdir("S/SUB");
    dir.mkdir("T/SUB");
    dir.write(c.emptySource ? "T/SUB/INNER.TXT" : "S/ONE.TXT", "x");
    dir.write(c.emptySource ? "T/ONE.TXT" : "S/SUB/INNER.TXT", "x");
    Outcome run = runPiped({"S", "T"}, "", dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> out = lines(run.out);
    auto at = std::find(out.begin(), out.end(), c.noFiles);
    ASSERT_NE(at, out.end()) << run.out;
    ASSERT_NE(at + 1, out.end());
    EXPECT_EQ(*(at + 1), "PROGRAM TERMINATED");
    EXPECT_EQ(linesStartingWith(run, " Reading file names in ").size(), c.emptySource ? 1u : 2u);
    EXPECT_TRUE(linesStartingWith(run, " ... Snooping in").empty());
  }
}

TEST(DetectionEndToEnd, DirectoryOf3641FilesEndsBeforeAnythingIsCompared) {
  TempDir dir;
  for (int i = 0; i < 3641; ++i) dir.write("S/F" + std::to_string(i), "same");
  Outcome run = runPiped({"S"}, "", dir.path());
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("Subscript out of range"), std::string::npos) << run.out;
  EXPECT_TRUE(linesStartingWith(run, " ... Snooping in").empty());
  EXPECT_TRUE(linesStartingWith(run, " FILE = ").empty());
}

// A socket bound at path, closed again: the name stays behind as a socket.
bool makeSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  bool bound = bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Beside the files, everything else a directory may hold: a FIFO (which no open may wait
// for), a socket, links to devices that never end or never hold still, links that lead
// nowhere or round in a loop, and links to the kernel's own files, which say they are empty
// and are not. None is listed, compared or waited for; the files pair as ever.
TEST(DetectionEndToEnd, EntriesThatAreNoRegularFilesAreLeftOutAndNeverWaitedFor) {
  namespace fs = std::filesystem;
  TempDir dir;
  dir.write("S/EMPTY.TXT", "");
  dir.write("S/SAME.TXT", "the same");
  dir.write("T/EMPTY2.TXT", "");
  dir.write("T/SAME2.TXT", std::string("the same\0\0", 10));
  ASSERT_EQ(mkfifo((dir.path() + "/S/FIFO").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/T/FIFO").c_str(), 0644), 0);
  ASSERT_TRUE(makeSocket(dir.path() + "/S/SOCKET"));
  fs::create_symlink("/dev/zero", dir.path() + "/S/ZERO");
  fs::create_symlink("/dev/urandom", dir.path() + "/T/RANDOM");
  fs::create_symlink("/dev/null", dir.path() + "/T/NULL");
  fs::create_symlink("NOWHERE", dir.path() + "/S/BROKEN");
  fs::create_symlink("LOOP2", dir.path() + "/T/LOOP1");
  fs::create_symlink("LOOP1", dir.path() + "/T/LOOP2");
  struct stat version {};
  const bool kernels = stat("/proc/version", &version) == 0 && S_ISREG(version.st_mode);
  if (kernels) {
    fs::create_symlink("/proc/version", dir.path() + "/S/VERSION");
    fs::create_symlink("/proc/self/status", dir.path() + "/T/STATUS");
  }
  Outcome run = runPiped({"S", "T", "R.BAT", ">"}, "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> pairs;
  for (const auto& line : lines(run.out))
    if (line.starts_with(" FILE = ") || line.starts_with(" DUP  = ")) pairs.push_back(line);
  EXPECT_EQ(pairs, (std::vector<std::string>{" FILE = S\\EMPTY.TXT", " DUP  = T\\EMPTY2.TXT",
                                             " FILE = T\\SAME2.TXT", " DUP  = S\\SAME.TXT"}));
  EXPECT_EQ(linesStartingWith(run, " The number of bytes in"),
            (std::vector<std::string>{" The number of bytes in duplicate files  10"}));
  EXPECT_TRUE(fs::is_fifo(dir.path() + "/S/FIFO"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() + "/R.BAT"));
}

TEST(DetectionEndToEnd, OneDirectoryInTwoSpellingsShowsNoFileAsItsOwnDuplicate) {
  TempDir dir;
  dir.write("D/X.TXT", "twin");
  dir.write("D/Y.TXT", std::string("twin\0", 5));
  dir.write("D/Z.TXT", std::string(500, 'z'));
  Outcome run = runPiped({"D", "./D"}, "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> files = linesStartingWith(run, " FILE = ");
  std::vector<std::string> dups = linesStartingWith(run, " DUP  = ");
  ASSERT_EQ(files.size(), dups.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_NE(lastComponent(files[i]), lastComponent(dups[i])) << files[i] << " / " << dups[i];
  }
  // The directory is searched once within itself: the twins make one pair, not one in each
  // direction across the two spellings (which would list both files as deletable copies).
  EXPECT_EQ(files, (std::vector<std::string>{" FILE = D\\X.TXT"}));
  EXPECT_EQ(dups, (std::vector<std::string>{" DUP  = D\\Y.TXT"}));
  EXPECT_EQ(linesStartingWith(run, " The number of bytes in"),
            (std::vector<std::string>{" The number of bytes in duplicate files  5"}));
}

}  // namespace
}  // namespace dupsnoop::e2e
