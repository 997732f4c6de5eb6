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
// Different from itself, and a file that cannot be found any more is Different from every
// file (nothing is created for it); one that exists and cannot be read ends the run through
// the fatal error path. Ranges that hold nothing but holes, or lie beyond the current end, in
// both files are equal without a read.
void compareFiles(platform::Platform& platform, std::string& path1, std::string& path2,
                  CompareResult& result);

// The list an entry of the passes belongs to.
enum class ListSide { Source, Target };

// What the duplicate passes compare with: the plain comparison, or an engine with the same
// answers that reads each file about once.
class Comparer {
 public:
  virtual ~Comparer() = default;
  virtual void compareFiles(std::string& path1, std::string& path2, CompareResult& result) = 0;
  // Called once as the passes begin, with the directories and the sorted lists they walk;
  // acrossLists: passes A and B run (the directories differ).
  virtual void beginPasses(const std::string& /*sourceDir*/, const std::string& /*targetDir*/,
                           const dosfs::FileList& /*sourceList*/,
                           const dosfs::FileList& /*targetList*/, bool /*acrossLists*/) {}
  // Called as each pass ('A', 'B' or 'C') begins, after its status line.
  virtual void beginPass(char /*pass*/) {}
  // The first inner index from `from` up to `end` (exclusive) whose pair with the outer entry
  // the passes may hand to compareFiles: every pair skipped is one whose compareFiles would
  // give no Identical and end no run, or one that is no candidate. The plain comparison knows
  // nothing ahead and answers `from`.
  virtual int nextCandidate(ListSide /*outerSide*/, int /*outer*/, ListSide /*innerSide*/, int from,
                            int /*end*/) {
    return from;
  }
  // The passes are over.
  virtual void endPasses() {}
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
