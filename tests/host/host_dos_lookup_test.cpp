// What the content engine asks of the host file services: facts of a path without opening
// it, and paths of a directory looked up before that still lead where a fresh lookup would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"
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

// DOS names (aliases) are worked out again when a directory's names change.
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

}  // namespace
}  // namespace dupsnoop::platform::host
