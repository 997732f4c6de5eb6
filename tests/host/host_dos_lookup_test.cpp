// What the content engine asks of the host file services: facts of a path without opening
// it, and paths of a directory looked up before that still lead where a fresh lookup would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "host/host_listing.h"
#include "platform/host/host_dos.h"

namespace dupsnoop::platform::host {
namespace {

using e2e::TempDir;

// The whole contents through binary reading, or "<missing>" / "<failed>".
std::string contentsOf(HostDos& dos, const std::string& path) {
  BinaryOpen open = dos.openBinary(path);
  if (open.status == BinaryOpen::Status::Missing) return "<missing>";
  if (open.status == BinaryOpen::Status::Failed) return "<failed>";
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dos.binaryInfo(open.handle).length));
  EXPECT_FALSE(dos.readAt(open.handle, 0, bytes));
  dos.closeBinary(open.handle);
  return std::string(bytes.begin(), bytes.end());
}

TEST(HostDosLookup, StatFileTellsWhatOpeningWouldTell) {
  TempDir dir;
  dir.write("ONE.TXT", "12345");
  dir.mkdir("SUB");
  mkfifo((dir.path() + "/PIPE").c_str(), 0644);
  HostDos dos;
  for (const char* name :
       {"/ONE.TXT", "/one.txt  ", "/NONE.TXT", "/NODIR/ONE.TXT", "/SUB", "/PIPE"}) {
    std::string path = dir.path() + name;
    PathInfo stat = dos.statFile(path);
    BinaryOpen open = dos.openBinary(path);
    EXPECT_EQ(stat.status, open.status) << name;
    if (open.status == BinaryOpen::Status::Opened) {
      FileInfo info = dos.binaryInfo(open.handle);
      EXPECT_EQ(stat.info.length, info.length) << name;
      EXPECT_EQ(stat.info.identity, info.identity) << name;
      EXPECT_EQ(stat.info.modifiedNanoseconds, info.modifiedNanoseconds) << name;
      EXPECT_EQ(stat.info.changedNanoseconds, info.changedNanoseconds) << name;
      dos.closeBinary(open.handle);
    }
  }
}

// A directory once looked up is remembered, and yet every path still leads to the file that
// a lookup from scratch finds: the exact name first, else the one name equal up to case.
TEST(HostDosLookup, PathsInAKnownDirectoryFollowItsChanges) {
  TempDir dir;
  dir.mkdir("data");
  dir.write("data/a.txt", "lower");
  HostDos dos;
  std::string path = dir.path() + "/DATA/A.TXT";
  EXPECT_EQ(contentsOf(dos, path), "lower");
  dir.write("data/A.TXT", "exact");
  EXPECT_EQ(contentsOf(dos, path), "exact");
  EXPECT_EQ(dos.statFile(path).info.length, 5);
  unlink((dir.path() + "/data/A.TXT").c_str());
  EXPECT_EQ(contentsOf(dos, path), "lower");
  unlink((dir.path() + "/data/a.txt").c_str());
  EXPECT_EQ(contentsOf(dos, path), "<missing>");
  EXPECT_EQ(dos.statFile(path).status, BinaryOpen::Status::Missing);
  // The directory itself replaced by another of another spelling.
  rmdir((dir.path() + "/data").c_str());
  dir.write("Data/A.TXT", "moved");
  EXPECT_EQ(contentsOf(dos, path), "moved");
}

// The directories on a path's way are looked up once and then taken while the directory each
// lies in is unchanged: a change there (a name of the exact spelling, the directory replaced)
// is followed at the next lookup.
TEST(HostDosLookup, DirectoriesOnTheWayFollowTheChangesOfTheirParents) {
  TempDir dir;
  dir.mkdir("outer/inner");
  std::this_thread::sleep_for(std::chrono::milliseconds(120));  // changed well before
  HostDos dos;
  auto identityOf = [](const std::string& hostPath) -> std::optional<FileIdentity> {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
  };
  const std::string asked = dir.path() + "/OUTER/INNER\\";
  for (int again = 0; again < 2; ++again)
    EXPECT_EQ(dos.directoryIdentity(asked), identityOf(dir.path() + "/outer/inner"));
  // A directory of the exact spelling comes first, as soon as it is there.
  dir.mkdir("OUTER/INNER");
  EXPECT_EQ(dos.directoryIdentity(asked), identityOf(dir.path() + "/OUTER/INNER"));
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(dos.directoryIdentity(asked), identityOf(dir.path() + "/OUTER/INNER"));
  // The inner one replaced by another of another spelling, then gone.
  rmdir((dir.path() + "/OUTER/INNER").c_str());
  dir.mkdir("OUTER/Inner");
  EXPECT_EQ(dos.directoryIdentity(asked), identityOf(dir.path() + "/OUTER/Inner"));
  rmdir((dir.path() + "/OUTER/Inner").c_str());
  EXPECT_FALSE(dos.directoryIdentity(asked));
  EXPECT_EQ(dos.directoryIdentity(dir.path() + "/OUTER\\"), identityOf(dir.path() + "/OUTER"));
}

