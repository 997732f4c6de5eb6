// DOS paths as the operator gives them, end to end on real directories: the forms DOS reads
// its own way, and report paths that name no file the report may take the place of.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fakes/text_lines.h"

namespace dupsnoop::e2e {
namespace {

namespace fs = std::filesystem;

const std::string reportError = "  !!!   ERROR in PATH\\FILENAME of report file  !!!";
const std::string sourceError = "   !!!   Source directory path not found   !!!";
const std::string operatorEnded = "PROGRAM ENDED BY OPERATOR";
const std::string readingLead = " Reading file names in ";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> lines(const std::string& out) { return testing::splitLines(out, "\n"); }

int countOf(const std::vector<std::string>& got, const std::string& line) {
  int n = 0;
  for (const std::string& l : got) n += l == line ? 1 : 0;
  return n;
}

bool anyStartsWith(const std::vector<std::string>& got, const std::string& text) {
  for (const std::string& l : got)
    if (l.starts_with(text)) return true;
  return false;
}

std::set<std::string> namesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A source directory S with a pair of duplicates and a file F1 beside them.
struct Corpus {
  TempDir dir;
  Corpus() {
    dir.write("S/A.TXT", "same contents");
    dir.write("S/B.TXT", "same contents");
    dir.write("S/F1", "a file, not a directory");
  }
};

// A report path that ends in a separator after a file names no file: it is refused where the
// report path is checked, before anything is listed, like any other path without a file. The
// command tail writes the host's "/" as "\".
TEST(DosPathsEndToEnd, AReportPathEndingInASeparatorIsRefusedAtTheCheck) {
  for (const std::string path : {"S\\F1\\", "S\\F1/", "S/F1\\"}) {
    Corpus c;
    Outcome run = runPiped({"S", "S", path + ">"}, "", c.dir.path());
    EXPECT_EQ(run.exitCode, 0) << path << run.out << run.err;
    std::vector<std::string> out = lines(run.out);
    EXPECT_EQ(countOf(out, reportError), 1) << path << run.out;
    EXPECT_EQ(countOf(out, "=> S\\F1\\"), 1) << path << run.out;
    EXPECT_FALSE(anyStartsWith(out, readingLead)) << path << run.out;
    EXPECT_EQ(readFile(c.dir.path() + "/S/F1"), "a file, not a directory");
    EXPECT_EQ(namesIn(c.dir.path()), std::set<std::string>{"S"});
  }
}

// Each answer that leads to no place for a report brings the error screen and a new prompt;
// "?" then goes on without a report.
TEST(DosPathsEndToEnd, ReportPathsToDevicesPipesSocketsAndDirectoriesAreAskedForAgain) {
  Corpus c;
  const std::string d = c.dir.path();
  mkfifo((d + "/PIPE").c_str(), 0644);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = d + "/SOCK";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/null", d + "/NULL.TXT");
  const std::vector<std::string> refused = {
      "/dev/null", "/dev/stdout", "/dev/tty", "/proc/self/fd/1", "PIPE",    "SOCK",
      "NULL.TXT",  "S",           "S\\F1\\",  "S\\F1\\ ",        "S\\F1/ ", "/dev/NEWFILE"};
  std::string input = "S\nS\n";
  for (const std::string& path : refused) input += path + "\n";
  input += "?\n";
  Outcome run = runPiped({}, input, d);
  close(sock);
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<std::string> out = lines(run.out);
  // Each error screen shows its path on the line under its title.
  std::vector<std::string> shown;
  for (std::size_t i = 0; i + 1 < out.size(); ++i)
    if (out[i] == reportError) shown.push_back(out[i + 1]);
  std::vector<std::string> expected;
  for (const std::string& path : refused) expected.push_back("=> " + path);
  EXPECT_EQ(shown, expected) << run.out;
  EXPECT_TRUE(anyStartsWith(out, " No report was requested by the USER")) << run.out;
  EXPECT_EQ(namesIn(d), (std::set<std::string>{"S", "PIPE", "SOCK", "NULL.TXT"}));
}

// The program's output appended to a log, and the report path /dev/stdout: the report would
// follow the link to the log and take its place. It is refused, and the log stays whole.
TEST(DosPathsEndToEnd, AReportToStandardOutputNeverReplacesTheLogItGoesTo) {
  Corpus c;
  std::string log = c.dir.write("run.log", "earlier lines\n");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_APPEND);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || in < 0 || chdir(c.dir.path().c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execl(DUPSNOOP_BINARY, DUPSNOOP_BINARY, "S", "S", "/dev/stdout>", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string text = readFile(log);
  EXPECT_TRUE(text.starts_with("earlier lines\n")) << text;
  std::vector<std::string> out = lines(text);
  EXPECT_EQ(countOf(out, reportError), 1) << text;
  EXPECT_FALSE(anyStartsWith(out, readingLead)) << text;
  EXPECT_EQ(text.find("REM"), std::string::npos) << text;
  EXPECT_EQ(namesIn(c.dir.path()), (std::set<std::string>{"S", "run.log"}));
}

// REPORT~1.TXT is the alias of report_final_version.txt, a name the operator never sees: the
// report is a file of its own by that name, and the operator's file stays as it was.
TEST(DosPathsEndToEnd, AReportNamedLikeAnAliasLeavesTheAliasedFileAlone) {
  Corpus c;
  const std::string d = c.dir.path();
  c.dir.write("S/report_final_version.txt", "the operator's own");
  Outcome run = runPiped({"S", "S", "S\\REPORT~1.TXT"}, "", d);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(readFile(d + "/S/report_final_version.txt"), "the operator's own");
  std::string report = readFile(d + "/S/REPORT~1.TXT");
  EXPECT_NE(report.find("REM END OF FILE"), std::string::npos) << report;
  // The report lists the long-named file by the alias the listing gave it, not its own name.
  EXPECT_NE(report.find("REPORT~1.TXT"), std::string::npos) << report;
}

// "NAME." is NAME to DOS, and a drive letter without a separator is the current directory.
TEST(DosPathsEndToEnd, TrailingDotsAndDriveRelativePathsNameWhatDosNames) {
  Corpus c;
  const std::string d = c.dir.path();
  c.dir.mkdir("T");
  Outcome run = runPiped({"S.", "C:S", "T\\REPORT."}, "", d);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(namesIn(d + "/T"), std::set<std::string>{"REPORT"});
  EXPECT_NE(readFile(d + "/T/REPORT").find("REM END OF FILE T\\REPORT."), std::string::npos);
  std::vector<std::string> out = lines(run.out);
  EXPECT_TRUE(anyStartsWith(out, readingLead + "S.\\")) << run.out;
  EXPECT_TRUE(anyStartsWith(out, readingLead + "C:S\\")) << run.out;
  EXPECT_TRUE(anyStartsWith(out, " The number of bytes in duplicate files  13 ")) << run.out;
}

// A NUL byte is one byte of the answer: no directory holds that name, so the source is not
// found, rather than taken as the part before the NUL and then listed as empty.
TEST(DosPathsEndToEnd, AnAnswerWithANulByteNamesNoDirectory) {
  Corpus c;
  Outcome run = runPiped({}, std::string("S\0X\nS\nR.TXT\n\n", 14), c.dir.path());
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<std::string> out = lines(run.out);
  EXPECT_EQ(countOf(out, sourceError), 1) << run.out;
  EXPECT_FALSE(anyStartsWith(out, readingLead)) << run.out;
  EXPECT_EQ(countOf(out, operatorEnded), 1) << run.out;
}

}  // namespace
}  // namespace dupsnoop::e2e
