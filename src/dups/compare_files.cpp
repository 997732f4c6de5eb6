#include "dups/compare_files.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "dups/compared_file.h"

namespace dupsnoop::dups {

namespace {

constexpr std::uint32_t freeForLargestBlock = 33791;  // more than this gives 16383
constexpr std::uint32_t reserve = 512;

using Bytes = std::vector<std::uint8_t>;

std::span<std::uint8_t> first(Bytes& bytes, FileSize count) {
  return std::span<std::uint8_t>(bytes).first(static_cast<std::size_t>(count));
}

// The extra bytes of the longer file, from the end of the common length on, are all 00h.
bool tailIsNul(platform::Platform& platform, const std::string& path, FileSize from,
               FileSize count) {
  ComparedFile longer(platform, path);
  Bytes tail(static_cast<std::size_t>(count));
  longer.read(from, tail);
  return std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; });
}

// The common length of both files holds the same bytes, read in blocks of blockSize.
bool commonBytesEqual(ComparedFile& file1, ComparedFile& file2, FileSize common,
                      FileSize blockSize) {
  if (blockSize >= common) {  // the whole common length in one step
    Bytes bytes1(static_cast<std::size_t>(common));
    Bytes bytes2(static_cast<std::size_t>(common));
    file1.read(0, bytes1);
    file2.read(0, bytes2);
    return bytes1 == bytes2;
  }
  Bytes block1(static_cast<std::size_t>(blockSize));
  Bytes block2(static_cast<std::size_t>(blockSize));
  const FileSize blocks = common / blockSize;
  for (FileSize k = 0; k < blocks; ++k) {
    // Blocks that are holes, or lie beyond the current end, in both files are equal: 00h.
    FileSize data = std::min(file1.nextData(k * blockSize), file2.nextData(k * blockSize));
    if (data >= common) return true;
    if (data / blockSize > k) {
      k = data / blockSize - 1;
      continue;
    }
    file1.read(k * blockSize, block1);
    file2.read(k * blockSize, block2);
    if (block1 != block2) return false;  // the remaining blocks are not read
  }
  const FileSize rest = common - blocks * blockSize;
  file1.read(blocks * blockSize, first(block1, rest));
  file2.read(blocks * blockSize, first(block2, rest));
  return std::equal(block1.begin(), block1.begin() + rest, block2.begin());
}

}  // namespace

int blockSizeFor(std::uint32_t freeStorage) {
  if (freeStorage < leastFreeStorage) return 0;
  if (freeStorage > freeForLargestBlock) return largestBlock;
  return static_cast<int>(freeStorage / 2 - reserve);
}

void compareFiles(platform::Platform& platform, std::string& path1, std::string& path2,
                  CompareResult& result) {
  result = CompareResult::Different;

  // Lengths, one file open at a time.
  MeasuredFile measured1 = measureFile(platform, path1);
  MeasuredFile measured2 = measureFile(platform, path2);
  // A file that cannot be found any more is nobody's duplicate.
  if (measured1.missing || measured2.missing) return;
  // Two names of one file (a hard link, a link, one directory in two spellings) are never
  // each other's duplicate: deleting the "copy" would delete the only one.
  if (measured1.identity && measured1.identity == measured2.identity) return;

  FileSize length1 = measured1.length;
  FileSize length2 = measured2.length;
  if (length1 < length2) {
    std::swap(path1, path2);  // the caller prints path1 as the longer file
    std::swap(length1, length2);
  }
  const FileSize difference = length1 - length2;
  if (difference >= tailLimit) return;
  if (difference > 0 && !tailIsNul(platform, path1, length2, difference)) return;

  ComparedFile file1(platform, path1);
  ComparedFile file2(platform, path2);
  const int blockSize = blockSizeFor(platform.machine.freeStorage());
  if (blockSize == 0) {
    result = CompareResult::NoMemory;
    return;
  }
  if (commonBytesEqual(file1, file2, length2, blockSize)) result = CompareResult::Identical;
}

}  // namespace dupsnoop::dups
