/*
 * Runs compareFiles and blockSizeFor against a fake file system and checks the verdict, the reads
 * and opens it cost, and the order in which the two paths come back. A test puts files into a
 * Comparison, calls its compare() and then looks at what the fake has gathered. Those counters and
 * lists build up over the life of one Comparison, so cases that count from zero take a fresh one.
 * The fake machine's free storage sets the block size, which lets small files cross block
 * boundaries.
 */
#include "dups/compare_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"

namespace dupsnoop::dups {
namespace {

using testing::FakeDos;
using testing::FakeMachine;
using testing::RunAborted;
using testing::ScriptedInput;

constexpr const char* pathA = "C:\\D\\A.DAT       ";  // as the passes build it: 12-character field
constexpr const char* pathB = "C:\\D\\B.DAT       ";
// The same names without padding: files are added to the fake under these, and its byte counts and
// the path of a fatal error use them too.
constexpr const char* fileA = "C:\\D\\A.DAT";
constexpr const char* fileB = "C:\\D\\B.DAT";

struct Outcome {
  CompareResult result;
  std::string path1;
  std::string path2;
};

// The fake file system that also notes every read as "A 0+256": file, offset and count.
struct RecordingDos : FakeDos {
  std::vector<std::string> reads;
  std::map<int, std::string> names;

  platform::BinaryOpen openBinary(std::string_view path) override {
    platform::BinaryOpen opened = FakeDos::openBinary(path);
    if (opened.status == platform::BinaryOpen::Status::Opened) {
      names[opened.handle] = path.starts_with(fileA) ? "A" : "B";
    }
    return opened;
  }
  platform::IoError readAt(int handle, FileSize offset, std::span<std::uint8_t> into) override {
    // Noted before the read is passed on, so a read that fails or asks for no bytes is listed too,
    // the latter as "A 0+0".
    reads.push_back(names[handle] + " " + std::to_string(offset) + "+" +
                    std::to_string(into.size()));
    return FakeDos::readAt(handle, offset, into);
  }
};

struct Comparison {
  RecordingDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  platform::Platform platform{screen, keyboard, dos, machine};

  Comparison() { machine.storage = 1536; }  // blocks of 256 bytes unless a test says otherwise