// Names that come after a listing get DOS names of their own; each name leads to its file.
TEST(HostDosLookup, AliasesFollowTheDirectorysNames) {
  TempDir dir;
  dir.write("longername-one.txt", "one");
  dir.write("longername-two.txt", "two");
  HostDos dos;
  std::vector<std::string> seen;
  for (int round = 0; round < 2; ++round) {
    std::uint8_t buffer[findBufferSize];
    dos.setTransferArea(buffer);
    for (bool carry = dos.findFirst(dir.path() + "/*.*", findAttributes); !carry;
         carry = dos.findNext()) {
      std::string name = reinterpret_cast<const char*>(buffer + findNameOffset);
      std::string contents = contentsOf(dos, dir.path() + "/" + name);
      EXPECT_TRUE(contents == "one" || contents == "two" || contents == "three") << name;
      seen.push_back(name + "=" + contents);
    }
    unlink((dir.path() + "/longername-one.txt").c_str());
    dir.write("longername-three.txt", "three");
  }
  EXPECT_EQ(seen.size(), 4u);
}

std::uint16_t probeCode(HostDos& dos, const std::string& path) {
  DosCall call = dos.openForReading(path);
  if (call.carry) return call.ax;
  dos.closeHandle(call.ax);
  return 0;
}

std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

// The comparison opens the files by the names the listing gave. Those names must still lead
// to the same files when the directory gains names that would take them: a long name that
// sorts first (and so would get ~1), and a file named exactly like a listed alias.
TEST(HostDosLookup, ANameTheListingGaveLeadsToItsFileUntilTheRunEnds) {
  TempDir dir;
  dir.write("longername-one.txt", "one");
  dir.write("longername-two.txt", "two");
  HostDos dos;
  std::vector<Listed> first = listing(dos, dir.path() + "/*.*");
  std::set<std::string> listed;
  for (const Listed& l : first) listed.insert(l.name);
  ASSERT_EQ(listed, (std::set<std::string>{"LONGER~1.TXT", "LONGER~2.TXT"}));
  std::string one = dir.path() + "/LONGER~1.TXT";
  std::string two = dir.path() + "/longer~2.txt";
  EXPECT_EQ(contentsOf(dos, one), "one");  // the directory is known from here on
  dir.write("longername-0.txt", "zero");
  dir.write("LONGER~2.TXT", "literal");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "before the next listing" : "after it");
    EXPECT_EQ(contentsOf(dos, one), "one");
    EXPECT_EQ(contentsOf(dos, two), "two");
    EXPECT_EQ(dos.statFile(one).info.length, 3);
    EXPECT_EQ(probeCode(dos, two), 0);
    // Every name of a listing now leads to a file of its own, the listed names to theirs.
    std::set<std::string> contents;
    for (const Listed& l : listing(dos, dir.path() + "/*.*")) {
      std::string c = contentsOf(dos, dir.path() + "/" + l.name);
      EXPECT_TRUE(contents.insert(c).second) << l.name << " leads to " << c;
      if (listed.contains(l.name)) {
        EXPECT_TRUE(c == "one" || c == "two") << l.name;
      }
    }
    EXPECT_EQ(contents, (std::set<std::string>{"zero", "one", "two", "literal"}));
  }
  // Another run starts afresh: the exact name comes first again.
  HostDos next;
  EXPECT_EQ(contentsOf(next, dir.path() + "/LONGER~2.TXT"), "literal");
}

// Where every listed name is its file's own host name, such a name is opened as spelt; it still
// leads to nothing once its file is gone, also when a file spelt otherwise takes its place.
TEST(HostDosLookup, AListedOwnNameLeadsNowhereOnceItsFileIsGone) {
  TempDir dir;
  dir.write("D/ONE.TXT", "one");
  dir.write("D/TWO.TXT", "two");
  HostDos dos;
  ASSERT_EQ(listing(dos, dir.path() + "/D/*.*").size(), 2u);
  const std::string d = dir.path() + "/D/";
  EXPECT_EQ(contentsOf(dos, d + "ONE.TXT"), "one");
  EXPECT_EQ(contentsOf(dos, d + "two.txt"), "two");
  std::filesystem::remove(d + "ONE.TXT");
  dir.write("D/one.txt", "newcomer");
  for (const std::string name : {"ONE.TXT", "one.txt"}) {
    EXPECT_EQ(contentsOf(dos, d + name), "<missing>") << name;
    EXPECT_EQ(dos.statFile(d + name).status, BinaryOpen::Status::Missing) << name;
  }
  EXPECT_EQ(contentsOf(dos, d + "TWO.TXT"), "two");
}

