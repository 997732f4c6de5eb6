#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dosfs/file_list.h"
#include "platform/platform.h"

namespace dupsnoop::dups {

enum class CompareResult : std::int16_t {
  Different = 0,
  Identical = -1,
  NoMemory = 2,  // too little free storage: the pair was not compared
};

// A longer file whose extra bytes number this many or more is Different without a read.
inline constexpr FileSize tailLimit = 128;
// Below this much free storage a pair is not compared (NoMemory).
inline constexpr std::uint32_t leastFreeStorage = 1536;
inline constexpr int largestBlock = 16383;

// The bytes read from each file at a time with freeStorage bytes free: half of it less a
// reserve of 512, at most 16383; 0 when less than 1536 bytes are free.
int blockSizeFor(std::uint32_t freeStorage);

// Identical when the bytes of the shorter file's length match and the longer file's extra
// bytes, fewer than 128, are all 00h. Exchanges path1 and path2 when path1 names the shorter
// file, so that path1 names the longer one afterwards. One file reached under two names is
// Different from itself. A file that vanished counts as empty; one that exists and cannot be
// read ends the run through the fatal error path.
void compareFiles(platform::Platform& platform, std::string& path1, std::string& path2,
                  CompareResult& result);

// The list an entry of the passes belongs to.
enum class ListSide { Source, Target };

// What the duplicate passes compare with: the plain comparison, or an engine with the same
// answers that remembers what it has read.
class Comparer {
 public:
  virtual ~Comparer() = default;
  virtual void compareFiles(std::string& path1, std::string& path2, CompareResult& result) = 0;
  // Called once as the passes begin, with the directories and the sorted lists they walk.
  virtual void beginPasses(const std::string& /*sourceDir*/, const std::string& /*targetDir*/,
                           const dosfs::FileList& /*sourceList*/,
                           const dosfs::FileList& /*targetList*/) {}
  // True only when compareFiles on the paths of the two entries (1-based) would give no
  // Identical and end no run, so that the passes may go on without it. Asked before every
  // compareFiles of the passes, millions of times, so the common answer is inline.
  bool knownDifferent(ListSide side1, int index1, ListSide side2, int index2) {
    std::uint64_t key1 = contentKey(side1, index1);
    std::uint64_t key2 = contentKey(side2, index2);
    if (key1 != 0 && key2 != 0 && key1 != key2) return true;
    return checkDifferent(side1, index1, side2, index2);
  }
  // The keys knownDifferent reads, per entry (index - 1), for the passes to skip at once
  // the pairs of two different non-zero keys, which knownDifferent would answer without a
  // call. They change only within calls to the comparer.
  const std::vector<std::uint64_t>& contentKeys(ListSide side) const {
    return side == ListSide::Source ? sourceKeys_ : targetKeys_;
  }

 protected:
  // Per entry of each list (index - 1), a key of its contents that a comparer may keep:
  // 0 when unknown; entries of two different non-zero keys are never Identical.
  std::vector<std::uint64_t> sourceKeys_;
  std::vector<std::uint64_t> targetKeys_;
  // What knownDifferent answers when the keys do not tell.
  virtual bool checkDifferent(ListSide /*side1*/, int /*index1*/, ListSide /*side2*/,
                              int /*index2*/) {
    return false;
  }

 private:
  std::uint64_t contentKey(ListSide side, int index) const {
    const std::vector<std::uint64_t>& keys = side == ListSide::Source ? sourceKeys_ : targetKeys_;
    auto at = static_cast<std::size_t>(index - 1);
    return at < keys.size() ? keys[at] : 0;
  }
};

// The plain comparison behind the Comparer interface.
class PlainComparer : public Comparer {
 public:
  explicit PlainComparer(platform::Platform& platform) : platform_(platform) {}
  void compareFiles(std::string& path1, std::string& path2, CompareResult& result) override {
    dups::compareFiles(platform_, path1, path2, result);
  }

 private:
  platform::Platform& platform_;
};

}  // namespace dupsnoop::dups
