#include "dosfs/path_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_dos.h"

namespace dupsnoop::dosfs {
namespace {

using testing::FakeDos;

TEST(NormalizeDir, EndsInExactlyOneBackslash) {
  struct Case {
    std::string given;
    std::string wanted;
  };
  for (const Case& c : std::vector<Case>{{"", ""},
                                         {"\\", "\\"},
                                         {"\\\\\\", "\\"},
                                         {"C:", "C:\\"},
                                         {"C:\\", "C:\\"},
                                         {"C:\\DATA", "C:\\DATA\\"},
                                         {"C:\\DATA\\\\", "C:\\DATA\\"},
                                         {"C:/DATA/", "C:/DATA/\\"}}) {
    std::string path = c.given;
    normalizeDir(path);
    EXPECT_EQ(path, c.wanted) << c.given;
  }
}

TEST(IsValidReportName, EightDotThreeOverTheNameCharacters) {
  struct Case {
    const char* name;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {"report.txt", true},  // checked upper-cased
           {"REPORT.TXT", true},
           {"ABCDEFGH.TXT", true},  // 12 characters: 8 and 3
           {"ABCDEFGH", true},
           {"ABCDEFGHI", false},     // 9 characters without a dot
           {"ABCDEFGHI.TX", false},  // 9-character base
           {"ABC.TEXT", false},      // 4-character extension
           {"A.B.C", false},         // two dots
           {".TXT", false},          // begins with its dot
           {"ABCDEFGH.", true},      // ends with its dot
           {"R", true},
           {"(){}@#$%", true},
           {"^&!_-~/0.123", true},  // the forward slash is a name character
           {"MY FILE", false},      // space
           {"C:R.TXT", false},      // colon
           {"A\\B", false},         // backslash
           {"IT'S", false},         // apostrophe
           {"A`B", false},          // backquote
           {"?", false},
           {"*.*", false},
           {"\x84R.TXT", false},  // a byte from 128 up
           {"", false},
           {"ABCDEFGHIJKLM", false},  // longer than 12
       }) {
    EXPECT_EQ(isValidReportName(c.name), c.valid) << c.name;
  }
}

// Every probe below leaves no handle open behind it.
class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    dos.addFile("C:\\DATA\\REPORT.TXT", "x").date = 0x5A21;
    dos.addFile("C:\\WITHA\\A", "a");
    dos.addDir("C:\\SUBA\\A");
    dos.addFile("C:\\UNDATED\\A", "a").date = 0;
    dos.addFile("C:\\UNDATED\\NODATE.TXT", "n").date = 0;
    dos.addFile("C:\\LOCKED\\SECRET.TXT", "s").openError = platform::dosError::accessDenied;
    dos.addDir("C:\\EMPTY");
    dos.addFile("C:\\LOCKEDA\\A", "a").openError = platform::dosError::accessDenied;
  }
  void TearDown() override { EXPECT_EQ(dos.openNow(), 0); }

  int opens() const {
    int n = 0;
    for (const std::string& line : dos.log) n += line.rfind("open ", 0) == 0 ? 1 : 0;
    return n;
  }
  int closes() const {
    int n = 0;
    for (const std::string& line : dos.log) n += line.rfind("close ", 0) == 0 ? 1 : 0;
    return n;
  }

  FakeDos dos;
};

TEST_F(Probes, ProbeFileDateGivesTheDateWordOrZero) {
  EXPECT_EQ(probeFileDate(dos, "C:\\DATA\\REPORT.TXT"), 0x5A21);
  EXPECT_EQ(probeFileDate(dos, "C:\\DATA\\MISSING.TXT"), 0);
  EXPECT_EQ(probeFileDate(dos, "C:\\UNDATED\\NODATE.TXT"), 0);
  EXPECT_EQ(closes(), 2);  // the two files that opened
}

