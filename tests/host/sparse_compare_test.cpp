// Sparse files on the host: the holes that the file system reports are equal without a read,
// in the plain comparison and in the engine.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "dups/compare_files.h"
#include "dups/content_engine.h"
#include "e2e/harness.h"
#include "fakes/fake_machine.h"
#include "platform/host/host_dos.h"
#include "platform/screen.h"

namespace dupsnoop::platform::host {
namespace {

// Bytes this process has read from files so far.
std::int64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::int64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A file of `length` bytes that holds `head` at its start and `tail` at its end, all between a
// hole; false when the file system cannot hold it.
bool makeSparse(const std::string& path, std::int64_t length, const std::string& head,
                const std::string& tail) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool made = ftruncate(fd, length) == 0 &&
              pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
              pwrite(fd, tail.data(), tail.size(),
                     static_cast<off_t>(length - static_cast<std::int64_t>(tail.size()))) ==
                  static_cast<ssize_t>(tail.size());
  close(fd);
  return made;
}

TEST(SparseFiles, TwoSparseCopiesOfATebibyteAreComparedWithoutReadingTheirHoles) {
  e2e::TempDir dir;
  const std::int64_t tebibyte = std::int64_t{1} << 40;
  for (const char* name : {"/A.DAT", "/B.DAT"}) {
    if (!makeSparse(dir.path() + name, tebibyte, "head of the file", "tail of the file"))
      GTEST_SKIP() << "the file system here holds no sparse file of 1 TiB";
  }
  {
    HostDos probe;
    BinaryOpen opened = probe.openBinary(dir.path() + "/A.DAT");
    ASSERT_EQ(opened.status, BinaryOpen::Status::Opened);
    DataRun first = probe.nextData(opened.handle, 0);
    DataRun after = probe.nextData(opened.handle, first.end);
    probe.closeBinary(opened.handle);
    if (first.end >= tebibyte / 2) GTEST_SKIP() << "the file system here tells no holes";
    EXPECT_EQ(first.begin, 0);
    EXPECT_GT(after.begin, tebibyte / 2);
  }
  HostDos dos;
  testing::FakeMachine machine;
  testing::ScriptedInput keyboard;
  Screen screen;
  Platform platform{screen, keyboard, dos, machine};
  dups::PlainComparer plain(platform);
  dups::ContentEngine engine(platform, 3);
  for (dups::Comparer* comparer :
       {static_cast<dups::Comparer*>(&plain), static_cast<dups::Comparer*>(&engine)}) {
    std::int64_t before = bytesReadSoFar();
    std::string path1 = dir.path() + "/A.DAT";
    std::string path2 = dir.path() + "/B.DAT";
    dups::CompareResult result = dups::CompareResult::Different;
    comparer->compareFiles(path1, path2, result);
    EXPECT_EQ(result, dups::CompareResult::Identical);
    if (before >= 0) {
      EXPECT_LT(bytesReadSoFar() - before, std::int64_t{16} << 20);
    }
  }
}

}  // namespace
}  // namespace dupsnoop::platform::host
