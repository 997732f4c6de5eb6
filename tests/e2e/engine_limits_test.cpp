// The real program where the machine gives little: an address space with room for the run but
// not for every reader's stack and buffers. The readers that cannot start or cannot take their
// room leave their work to the passes, which give the run without the limit.
#include <gtest/gtest.h>

#include <string>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

std::string bytesOf(std::size_t length, int seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>('a' + (i * 3 + static_cast<std::size_t>(seed)) % 17);
  return bytes;
}

TEST(EngineLimits, LittleAddressSpaceForReadersGivesTheRunWithoutTheLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer needs more address space than the limits leave";
#endif
  TempDir dir;
  // More files than the pass thread reads by itself before the readers start.
  for (int k = 0; k < 100; ++k) {
    std::string bytes = bytesOf(70000, k % 4);
    if (k % 5 == 1) bytes += std::string(static_cast<std::size_t>(k), '\0');
    dir.write("S/F" + std::to_string(k), bytes);
  }
  Outcome free = runPiped({"S"}, "", dir.path());
  ASSERT_EQ(free.exitCode, 0) << free.err;
  ASSERT_NE(free.out.find(" DUP  = "), std::string::npos);
  for (std::size_t mebibytes : {16, 20, 28, 40}) {
    Outcome limited = runPipedWithin(mebibytes << 20, {"S"}, "", dir.path());
    EXPECT_EQ(limited.exitCode, 0) << mebibytes << " MiB: " << limited.err;
    EXPECT_EQ(limited.out, free.out) << mebibytes << " MiB";
  }
}

}  // namespace
}  // namespace dupsnoop::e2e