TEST_F(Probes, ProbePathResults) {
  struct Case {
    const char* path;
    std::int16_t result;
  };
  for (const Case& c : std::vector<Case>{
           {"C:\\DATA\\REPORT.TXT", -1},
           {"c:\\data\\report.txt", -1},
           {"C:\\DATA\\MISSING.TXT", 2},     // the directory exists, the file does not
           {"C:\\NOWHERE\\MISSING.TXT", 3},  // a directory on the way is missing
           {"C:\\DATA\\REPORT.TXT\\A", 3},   // below a file
           {"C:\\UNDATED\\NODATE.TXT", 0},   // opens, but has no date
           {"C:\\LOCKED\\SECRET.TXT", 5},    // other codes pass through
           {"C:\\DATA", 5},                  // a directory does not open as a file
       }) {
    EXPECT_EQ(probePath(dos, c.path), c.result) << c.path;
    EXPECT_EQ(dos.openNow(), 0) << c.path;
  }
}

TEST_F(Probes, ZeroDateOpensTwiceAndClosesBoth) {
  EXPECT_EQ(probePath(dos, "C:\\UNDATED\\NODATE.TXT"), 0);
  EXPECT_EQ(opens(), 2);
  EXPECT_EQ(closes(), 2);
}

TEST_F(Probes, FileExistsOnlyForAFileWithADate) {
  EXPECT_TRUE(fileExists(dos, "C:\\DATA\\REPORT.TXT"));
  EXPECT_FALSE(fileExists(dos, "C:\\DATA\\MISSING.TXT"));
  EXPECT_FALSE(fileExists(dos, "C:\\UNDATED\\NODATE.TXT"));
  EXPECT_FALSE(fileExists(dos, "C:\\DATA"));
  EXPECT_FALSE(fileExists(dos, ""));
}

TEST_F(Probes, DirExistsProbesAFileNamedA) {
  struct Case {
    const char* path;
    bool exists;
    const char* probed;
  };
  for (const Case& c : std::vector<Case>{
           {"C:\\DATA\\", true, "open C:\\DATA\\A"},    // code 2: no A, directory found
           {"C:\\WITHA\\", true, "open C:\\WITHA\\A"},  // the file A itself
           {"C:\\SUBA\\", true, "open C:\\SUBA\\A"},    // A is a subdirectory
           {"C:\\EMPTY\\", true, "open C:\\EMPTY\\A"},
           {"C:\\LOCKEDA\\", true, "open C:\\LOCKEDA\\A"},  // an A that may not be read
           {"C:\\", true, "open C:\\A"},
           {"", true, "open \\A"},  // root of the current drive
           {"C:\\NOWHERE\\DEEP\\", false, "open C:\\NOWHERE\\DEEP\\A"},        // code 3
           {"C:\\DATA\\REPORT.TXT\\", false, "open C:\\DATA\\REPORT.TXT\\A"},  // below a file
           {"C:\\UNDATED\\", false, "open C:\\UNDATED\\A"},  // its A has the date word 0
           {"C:\\DATA", false, "open C:\\DATA"},             // probed without the letter
           {"C:\\LOCKED\\SECRET.TXT", false, "open C:\\LOCKED\\SECRET.TXT"},
       }) {
    dos.log.clear();
    EXPECT_EQ(dirExists(dos, c.path), c.exists) << c.path;
    ASSERT_FALSE(dos.log.empty()) << c.path;
    EXPECT_EQ(dos.log.front(), c.probed) << c.path;
    EXPECT_EQ(dos.openNow(), 0) << c.path;
  }
}

TEST_F(Probes, DirectoryWithAFileAIsFoundThroughTheFile) {
  EXPECT_EQ(probePath(dos, "C:\\WITHA\\A"), -1);
  dos.log.clear();
  EXPECT_TRUE(dirExists(dos, "C:\\WITHA\\"));
  EXPECT_EQ(opens(), 1);  // found at the first open: the date was there
  EXPECT_EQ(closes(), 1);
}

}  // namespace
}  // namespace dupsnoop::dosfs
