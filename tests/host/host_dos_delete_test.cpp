// Deleting a file through the host's DOS services: only a regular file of that name, as DOS
// names it, and only while it is the file expected.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "host/host_listing.h"
#include "platform/host/host_dos.h"

namespace dupsnoop::platform::host {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

FileIdentity identityOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::vector<std::string> names(const std::vector<Listed>& listed) {
  std::vector<std::string> result;
  for (const auto& l : listed) result.push_back(l.name);
  return result;
}

TEST(HostDosDelete, DeletesTheFileADosNameLeadsTo) {
  TempDir dir;
  std::string longName = dir.write("S/averylongname_b.txt", "b");
  std::string twin = dir.write("S/averylongname_c.txt", "c");
  std::string plain = dir.write("S/readme.txt", "r");
  HostDos dos;
  FileIdentity plainIdentity = identityOf(plain);
  EXPECT_EQ(dos.deleteFile(dir.path() + "/S\\README.TXT    ", plainIdentity).carry, false);
  EXPECT_FALSE(fs::exists(plain));
  // The alias of the first long name. The second keeps its alias for as long as the services
  // last; a later run gives it the alias that has become free.
  EXPECT_EQ(names(listing(dos, dir.path() + "/S/*.*")).size(), 2u);
  DosCall deleted = dos.deleteFile(dir.path() + "/S\\AVERYL~1.TXT", std::nullopt);
  EXPECT_FALSE(deleted.carry);
  EXPECT_FALSE(fs::exists(longName));
  EXPECT_TRUE(fs::exists(twin));
  EXPECT_EQ(names(listing(dos, dir.path() + "/S/*.*")), std::vector<std::string>{"AVERYL~2.TXT"});
  EXPECT_TRUE(dos.deleteFile(dir.path() + "/S\\AVERYL~1.TXT", std::nullopt).carry);
  HostDos later;
  EXPECT_EQ(names(listing(later, dir.path() + "/S/*.*")), std::vector<std::string>{"AVERYL~1.TXT"});
  EXPECT_TRUE(fs::exists(twin));
}

TEST(HostDosDelete, RefusesWhatIsNoRegularFileOfItsOwnOrNoLongerTheFileExpected) {
  TempDir dir;
  std::string kept = dir.write("S/KEPT.TXT", "kept");
  std::string other = dir.write("S/OTHER.TXT", "other");
  std::string readOnly = dir.write("S/RO.TXT", "read only");
  chmod(readOnly.c_str(), 0444);
  symlink(kept.c_str(), (dir.path() + "/S/LINK.TXT").c_str());
  dir.mkdir("S/SUB");
  HostDos dos;
  struct Case {
    std::string what;
    std::string path;
    std::optional<FileIdentity> expected;
    std::uint16_t error;
  };
  const std::vector<Case> cases = {
      {"a symbolic link", "S\\LINK.TXT", std::nullopt, dosError::accessDenied},
      {"a directory", "S\\SUB", std::nullopt, dosError::accessDenied},
      {"a read-only file", "S\\RO.TXT", std::nullopt, dosError::accessDenied},
      {"another file than expected", "S\\OTHER.TXT", identityOf(kept), dosError::accessDenied},
      {"no such file", "S\\NONE.TXT", std::nullopt, dosError::fileNotFound},
      {"no such directory", "NONE\\KEPT.TXT", std::nullopt, dosError::pathNotFound},
  };
  for (const Case& c : cases) {
    DosCall call = dos.deleteFile(dir.path() + "/" + c.path, c.expected);
    EXPECT_TRUE(call.carry) << c.what;
    EXPECT_EQ(call.ax, c.error) << c.what;
  }
  for (const char* name : {"KEPT.TXT", "OTHER.TXT", "RO.TXT", "LINK.TXT", "SUB"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() + "/S/" + name))) << name;
  EXPECT_FALSE(dos.deleteFile(dir.path() + "/S/OTHER.TXT", identityOf(other)).carry);
  EXPECT_FALSE(fs::exists(other));
}

// What deleteFile would do, told before it is asked: the same refusals, and a directory that
// lets no name in it go. Nothing is changed by asking.
TEST(HostDosDelete, TellsBeforehandWhatWouldRefuseTheDeletion) {
  TempDir dir;
  std::string kept = dir.write("S/KEPT.TXT", "kept");
  std::string other = dir.write("S/OTHER.TXT", "other");
  chmod(dir.write("S/RO.TXT", "read only").c_str(), 0444);
  symlink(kept.c_str(), (dir.path() + "/S/LINK.TXT").c_str());
  dir.mkdir("S/SUB");
  std::string locked = dir.write("LOCKED/FILE.TXT", "locked");
  HostDos dos;
  struct Case {
    std::string what;
    std::string path;
    std::optional<FileIdentity> expected;
    DeleteCheck check;
  };
  const std::vector<Case> cases = {
      {"a file that may go", "S\\OTHER.TXT", identityOf(other), DeleteCheck::Deletable},
      {"no file expected", "S\\OTHER.TXT", std::nullopt, DeleteCheck::Deletable},
      {"a symbolic link", "S\\LINK.TXT", identityOf(kept), DeleteCheck::NotItsOwnFile},
      {"a directory", "S\\SUB", std::nullopt, DeleteCheck::NotItsOwnFile},
      {"a read-only file", "S\\RO.TXT", std::nullopt, DeleteCheck::ReadOnly},
      {"another file than expected", "S\\OTHER.TXT", identityOf(kept), DeleteCheck::OtherFile},
      {"no such file", "S\\NONE.TXT", std::nullopt, DeleteCheck::Missing},
      {"no such directory", "NONE\\KEPT.TXT", std::nullopt, DeleteCheck::PathMissing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dos.deleteCheck(dir.path() + "/" + c.path, c.expected), c.check) << c.what;
  for (const char* name : {"KEPT.TXT", "OTHER.TXT", "RO.TXT", "LINK.TXT", "SUB"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() + "/S/" + name))) << name;

  // A directory without write permission: root may delete there all the same.
  chmod((dir.path() + "/LOCKED").c_str(), 0555);
  DeleteCheck lockedCheck = dos.deleteCheck(dir.path() + "/LOCKED/FILE.TXT", identityOf(locked));
  EXPECT_EQ(lockedCheck, geteuid() == 0 ? DeleteCheck::Deletable : DeleteCheck::DirectoryRefuses);
  EXPECT_EQ(dos.deleteFile(dir.path() + "/LOCKED/FILE.TXT", identityOf(locked)).carry,
            lockedCheck != DeleteCheck::Deletable);
  chmod((dir.path() + "/LOCKED").c_str(), 0755);
}

// A file system mounted read-only lets no name go: told as its directory's refusal, not as a
// read-only file. Needs the right to mount (root outside a container, say).
TEST(HostDosDelete, AFileOnAReadOnlyFileSystemIsRefusedByItsDirectory) {
  TempDir dir;
  std::string mountPoint = dir.mkdir("RO");
  if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  std::string file = dir.write("RO/FILE.TXT", "kept");
  ASSERT_EQ(mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  HostDos dos;
  EXPECT_EQ(dos.deleteCheck(file, identityOf(file)), DeleteCheck::DirectoryRefuses);
  EXPECT_TRUE(dos.deleteFile(file, identityOf(file)).carry);
  EXPECT_TRUE(fs::exists(file));
}

}  // namespace
}  // namespace dupsnoop::platform::host