  // Takes the paths by value because compareFiles may exchange them; the copies go back in the
  // Outcome. The checks after the call hold for any verdict.
  Outcome compare(std::string path1 = pathA, std::string path2 = pathB) {
    CompareResult result = CompareResult::NoMemory;
    compareFiles(platform, path1, path2, result);
    EXPECT_EQ(dos.openNow(), 0) << "a file was left open";
    EXPECT_LE(dos.mostOpenAtOnce(), 2);
    EXPECT_EQ(dos.filesCreated(), 0);
    return {result, path1, path2};
  }
  std::int64_t readFrom(const char* file) {
    auto it = dos.bytesRead.find(file);
    return it == dos.bytesRead.end() ? 0 : it->second;
  }
};

// Letters 'a' to 'w', repeating every 23 bytes, so no byte is NUL. As 256 is not a multiple of 23,
// byte 0 is 'a' but byte 256 is 'd' (256 % 23 = 3): a block taken from the wrong offset in one
// file would show.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

std::string withLastByteChanged(std::string bytes) {
  bytes.back() = static_cast<char>(bytes.back() ^ 1);
  return bytes;
}

// Each row fits half the free bytes, rounded down, less 512: 10000 gives 5000 - 512 = 4488. A
// result below 256 becomes 0, as for 1535 (767 - 512 = 255), and one above 16383 is cut to that,
// as for 33792 (16896 - 512 = 16384). The last row lies beyond the signed 32-bit range.
TEST(BlockSizeFor, FollowsHalfTheFreeStorageLessTheReserve) {
  struct Case {
    std::uint32_t free;
    int block;
  };
  for (const Case& c : std::vector<Case>{{0, 0},
                                         {1535, 0},
                                         {1536, 256},
                                         {2047, 511},
                                         {10000, 4488},
                                         {33791, 16383},
                                         {33792, 16383},
                                         {4000000000u, 16383}}) {
    EXPECT_EQ(blockSizeFor(c.free), c.block) << c.free;
  }
}

TEST(CompareFiles, CommonLengthsAroundTheBlockSize) {
  // Blocks of 256 bytes: the bytes read from each file show how the common length was cut.
  struct Case {
    std::size_t length;
    std::int64_t readWhenEqual;
  };
  for (const Case& c :
       std::vector<Case>{{255, 255}, {256, 256}, {257, 257}, {512, 512}, {1000, 1000}}) {
    {
      Comparison t;
      t.dos.addFile(fileA, pattern(c.length));
      t.dos.addFile(fileB, pattern(c.length));
      EXPECT_EQ(t.compare().result, CompareResult::Identical) << c.length;
      EXPECT_EQ(t.readFrom(fileA), c.readWhenEqual) << c.length;
      EXPECT_EQ(t.readFrom(fileB), c.readWhenEqual) << c.length;
    }
    {
      Comparison t;
      t.dos.addFile(fileA, pattern(c.length));
      // The change sits in the last piece read: for 257 that is the lone byte after the first
      // block, so a comparison that dropped the rest would answer Identical.
      t.dos.addFile(fileB, withLastByteChanged(pattern(c.length)));
      EXPECT_EQ(t.compare().result, CompareResult::Different) << c.length;
    }
  }
}

TEST(CompareFiles, EachStepPositionsBothFilesAndReadsTheFirstPathFirst) {
  // Blocks of 256 bytes.
  struct Case {
    std::size_t length;
    std::vector<std::string> reads;
  };
  // At 512 the blocks use up the whole length, yet a last step still asks both files for 0 bytes;
  // at 256 there is no such step. Two empty files take one step of 0 bytes.
  const std::vector<Case> cases = {
      {0, {"A 0+0", "B 0+0"}},
      {255, {"A 0+255", "B 0+255"}},
      {256, {"A 0+256", "B 0+256"}},  // one step, no rest
      {257, {"A 0+256", "B 0+256", "A 256+1", "B 256+1"}},
      {512, {"A 0+256", "B 0+256", "A 256+256", "B 256+256", "A 512+0", "B 512+0"}},
  };
  for (const Case& c : cases) {
    Comparison t;
    t.dos.addFile(fileA, pattern(c.length));
    t.dos.addFile(fileB, pattern(c.length));
    EXPECT_EQ(t.compare().result, CompareResult::Identical) << c.length;
    EXPECT_EQ(t.dos.reads, c.reads) << c.length;
  }
}

// B is two bytes longer, so it becomes the first path. Its tail at offset 3 is read first; as both
// bytes are NUL, the 3 common bytes follow, B before A.
TEST(CompareFiles, TailIsReadFromTheLongerFileAloneBeforeBothAreOpened) {
  Comparison t;
  t.dos.addFile(fileA, "abc");
  t.dos.addFile(fileB, std::string("abc\0\0", 5));
  EXPECT_EQ(t.compare().result, CompareResult::Identical);
  EXPECT_EQ(t.dos.reads, (std::vector<std::string>{"B 3+2", "B 0+3", "A 0+3"}));
  std::vector<std::string> opens;
  for (const auto& line : t.dos.log)
    if (line.starts_with("open") || line.starts_with("close")) opens.push_back(line);
  // A and B are each opened alone to be measured, then B alone for its tail, then both together
  // for the common bytes.
  EXPECT_EQ(opens, (std::vector<std::string>{
                       "open binary C:\\D\\A.DAT       ", "close C:\\D\\A.DAT",
                       "open binary C:\\D\\B.DAT       ", "close C:\\D\\B.DAT",
                       "open binary C:\\D\\B.DAT       ", "close C:\\D\\B.DAT",
                       "open binary C:\\D\\B.DAT       ", "open binary C:\\D\\A.DAT       ",
                       "close C:\\D\\A.DAT", "close C:\\D\\B.DAT"}));
}

TEST(CompareFiles, FirstDifferingBlockEndsTheComparison) {
  Comparison t;
  std::string bytes = pattern(256 * 5);
  t.dos.addFile(fileA, bytes);
  bytes[256] = 'X';  // first byte of the second block
  t.dos.addFile(fileB, bytes);
  EXPECT_EQ(t.compare().result, CompareResult::Different);
  EXPECT_EQ(t.readFrom(fileA), 512);
  EXPECT_EQ(t.readFrom(fileB), 512);
}

TEST(CompareFiles, DifferenceInTheFirstByteIsFound) {
  Comparison t;
  std::string bytes = pattern(3000);
  t.dos.addFile(fileA, bytes);
  bytes[0] = 'X';
  t.dos.addFile(fileB, bytes);
  EXPECT_EQ(t.compare().result, CompareResult::Different);
}

// The longer file may exceed the shorter by at most 127 bytes, all NUL. Cheap checks come first: a
// surplus of 128 or more is settled by the lengths, a tail that is not NUL without reading the
// shorter file, and only then are the common bytes read.
TEST(CompareFiles, NulTailOfTheLongerFile) {
  const std::string common = pattern(300);
  std::string nonNulTail(50, '\0');
  nonNulTail[49] = '\x01';
  struct Case {
    std::string longer;
    CompareResult result;
    std::int64_t readFromShorter;  // 0 when the tail already decided
  };
  const std::vector<Case> cases = {
      {common + std::string(1, '\0'), CompareResult::Identical, 300},
      {common + std::string(127, '\0'), CompareResult::Identical, 300},
      {common + std::string(128, '\0'), CompareResult::Different, 0},
      {common + std::string(5000, '\0'), CompareResult::Different, 0},
      {common + "\x01", CompareResult::Different, 0},
      {common + nonNulTail, CompareResult::Different, 0},
      {withLastByteChanged(common) + std::string(3, '\0'), CompareResult::Different, 300},
  };
  for (const Case& c : cases) {
    Comparison t;
    t.dos.addFile(fileA, c.longer);
    t.dos.addFile(fileB, common);
    Outcome outcome = t.compare();
    EXPECT_EQ(outcome.result, c.result) << c.longer.size();
    EXPECT_EQ(t.readFrom(fileB), c.readFromShorter) << c.longer.size();
    if (c.longer.size() - common.size() >= 128) {
      EXPECT_EQ(t.dos.binaryOpens, 2) << "only the lengths are taken";
    }
  }
}

TEST(CompareFiles, EmptyFileAgainstNulBytesExchangesThePaths) {
  for (std::size_t nuls = 1; nuls <= 127; ++nuls) {
    Comparison t;
    t.dos.addFile(fileA, "");
    t.dos.addFile(fileB, std::string(nuls, '\0'));
    Outcome outcome = t.compare();
    EXPECT_EQ(outcome.result, CompareResult::Identical) << nuls;
    EXPECT_EQ(outcome.path1, pathB) << nuls;
    EXPECT_EQ(outcome.path2, pathA) << nuls;
  }
}

// The exchange depends on the lengths alone, not on the verdict: 2 bytes against 300 are
// Different, yet the paths come back reversed. Equal lengths leave them as given, whether or not
// the contents match.
TEST(CompareFiles, OnlyAShorterFirstPathIsExchanged) {
  struct Case {
    std::string a;
    std::string b;
    CompareResult result;
    bool exchanged;
  };
  const std::vector<Case> cases = {
      {"abc", std::string("abc\0", 4), CompareResult::Identical, true},
      {std::string("abc\0", 4), "abc", CompareResult::Identical, false},
      {"abc", "abc", CompareResult::Identical, false},
      {"abc", "abd", CompareResult::Different, false},
      {"", "", CompareResult::Identical, false},
      {"ab", std::string(300, 'x'), CompareResult::Different, true},  // decided by the lengths
  };
  for (const Case& c : cases) {
    Comparison t;
    t.dos.addFile(fileA, c.a);
    t.dos.addFile(fileB, c.b);
    Outcome outcome = t.compare();
    EXPECT_EQ(outcome.result, c.result) << c.a << "/" << c.b;
    EXPECT_EQ(outcome.path1, c.exchanged ? pathB : pathA) << c.a << "/" << c.b;
    EXPECT_EQ(outcome.path2, c.exchanged ? pathA : pathB) << c.a << "/" << c.b;
  }
}

TEST(CompareFiles, TooLittleFreeStorageLeavesThePairUncompared) {
  Comparison t;
  t.machine.storage = 1535;
  t.dos.addFile(fileA, "same");
  t.dos.addFile(fileB, "same");
  EXPECT_EQ(t.compare().result, CompareResult::NoMemory);
  EXPECT_TRUE(t.dos.reads.empty());
  // One byte more lifts the block size from 0 to 256. Storage is looked at anew in each call, so
  // the same pair now goes through.
  t.machine.storage = 1536;
  EXPECT_EQ(t.compare().result, CompareResult::Identical);
}

TEST(CompareFiles, LargeFreeStorageGivesBlocksOf16383Bytes) {
  Comparison t;
  // Half of 33791 less 512 is 16383, the largest block, so 16384 bytes take one full block and a
  // step of one byte.
  t.machine.storage = 33791;
  t.dos.addFile(fileA, pattern(16384));
  t.dos.addFile(fileB, pattern(16384));
  EXPECT_EQ(t.compare().result, CompareResult::Identical);
  EXPECT_EQ(t.dos.reads,
            (std::vector<std::string>{"A 0+16383", "B 0+16383", "A 16383+1", "B 16383+1"}));
}

TEST(CompareFiles, OneFileUnderTwoNamesIsNotItsOwnDuplicate) {
  Comparison t;
  t.dos.addFile(fileA, "contents");
  t.dos.addLink(fileB, fileA);
  EXPECT_EQ(t.compare().result, CompareResult::Different);
  // The contents would match, so the verdict has to come from both names leading to one file,
  // before anything is read.
  EXPECT_TRUE(t.dos.reads.empty());
  // The same path twice, as one directory given in two spellings gives it.
  EXPECT_EQ(t.compare(pathA, "D\\A.DAT").result, CompareResult::Different);
  EXPECT_EQ(t.compare(pathA, pathA).result, CompareResult::Different);
}

// A file that cannot be found any more is Different from every file, an empty one and one of
// NUL bytes too, whichever path it is given as; nothing is read, exchanged or created.
TEST(CompareFiles, VanishedFileIsNobodysDuplicateAndIsNotCreated) {
  // The first two contents are those a missing file would match if it counted as empty: length 0,
  // and a tail of five NULs.
  for (const std::string& other : {std::string(), std::string(5, '\0'), std::string("x")}) {
    for (bool vanishedFirst : {false, true}) {
      Comparison t;
      t.dos.addFile(fileA, other);
      std::string first = vanishedFirst ? pathB : pathA;
      std::string second = vanishedFirst ? pathA : pathB;
      Outcome o = t.compare(first, second);
      EXPECT_EQ(o.result, CompareResult::Different) << other.size();
      EXPECT_EQ(o.path1, first) << other.size();
      EXPECT_TRUE(t.dos.reads.empty()) << other.size();
      EXPECT_FALSE(t.dos.exists(fileB));
    }
  }
  Comparison t;  // two of them
  EXPECT_EQ(t.compare().result, CompareResult::Different);
}

TEST(CompareFiles, FileThatCannotBeReadEndsTheRunWithItsPath) {
  enum class Failure { Open, Read };
  struct Case {
    Failure failure;
    const char* which;
    FatalError error;
  };
  for (const Case& c : std::vector<Case>{{Failure::Open, fileA, FatalError::PermissionDenied},
                                         {Failure::Open, fileB, FatalError::TooManyFiles},
                                         {Failure::Read, fileA, FatalError::DeviceIoError},
                                         {Failure::Read, fileB, FatalError::DeviceIoError}}) {
    Comparison t;
    t.screen.setViewport(15, 22);
    t.dos.addFile(fileA, "same");
    t.dos.addFile(fileB, "same");
    FakeDos::File& broken = *t.dos.file(c.which);
    (c.failure == Failure::Open ? broken.binaryOpenError : broken.readError) = c.error;
    // compareFiles is called directly here: the fatal error arrives as an exception, which would
    // leave compare() before its own checks, so open files are counted again below.
    std::string path1 = pathA;
    std::string path2 = pathB;
    CompareResult result = CompareResult::Different;
    try {
      compareFiles(t.platform, path1, path2, result);
      ADD_FAILURE() << c.which << " was read";
    } catch (const RunAborted& aborted) {
      EXPECT_EQ(aborted.error, c.error);
      EXPECT_EQ(aborted.path, c.which);
    }
    EXPECT_EQ(t.screen.rowText(15), std::string(fatalMessage(c.error)) + ": " + c.which);
    EXPECT_EQ(t.dos.openNow(), 0);
  }
}

// Files that shrink after they were opened for the comparison: the bytes beyond their new end
// count as 00h and cost no read; beyond both ends the rest is equal at once.
TEST(CompareFiles, BytesBeyondTheEndOfAFileThatShrankCostNoRead) {
  const std::size_t length = 1 << 20;
  std::string data = pattern(150);
  std::string padded = data + std::string(length - 150, '\0');
  struct Case {
    const char* what;
    std::string a, b;
    bool shrinkA, shrinkB;
    CompareResult result;
    std::int64_t mostA, mostB;  // bytes read from each
  };
  // The cut at 150 falls inside the first block of 256. In the last case byte 150 is then NUL on
  // one side and a letter on the other, so one block settles it; in the second, A is read on to
  // show that it is NUL, while B costs at most its 150 bytes.
  const std::vector<Case> cases = {
      {"both shrink", pattern(length), pattern(length), true, true, CompareResult::Identical, 150,
       150},
      {"one shrinks, the other is NUL beyond", padded, pattern(length), false, true,
       CompareResult::Identical, static_cast<std::int64_t>(length), 150},
      {"one shrinks, the other is not NUL beyond", pattern(length), pattern(length), true, false,
       CompareResult::Different, 256, 256},
  };
  for (const Case& c : cases) {
    Comparison t;
    t.dos.addFile(fileA, c.a);
    t.dos.addFile("C:\\D\\B.DAT", c.b);
    // The cut is made inside the fourth open, when the lengths have already been taken, so the
    // comparison still works with the full length.
    int opens = 0;
    t.dos.onBinaryOpen = [&](std::string_view) {
      // The fourth open is of B for its bytes, after both were measured and A opened.
      if (++opens != 4) return;
      if (c.shrinkA) t.dos.file(fileA)->contents.resize(150);
      if (c.shrinkB) t.dos.file("C:\\D\\B.DAT")->contents.resize(150);
    };
    EXPECT_EQ(t.compare().result, c.result) << c.what;
    EXPECT_LE(t.readFrom(fileA), c.mostA) << c.what;
    EXPECT_LE(t.readFrom("C:\\D\\B.DAT"), c.mostB) << c.what;
  }
}

}  // namespace
}  // namespace dupsnoop::dups
