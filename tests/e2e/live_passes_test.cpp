// The screen as the passes go, in a real terminal: each pair and each status line appears when
// the passes reach it, not after every file has been read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

// Bytes that no probe tells apart from a copy but the last: a copy must be read to its end.
std::string largeBytes(std::size_t length) {
  std::string bytes(length, '\0');
  std::uint32_t state = 12345;
  for (char& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Written out and dropped from the page cache, so that reading it takes the disk's time rather
// than a copy from memory: pass B then lasts long enough to be seen on a fast machine too.
void dropFromCache(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
}

// Pass A finds A.DAT and B.DAT; pass B then reads two large copies side by side. Seen while
// pass B runs, row 12 holds its status and rows 15 and 16 still hold pass A's pair. The
// program runs in short slices with the screen looked at in between. Each continuation makes
// the program draw its screen again; a look at a frame only partly written is never shown to
// the watch (its cursor is still hidden). A look that shows the pair is judged at once, and one
// without it only when the look after it shows the same. On a machine so fast that pass B is
// over before that, the test is skipped.
TEST(LivePasses, WhilePassBReadsRow12ShowsItsDirectoryAndPassAsPairStands) {
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.write("SRC/A.DAT", "x");
  dir.write("TGT/B.DAT", "x");
  const std::string large = largeBytes(std::size_t{96} << 20);
  dir.write("TGT/Y.DAT", large);
  dir.write("TGT/Z.DAT", large);
  dropFromCache(dir.path() + "/TGT/Y.DAT");
  dropFromCache(dir.path() + "/TGT/Z.DAT");
  std::vector<std::string> previous;
  std::optional<std::vector<std::string>> duringPassB;
  TerminalOutcome run = runInTerminalWatched(
      {"SRC", "TGT"},
      [&](const std::vector<std::string>& rows) {
        if (rows[11] != " ... Snooping in TGT\\") return false;
        bool pairShown = rows[14] == " FILE = SRC\\A.DAT" && rows[15] == " DUP  = TGT\\B.DAT";
        bool steady = rows == previous;
        previous = rows;
        if (!pairShown && !steady) return false;
        duringPassB = rows;
        return true;
      },
      dir.path());
  EXPECT_EQ(run.exitCode, 0);
  // The whole run shows pass C's status at the end, and the totals.
  if (!duringPassB) GTEST_SKIP() << "pass B was over before the screen could be looked at";
  const std::vector<std::string>& rows = *duringPassB;
  EXPECT_EQ(rows[14], " FILE = SRC\\A.DAT");
  EXPECT_EQ(rows[15], " DUP  = TGT\\B.DAT");
  EXPECT_EQ(rows[12], "");
}

}  // namespace
}  // namespace dupsnoop::e2e