// A listed file that is gone (or whose directory is) is missing: no other file answers for
// its name, and nothing is created by looking.
TEST(HostDosLookup, AListedFileThatVanishedIsMissingAndNothingIsCreated) {
  TempDir dir;
  dir.write("D/a long name.txt", "long");
  dir.write("D/SHORT.TXT", "short");
  HostDos dos;
  ASSERT_EQ(listing(dos, dir.path() + "/D/*.*").size(), 2u);
  const std::string d = dir.path() + "/D/";
  EXPECT_EQ(contentsOf(dos, d + "ALONGN~1.TXT"), "long");
  std::filesystem::remove(d + "a long name.txt");
  dir.write("D/a long name 2.txt", "newcomer");
  std::filesystem::remove(d + "SHORT.TXT");
  for (const std::string name : {"ALONGN~1.TXT", "SHORT.TXT   "}) {
    EXPECT_EQ(contentsOf(dos, d + name), "<missing>") << name;
    EXPECT_EQ(dos.statFile(d + name).status, BinaryOpen::Status::Missing) << name;
    EXPECT_EQ(probeCode(dos, d + name), dosError::fileNotFound) << name;
  }
  EXPECT_EQ(namesIn(d), std::set<std::string>{"a long name 2.txt"});
  // The directory moved away while the passes run.
  dir.write("E/KEPT.TXT", "kept");
  ASSERT_EQ(listing(dos, dir.path() + "/E/*.*").size(), 1u);
  EXPECT_EQ(contentsOf(dos, dir.path() + "/E/KEPT.TXT"), "kept");
  std::filesystem::rename(dir.path() + "/E", dir.path() + "/E.moved");
  EXPECT_EQ(contentsOf(dos, dir.path() + "/E/KEPT.TXT"), "<missing>");
  EXPECT_EQ(probeCode(dos, dir.path() + "/E/KEPT.TXT"), dosError::pathNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/E"));
}

// How a DOS path reads: "NAME." is NAME, a drive letter without a separator is the current
// directory, a name before a final separator must be a directory, and a NUL byte is part of
// the one path (which no host name holds) wherever the path is used. A wildcard is no part of
// a name either: a "?" that stood in for a character of the command line without a code page
// 437 form never leads to a host name spelt with "?".
TEST(HostDosLookup, DosPathFormsLeadWhereDosTakesThem) {
  TempDir dir;
  dir.write("README", "readme");
  dir.write("FILE.TXT", "file");
  dir.write("SUB/INSIDE.TXT", "inside");
  dir.write("W/IN.TXT", "in");
  dir.write("W/??.TXT", "questions");
  dir.write("A*/INSIDE.TXT", "star");
  const std::string d = dir.path();
  const std::string nul(1, '\0');
  std::filesystem::path keep = std::filesystem::current_path();
  std::filesystem::current_path(d);
  HostDos dos;
  struct Case {
    std::string path;
    std::uint16_t code;
  };
  for (const Case& c : std::vector<Case>{
           {d + "/README.", 0},
           {d + "/readme.  ", 0},
           {d + "/SUB./INSIDE.TXT", 0},
           {d + "/SUB./NONE.", dosError::fileNotFound},
           {"C:FILE.TXT", 0},
           {"c:sub\\inside.txt", 0},
           {"C:NONE.TXT", dosError::fileNotFound},
           {d + "/FILE.TXT/", dosError::pathNotFound},
           {d + "\\FILE.TXT\\", dosError::pathNotFound},
           {d + "/FILE.TXT/ ", dosError::pathNotFound},
           {d + "/SUB/", dosError::accessDenied},  // a directory is no file to open
           {d + "/FILE.TXT" + nul, dosError::fileNotFound},
           {d + "/FILE.TXT" + nul + "x", dosError::fileNotFound},
           {d + "/SUB" + nul + "x/INSIDE.TXT", dosError::pathNotFound},
           {d + "/W/??.TXT", dosError::fileNotFound},  // W not yet known
           {d + "/W/IN.TXT", 0},
           {d + "/W/??.TXT", dosError::fileNotFound},  // W known: its names looked up at once
           {d + "/W/??.txt", dosError::fileNotFound},
           {d + "/A*/INSIDE.TXT", dosError::pathNotFound},
       }) {
    EXPECT_EQ(probeCode(dos, c.path), c.code) << c.path;
    EXPECT_EQ(contentsOf(dos, c.path) != "<missing>",
              c.code != dosError::fileNotFound && c.code != dosError::pathNotFound)
        << c.path;
  }
  EXPECT_EQ(contentsOf(dos, "C:FILE.TXT"), "file");
  EXPECT_EQ(listing(dos, "C:*.*").size(), 2u);
  EXPECT_EQ(listing(dos, "c:sub\\*.*").size(), 1u);
  EXPECT_EQ(listing(dos, d + "/SUB./*.*").size(), 1u);
  EXPECT_TRUE(listing(dos, d + "/SUB" + nul + "x/*.*").empty());
  EXPECT_TRUE(listing(dos, d + "/SUB/" + nul + "*.*").empty());
  EXPECT_TRUE(listing(dos, d + "/A*/*.*").empty());
  // The binary calls read a NUL the same way, also in a directory known from before.
  EXPECT_EQ(contentsOf(dos, d + "/SUB/INSIDE.TXT"), "inside");
  EXPECT_EQ(contentsOf(dos, d + "/SUB/INSIDE.TXT" + nul + "x"), "<missing>");
  EXPECT_EQ(dos.statFile(d + "/SUB/INSIDE.TXT" + nul).status, BinaryOpen::Status::Missing);
  std::filesystem::current_path(keep);
}

}  // namespace
}  // namespace dupsnoop::platform::host
