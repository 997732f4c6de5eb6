// The listings and readings HostDos keeps between calls: a search run again at once takes the
// listing it just made, a name found missing stays missing while the directory is unchanged,
// and the open's own file facts answer the first question about a binary file. None of them
// may show a directory or a file as it was after it changed.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dosfs/directory_listing.h"
#include "e2e/harness.h"
#include "fakes/fake_machine.h"
#include "host/host_listing.h"
#include "platform/host/host_dos.h"

namespace dupsnoop::platform::host {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// The listing in name order: these tests look at what is listed, not in which order.
std::vector<Listed> sortedListing(HostDos& dos, const std::string& pattern) {
  std::vector<Listed> found = listing(dos, pattern);
  std::sort(found.begin(), found.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return found;
}

// A directory whose last change lies well behind, so that a listing of it may be kept.
void letSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(120)); }

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

TEST(HostDosListing, ASearchRunAgainSeesEveryChangeOfTheDirectorysNames) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> change;
    std::vector<Listed> after;
  };
  const std::vector<Case> cases = {
      {"a file added",
       [](const std::string& d) { writeFile(d + "/C.DAT", "ccc"); },
       {{"A.DAT", 1}, {"B.DAT", 2}, {"C.DAT", 3}}},
      {"a file removed", [](const std::string& d) { fs::remove(d + "/B.DAT"); }, {{"A.DAT", 1}}},
      {"a file renamed",
       [](const std::string& d) { fs::rename(d + "/B.DAT", d + "/D.DAT"); },
       {{"A.DAT", 1}, {"D.DAT", 2}}},
      {"a file replaced by another of another size",
       [](const std::string& d) {
         writeFile(d + "/new.tmp", "bbbbbb");
         fs::rename(d + "/new.tmp", d + "/B.DAT");
       },
       {{"A.DAT", 1}, {"B.DAT", 6}}},
      {"the directory replaced by another",
       [](const std::string& d) {
         fs::rename(d, d + ".old");
         fs::create_directory(d);
         writeFile(d + "/E.DAT", "eeeee");
       },
       {{"E.DAT", 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    std::string dir = temp.mkdir("D");
    writeFile(dir + "/A.DAT", "a");
    writeFile(dir + "/B.DAT", "bb");
    letSettle();
    HostDos dos;
    std::vector<Listed> before = {{"A.DAT", 1}, {"B.DAT", 2}};
    // Counted and then filled, as a list is: the second search takes the first's listing.
    ASSERT_EQ(sortedListing(dos, dir + "/*.*"), before);
    ASSERT_EQ(sortedListing(dos, dir + "/*.*"), before);
    c.change(dir);
    EXPECT_EQ(sortedListing(dos, dir + "/*.*"), c.after);
    EXPECT_EQ(sortedListing(dos, dir + "/*.*"), c.after);
    // Nor does another spelling of the directory see it as it was.
    EXPECT_EQ(sortedListing(dos, dir + "/./*.*"), c.after);
  }
}

TEST(HostDosListing, AnotherSpellingOfTheDirectoryTakesTheListingJustMade) {
  TempDir temp;
  std::string dir = temp.mkdir("D");
  writeFile(dir + "/A.DAT", "a");
  writeFile(dir + "/a long name.txt", "bb");
  letSettle();
  HostDos dos;
  const std::vector<Listed> first = listing(dos, dir + "/*.*");
  ASSERT_EQ(first.size(), 2u);
  // A size changes without a change of the directory's names: a spelling listed moments
  // later takes the listing, as the same spelling would, with the same DOS names.
  writeFile(dir + "/A.DAT", "aaaa");
  EXPECT_EQ(listing(dos, dir + "/../D/*.*"), first);
  EXPECT_EQ(listing(dos, dir + "/*.*"), first);
  // Once it has served its time, the next spelling lists the directory again.
  std::this_thread::sleep_for(HostDos::defaultListingLifetime + std::chrono::milliseconds(20));
  std::vector<Listed> later = listing(dos, dir + "/./*.*");
  std::vector<Listed> resized = first;
  for (Listed& l : resized)
    if (l.name == "A.DAT") l.size = 4;
  EXPECT_EQ(later, resized);
}

TEST(HostDosListing, AFileResizedIsSeenOnceTheListingHasServedItsTime) {
  TempDir temp;
  std::string dir = temp.mkdir("D");
  writeFile(dir + "/A.DAT", "a");
  letSettle();
  HostDos dos;
  ASSERT_EQ(sortedListing(dos, dir + "/*.*"), (std::vector<Listed>{{"A.DAT", 1}}));
  writeFile(dir + "/A.DAT", "aaaa");
  std::this_thread::sleep_for(HostDos::defaultListingLifetime + std::chrono::milliseconds(20));
  EXPECT_EQ(sortedListing(dos, dir + "/*.*"), (std::vector<Listed>{{"A.DAT", 4}}));

  // Without a lifetime every search takes every file's size again.
  HostDos exact;
  exact.setListingLifetime(std::chrono::milliseconds(0));
  ASSERT_EQ(listing(exact, dir + "/*.*"), (std::vector<Listed>{{"A.DAT", 4}}));
  writeFile(dir + "/A.DAT", "aaaaaaa");
  EXPECT_EQ(listing(exact, dir + "/*.*"), (std::vector<Listed>{{"A.DAT", 7}}));
}

TEST(HostDosListing, ADirectoryChangedJustBeforeItsListingIsListedAgain) {
  // Changed within a tick of its clock before the listing, a directory may change again and
  // keep its times: that listing must not serve the next search.
  TempDir temp;
  std::string dir = temp.mkdir("D");
  HostDos dos;
  for (int n = 1; n <= 20; ++n) {
    std::string path = dir;
    path.append("/F").append(std::to_string(n)).append(".DAT");
    writeFile(path, "x");
    std::vector<Listed> found = sortedListing(dos, dir + "/*.*");
    ASSERT_EQ(found.size(), static_cast<std::size_t>(n));
  }
}

TEST(HostDosListing, ASearchAfterANameLookupTakesEverySizeAndDateAgain) {
  // A name looked up in the directory reads its names; the search that follows takes them
  // while the directory is unchanged, but never the sizes or the names after a change.
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> change;
    std::vector<Listed> after;
  };
  const std::vector<Case> cases = {
      {"nothing changed", [](const std::string&) {}, {{"A.DAT", 1}, {"B.DAT", 2}}},
      {"a file resized",
       [](const std::string& d) { writeFile(d + "/A.DAT", "aaaa"); },
       {{"A.DAT", 4}, {"B.DAT", 2}}},
      {"a file added",
       [](const std::string& d) { writeFile(d + "/C.DAT", "ccc"); },
       {{"A.DAT", 1}, {"B.DAT", 2}, {"C.DAT", 3}}},
      {"a file removed", [](const std::string& d) { fs::remove(d + "/B.DAT"); }, {{"A.DAT", 1}}},
      {"a file replaced by a directory",
       [](const std::string& d) {
         fs::remove(d + "/B.DAT");
         fs::create_directory(d + "/B.DAT");
       },
       {{"A.DAT", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    std::string dir = temp.mkdir("D");
    writeFile(dir + "/A.DAT", "a");
    writeFile(dir + "/B.DAT", "bb");
    letSettle();
    HostDos dos;
    ASSERT_NE(dos.resolve(dir + "/NOPE.DAT", true).error, 0);
    c.change(dir);
    EXPECT_EQ(sortedListing(dos, dir + "/*.*"), c.after);
  }
}

TEST(HostDosListing, ANameFoundMissingIsFoundOnceItExists) {
  TempDir temp;
  std::string dir = temp.mkdir("D");
  writeFile(dir + "/A.DAT", "a");
  letSettle();
  HostDos dos;
  EXPECT_EQ(dos.openForReading(dir + "/b.dat").ax, dosError::fileNotFound);
  EXPECT_EQ(dos.openForReading(dir + "/b.dat").ax, dosError::fileNotFound);
  writeFile(dir + "/B.DAT", "b");
  DosCall found = dos.openForReading(dir + "/b.dat");  // another spelling than the host's
  ASSERT_FALSE(found.carry);
  dos.closeHandle(found.ax);
  // And at once, without the directory settling first.
  writeFile(dir + "/C.DAT", "c");
  found = dos.openForReading(dir + "/c.dat");
  ASSERT_FALSE(found.carry);
  dos.closeHandle(found.ax);
}

TEST(HostDosListing, TheFactsOfABinaryFileAreThoseOfTheOpenAndThenOfTheFile) {
  TempDir temp;
  std::string path = temp.write("A.DAT", "abc");
  HostDos dos;
  BinaryOpen open = dos.openBinary(path);
  ASSERT_EQ(open.status, BinaryOpen::Status::Opened);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  FileInfo first = dos.binaryInfo(open.handle);
  EXPECT_EQ(first.length, 3);
  EXPECT_EQ(first.identity.inode, static_cast<std::uint64_t>(st.st_ino));
  // Grown through another handle: every later question asks the file itself.
  writeFile(path, "abcdef");
  EXPECT_EQ(dos.binaryInfo(open.handle).length, 6);
  std::uint8_t byte[1];
  EXPECT_FALSE(dos.readAt(open.handle, 0, byte));
  writeFile(path, "abcdefgh");
  EXPECT_EQ(dos.binaryInfo(open.handle).length, 8);
  dos.closeBinary(open.handle);

  // A file changed between the open and the first read is read as it is then.
  BinaryOpen again = dos.openBinary(path);
  ASSERT_EQ(again.status, BinaryOpen::Status::Opened);
  writeFile(path, "zz");
  std::uint8_t bytes[4];
  EXPECT_FALSE(dos.readAt(again.handle, 0, bytes));
  EXPECT_EQ(std::string(bytes, bytes + 4), std::string("zz\0\0", 4));
  EXPECT_EQ(dos.binaryInfo(again.handle).length, 2);
  dos.closeBinary(again.handle);
}

// A directory that cannot be read is told apart from one without files: with no handle left
// to read it, the search ends with DOS error 4; a missing directory with 3, an empty one with
// 18. (Asked in a child process, whose limit of open files is then lowered.)
TEST(HostDosListing, ASearchSaysWhyItFoundNothing) {
  TempDir dir;
  dir.mkdir("EMPTY");
  dir.write("FULL/A.TXT", "a");
  HostDos probe;
  std::uint8_t area[128] = {};
  probe.setTransferArea(area);
  EXPECT_TRUE(probe.findFirst(dir.path() + "/EMPTY/*.*", 0));
  EXPECT_EQ(probe.findError(), 18);
  EXPECT_TRUE(probe.findFirst(dir.path() + "/NOWHERE/*.*", 0));
  EXPECT_EQ(probe.findError(), 3);
  // A directory that may be read but not searched tells its names and nothing of them: its
  // files are there, and cannot be looked at.
  chmod(dir.path().c_str(), 0755);
  dir.write("UNSEARCHABLE/A.TXT", "a");
  chmod((dir.path() + "/UNSEARCHABLE").c_str(), 0444);
  EXPECT_TRUE(asOrdinaryUser([&] {
    HostDos dos;
    std::uint8_t ownArea[128] = {};
    dos.setTransferArea(ownArea);
    return dos.findFirst(dir.path() + "/UNSEARCHABLE/*.*", 0) && dos.findError() == 5;
  }));
  chmod((dir.path() + "/UNSEARCHABLE").c_str(), 0755);
  pid_t child = fork();
  if (child == 0) {
    HostDos dos;
    std::uint8_t childArea[128] = {};
    dos.setTransferArea(childArea);
    rlimit none{3, 3};  // standard input, output and error only
    for (int fd = 3; fd < 64; ++fd) close(fd);
    setrlimit(RLIMIT_NOFILE, &none);
    bool carry = dos.findFirst(dir.path() + "/FULL/*.*", 0);
    _exit(carry ? dos.findError() : 100);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
}

// The "files" of the kernel's own file systems are listed as no files: /proc's say they hold
// nothing and read as pages of text, so each would be every other's and every empty file's
// duplicate. A link to one is no file either; a link to a real file on another file system
// is.
TEST(HostDosListing, TheKernelsOwnFilesAreNoFiles) {
  struct stat version {};
  if (stat("/proc/version", &version) != 0 || !S_ISREG(version.st_mode))
    GTEST_SKIP() << "no /proc here";
  TempDir dir;
  dir.write("LINKS/EMPTY", "");
  dir.write("LINKS/REAL", "real");
  fs::create_symlink("/proc/version", dir.path() + "/LINKS/VERSION");
  fs::create_symlink("/proc/self/status", dir.path() + "/LINKS/STATUS");
  TempDir other;  // another directory, maybe another file system, beside it
  fs::create_symlink(other.write("OTHER", "x"), dir.path() + "/LINKS/OTHER");
  HostDos dos;
  EXPECT_EQ(sortedListing(dos, dir.path() + "/LINKS/*.*"),
            (std::vector<Listed>{{"EMPTY", 0}, {"OTHER", 1}, {"REAL", 4}}));
  for (std::string kernels : {"/proc/self/*.*", "/proc/*.*"}) {
    EXPECT_TRUE(listing(dos, kernels).empty()) << kernels;
    EXPECT_EQ(dos.findError(), 18) << kernels;
  }
}

// Host services under which files arrive in a directory as its fill begins.
class GrowingHostDos : public HostDos {
 public:
  std::function<void(int)> beforeFindFirst;
  bool findFirst(std::string_view pattern, std::uint16_t attributes) override {
    if (beforeFindFirst) beforeFindFirst(++firsts_);
    return HostDos::findFirst(pattern, attributes);
  }

 private:
  int firsts_ = 0;
};

// Files that arrive between the count and the fill of a real directory are listed with the
// others, wherever the host's order puts them: the directory is listed again.
TEST(HostDosListing, FilesArrivingBetweenCountAndFillAreListedWithTheRest) {
  TempDir dir;
  std::set<std::string> expected;
  for (int i = 0; i < 5; ++i) {
    std::string name = "OLD" + std::to_string(i) + ".TXT";
    dir.write("D/" + name, name);
    expected.insert(name);
  }
  GrowingHostDos dos;
  dos.beforeFindFirst = [&](int first) {
    if (first != 2) return;
    for (int i = 0; i < 3; ++i) {
      std::string name = "NEW" + std::to_string(i) + ".TXT";
      dir.write("D/" + name, name);
      expected.insert(name);
    }
  };
  testing::FakeMachine machine;
  testing::ScriptedInput keyboard;
  Screen screen;
  Platform platform{screen, keyboard, dos, machine};
  dosfs::DirectorySearch search(dos);
  dosfs::FileList list;
  std::string pattern = dir.path() + "/D/*.*";
  ASSERT_EQ(dosfs::buildFileList(platform, search, list, pattern, dir.path() + "/D/"), 8);
  std::set<std::string> listed;
  for (int i = 1; i <= list.count(); ++i) {
    std::string name = list.entry(i).nameField();
    name.erase(name.find(' '));
    EXPECT_EQ(list.entry(i).size, static_cast<FileSize>(name.size())) << name;
    listed.insert(name);
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace dupsnoop::platform::host
