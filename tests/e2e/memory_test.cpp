// The end of memory, end to end: the real program with its address space limited.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

std::string lastLine(const std::string& text) {
  std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
  return trimmed.substr(trimmed.find_last_of('\n') + 1);
}

TEST(MemoryEndToEnd, MemoryThatRunsOutEndsTheRunWithOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
  // Reading a directory of this many names takes more than the room left above the
  // program's own few MiB.
  TempDir dir;
  dir.mkdir("MANY");
  for (int i = 0; i < 20000; ++i)
    dir.write("MANY/a_rather_long_file_name_" + std::to_string(i), "");
  Outcome run = runPipedWithin(16u << 20, {"MANY"}, "", dir.path());
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.err, "dupsnoop: Out of memory\n");
  // The transcript up to the failure is kept (the banner at least: the directory is read
  // first to test that it exists), and ends with the failure's name.
  EXPECT_TRUE(run.out.starts_with("\u2552")) << run.out;
  EXPECT_EQ(lastLine(run.out), "Out of memory");
}

}  // namespace
}  // namespace dupsnoop::e2e
