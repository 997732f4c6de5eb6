// The report file of a real run: real directories, the built program, its report on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/text_lines.h"

namespace dupsnoop::e2e {
namespace {

namespace fs = std::filesystem;
using testing::splitCrlf;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The file of dir whose name is `name` but for the case of its letters, or an empty path.
fs::path findIgnoringCase(const fs::path& dir, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error))
    if (lower(entry.path().filename().string()) == lower(name)) return entry.path();
  return {};
}

// The host file that a path of the report names: the name field's trailing spaces dropped,
// a relative path taken from the run's directory, each component found regardless of case.
fs::path hostFile(const fs::path& cwd, std::string dosPath) {
  while (!dosPath.empty() && dosPath.back() == ' ') dosPath.pop_back();
  for (char& c : dosPath)
    if (c == '\\') c = '/';
  fs::path at = dosPath.starts_with('/') ? fs::path("/") : cwd;
  std::size_t start = 0;
  while (start <= dosPath.size()) {
    std::size_t end = dosPath.find('/', start);
    if (end == std::string::npos) end = dosPath.size();
    std::string part = dosPath.substr(start, end - start);
    if (!part.empty() && part != ".") {
      at = findIgnoringCase(at, part);
      if (at.empty()) return {};
    }
    start = end + 1;
  }
  return at;
}

TEST(ReportEndToEnd, DuplicatesWithinAndAcrossTheDirectoriesReplaceAnOlderReport) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", "alpha");
  dir.write("S/BIG.DAT", std::string(3000, 'x'));
  dir.write("T/C.TXT", std::string(3000, 'x'));
  dir.write("T/D.TXT", "other");
  dir.write("T/E.TXT", "other");
  dir.write("T/SOLO.TXT", "single");
  dir.write("OUT.BAT", "older report " + std::string(20000, '#'));

  Outcome run = runPiped({"S", "T", "OUT.BAT"}, "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  fs::path reportFile = findIgnoringCase(dir.path(), "OUT.BAT");
  ASSERT_FALSE(reportFile.empty());
  std::string report = readFile(reportFile);
  EXPECT_EQ(report.find('#'), std::string::npos) << "the older report was not replaced";
  ASSERT_TRUE(report.ends_with("\r\n"));
  EXPECT_EQ(report.find('\x1A'), std::string::npos);

  // Every line but the blank ones and the path lines is a remark of a batch file; a path line
  // is its marker in a fixed column and one path.
  std::vector<std::string> lines = splitCrlf(report);
  std::map<std::string, std::string> pathsByMarker;  // path -> marker
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (line.starts_with(std::string(17, ' '))) {
      ASSERT_GE(line.size(), 25u) << line;
      std::string marker = line.substr(17, 3);
      EXPECT_TRUE(marker == "***" || marker == "???" || marker == "\\\\\\") << line;
      EXPECT_EQ(line.substr(20, 5), "     ") << line;
      EXPECT_NE(line[25], ' ') << line;
      pathsByMarker[line.substr(25)] = marker;
      continue;
    }
    EXPECT_TRUE(line.starts_with("REM ")) << line;
  }

  // One path per duplicate, the later copy of each of the three groups, naming a real file.
  std::map<std::string, std::string> byFile;  // its path below the run's directory -> marker
  for (const auto& [path, marker] : pathsByMarker) {
    EXPECT_EQ(path.size() - path.rfind('\\') - 1, 12u) << "name field of 12: '" << path << "'";
    fs::path file = hostFile(dir.path(), path);
    ASSERT_FALSE(file.empty()) << "no file for '" << path << "'";
    byFile[lower(fs::relative(file, dir.path()).generic_string())] = marker;
  }
  EXPECT_EQ(byFile, (std::map<std::string, std::string>{
                        {"s/b.txt", "???"}, {"t/c.txt", "***"}, {"t/e.txt", "\\\\\\"}}));

  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[lines.size() - 4], "");
  EXPECT_EQ(lines[lines.size() - 3], "REM The number of bytes in duplicate files  3010 ");
  EXPECT_EQ(lines[lines.size() - 2], "REM The number of bytes of wasted diskspace 8192 ");
  EXPECT_TRUE(lines.back().starts_with("REM END OF FILE ")) << lines.back();
  EXPECT_NE(report.find("\r\nREM DUPSNOOP - Duplicate File Finder\r\n"), std::string::npos);
}

TEST(ReportEndToEnd, WithoutAReportNoFileIsWritten) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", "alpha");
  Outcome run = runPiped({"S"}, "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"S"});
}

TEST(ReportEndToEnd, AReadOnlyReportFileEndsTheRunAndStaysAsItWas) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", "alpha");
  std::string old = dir.write("RO.BAT", "keep me");
  fs::permissions(old, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Outcome run = runPiped({"S", "S", "RO.BAT"}, "", dir.path());
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.out.find("Permission denied: RO.BAT"), std::string::npos) << run.out;
  EXPECT_EQ(readFile(old), "keep me");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"RO.BAT", "S"})) << "nothing left behind";
}

// A report path that leads to a file the run compared, by its own name, in another case or
// through a symbolic link or a hard link, ends the run with that file as it was and nothing
// else left behind; an earlier report among the compared files is replaced as ever.
TEST(ReportEndToEnd, AComparedFileIsNeverReplacedByTheReport) {
  struct Case {
    const char* what;
    std::string reportPath;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a source file", "S/photo.jpg", "dupsnoop: Path/File access error: S\\PHOTO.JPG\n"},
      {"a target file in another case", "t/COPY.JPG",
       "dupsnoop: Path/File access error: T\\COPY.JPG\n"},
      {"a symbolic link to a source file", "LINK.BAT",
       "dupsnoop: Path/File access error: LINK.BAT\n"},
      {"a hard link to a target file", "HARD.BAT", "dupsnoop: Path/File access error: HARD.BAT\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string photo = dir.write("S/photo.jpg", "a day at the beach");
    const std::string copy = dir.write("T/copy.jpg", "a day at the beach");
    fs::create_symlink("S/photo.jpg", dir.path() + "/LINK.BAT");
    fs::create_hard_link(copy, dir.path() + "/HARD.BAT");
    Outcome run = runPiped({"S", "T", c.reportPath}, "", dir.path());
    EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.out;
    EXPECT_EQ(run.err, c.message) << c.what;
    EXPECT_EQ(readFile(photo), "a day at the beach") << c.what;
    EXPECT_EQ(readFile(copy), "a day at the beach") << c.what;
    EXPECT_TRUE(fs::is_symlink(dir.path() + "/LINK.BAT")) << c.what;
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      names.push_back(entry.path().lexically_relative(dir.path()).string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"HARD.BAT", "LINK.BAT", "S", "S/photo.jpg", "T",
                                               "T/copy.jpg"}))
        << c.what << ": nothing left behind";
  }
  TempDir dir;
  dir.write("S/photo.jpg", "a day at the beach");
  ASSERT_EQ(runPiped({"S", "S", "S/DUPS.BAT"}, "", dir.path()).exitCode, 0);
  dir.write("S/other.jpg", "a day at the beach");
  Outcome again = runPiped({"S", "S", "S/DUPS.BAT"}, "", dir.path());
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(readFile(dir.path() + "/S/DUPS.BAT").find("OTHER.JPG"), std::string::npos)
      << "an earlier report among the compared files is replaced";
}

}  // namespace
}  // namespace dupsnoop::e2e
