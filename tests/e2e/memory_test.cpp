// The end of memory, end to end: the real program with its address space limited.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

// --apply too: a failed allocation ends it with a failure, not by an uncaught std::bad_alloc
// (an abort, exit code 134, a core). Here the report is read whole first: it holds more than
// the limit leaves, so nothing is shown and nothing deleted.
TEST(MemoryEndToEnd, MemoryThatRunsOutEndsAnApplyWithOutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#endif
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("T/B.TXT", "alpha");
  ASSERT_EQ(runPiped({"S", "T", "OUT.BAT"}, "", dir.path()).exitCode, 0);
  std::ifstream in(dir.path() + "/OUT.BAT", std::ios::binary);
  std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t marker = report.find("***");
  ASSERT_NE(marker, std::string::npos) << report;
  report.replace(marker, 3, "DEL");
  // Comment lines before the first block are allowed; 24 MiB of them.
  std::string padding;
  for (int i = 0; i < 24 * 1024 * 1024 / 64; ++i) padding += "REM " + std::string(58, '-') + "\r\n";
  dir.write("OUT.BAT", padding + report);
  Outcome applied = runPipedWithin(16u << 20, {"--apply", "OUT.BAT", "--yes"}, "", dir.path());
  EXPECT_EQ(applied.exitCode, 1) << applied.err;
  EXPECT_EQ(applied.err, "dupsnoop: Out of memory\n");
  EXPECT_EQ(applied.out, "");
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/S/A.TXT"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/T/B.TXT"));
  // The same report applies with room enough.
  Outcome dry = runPiped({"--apply", "OUT.BAT", "--dry-run"}, "", dir.path());
  EXPECT_EQ(dry.exitCode, 0) << dry.err;
}

}  // namespace
}  // namespace dupsnoop::e2e
