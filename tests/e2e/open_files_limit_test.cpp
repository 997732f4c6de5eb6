// The real program with few files allowed open at once: the readers that read ahead meet the
// limit and leave those files to their pairs, which then give the answers of a run without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string bytesOf(std::size_t length, int seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>('a' + (i * 5 + static_cast<std::size_t>(seed)) % 19);
  return bytes;
}

// Crowds of copies larger than a reader's group, with NUL tails and near misses, in sizes
// across the first block and the chunk.
void fill(TempDir& dir) {
  const std::vector<std::size_t> sizes = {900, 20000, 70000};
  for (const char* side : {"S/", "T/"}) {
    for (std::size_t s = 0; s < sizes.size(); ++s) {
      std::string base = bytesOf(sizes[s], static_cast<int>(s));
      for (int k = 0; k < 40; ++k) {
        std::string bytes = base;
        if (k % 7 == 1) bytes += std::string(static_cast<std::size_t>(k), '\0');
        if (k % 7 == 2) bytes[bytes.size() - 1] = 'Z';
        if (k % 7 == 3) bytes += std::string(128, '\0');
        dir.write(std::string(side) + "F" + std::to_string(s) + "_" + std::to_string(k), bytes);
      }
    }
  }
}

TEST(OpenFilesLimit, ARunWithFewFilesAllowedOpenGivesTheSameRun) {
  TempDir dir;
  fill(dir);
  Outcome free = runPiped({"S", "T", "R.TXT"}, "", dir.path());
  ASSERT_EQ(free.exitCode, 0) << free.err;
  std::string report = readFile(std::filesystem::path(dir.path()) / "R.TXT");
  ASSERT_NE(report.find("***"), std::string::npos) << "the run finds copies";
  // Standard input, output and error, the two files of a pair and the report with its
  // temporary file fit in 16; in 40 a reader meets the limit inside a group.
  for (int limit : {16, 40, 100}) {
    std::filesystem::remove(std::filesystem::path(dir.path()) / "R.TXT");
    Outcome limited =
        runPipedLimited({"--nofile=" + std::to_string(limit)}, {"S", "T", "R.TXT"}, "", dir.path());
    EXPECT_EQ(limited.exitCode, 0) << limit << ": " << limited.err;
    EXPECT_EQ(limited.out, free.out) << limit;
    EXPECT_EQ(readFile(std::filesystem::path(dir.path()) / "R.TXT"), report) << limit;
  }
}

}  // namespace
}  // namespace dupsnoop::e2e
