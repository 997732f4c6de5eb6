#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "dups/compare_files.h"
#include "dups/content_reading.h"
#include "platform/platform.h"

namespace dupsnoop::dups {

class TaskPool;

// The comparison behind the passes that gives exactly the plain comparison's answers (result
// code, exchanged paths, the fatal error at the same pair) while reading each file's contents
// about once. For every listed path it remembers, as far as it has needed to learn them:
//  - the facts of the file: length, identity, modification time (or that it is missing);
//  - a fingerprint of its first block, bytes beyond the end taken as 00h;
//  - the length of its "core", the contents without the trailing run of 00h bytes, and a
//    fingerprint of that core.
// Two files are the same content (a NUL tail of fewer than 128 bytes allowed) exactly when
// their cores are equal and their lengths lie within 128 of each other, so different core
// lengths or fingerprints are Different without a read. Identical is only ever decided from
// the bytes themselves: a pair read side by side, or a group of copies confirmed in one pass
// against a first file, and the facts of both files checked again just before.
//
// What it relies on, and so guarantees: a fact is re-checked (the file's length, identity and
// modification time, asked without opening it) when it is older than factLifetime, one second
// of the machine's clock, as seen at the next comparison or the next 1024 pairs that the
// inline content keys do not settle; a fingerprint is dropped as soon as a file's length,
// identity or modification time is seen to differ from when it was taken, and both files of a
// pair are checked so just before it is declared Identical, or at most heldWindow (20 ms)
// before it where the readers checked them after reading ahead (never on a machine without a
// clock, whose reading of 0 tells no age). A file that stops being readable within that
// second is not noticed at a pair that is settled without reading it.
// A file whose reading failed, or any pair while free storage is 33791 bytes or less, goes
// through the plain comparison, which then shows the failure exactly as it would have.
//
// With readers, what it would learn pair by pair is mostly learnt as the passes begin, by that
// many threads at once (see readAhead); the answers are the same, whatever the number. That
// takes at most largestGroup + 1 open files a reader, and memory of two chunks a reader.
class ContentEngine : public Comparer {
 public:
  // readers 0: everything is learnt as the pairs come.
  explicit ContentEngine(platform::Platform& platform, int readers = 0);
  ~ContentEngine() override;
  ContentEngine(const ContentEngine&) = delete;
  ContentEngine& operator=(const ContentEngine&) = delete;

  void compareFiles(std::string& path1, std::string& path2, CompareResult& result) override;
  void beginPasses(const std::string& sourceDir, const std::string& targetDir,
                   const dosfs::FileList& sourceList, const dosfs::FileList& targetList) override;

  // Facts older than this are taken again before they decide anything.
  static constexpr std::int64_t factLifetime = 1000;  // milliseconds
  // The first block that is fingerprinted on its own; a file no longer is read whole at once.
  static constexpr std::size_t firstBlock = firstBlockBytes;
  // Each read takes this much at most, into buffers kept for the whole run; small enough that
  // the chunks of a pair, and those of the readers next to each other, stay in the processor's
  // own cache while they are compared and hashed (larger chunks measured slower).
  static constexpr std::size_t chunkSize = 64 * 1024;
  // The most further copies confirmed together with one pair.
  static constexpr std::size_t largestGroup = 32;
  // The most threads that read ahead: beyond this many, reading from the file system's cache
  // goes no faster.
  static constexpr int mostReaders = 8;
  // A run of near sizes of at most this many files is read side by side at once, without a
  // look at the first blocks before.
  static constexpr std::size_t fewFiles = 4;
  // Facts found to hold at most this long ago stand for the check just before Identical.
  static constexpr std::int64_t heldWindow = 20;  // milliseconds

 protected:
  bool checkDifferent(ListSide side1, int index1, ListSide side2, int index2) override;

 private:
  struct Record;
  class OpenFiles;
  enum class Step { Done, Changed, Failed };

  int recordFor(const std::string& path);
  Record& record(ListSide side, int index);
  void tick();
  bool fresh(Record& r);
  void forget(Record& r);
  static bool provablyDifferent(const Record& a, const Record& b);

  Step takeFacts(Record& r, OpenFiles& files);
  void learnFacts(Record& r, bool missing, const platform::FileInfo& info);
  Step readInto(Record& r, OpenFiles& files, FileSize offset, std::span<std::uint8_t> into);
  Step takeFirstBlock(Record& r, OpenFiles& files);
  Step takeCore(Record& r, OpenFiles& files);
  Step readSideBySide(Record& longer, Record& shorter, OpenFiles& files, bool& equal);
  Step confirmGroup(Record& base, Record& partner, OpenFiles& files, bool& equal);
  bool mayJoin(Record& r, Record& base, OpenFiles& files);
  bool unchangedNow(Record& r);
  void join(Record& base, Record& member);
  void indexCore(const Record& r);
  void publishKey(const Record& r);
  void newEpoch();
  int idOf(const Record& r) const;
  // Whether group is a group of files still known equal (-1: none).
  bool alive(int group) const { return group >= 0 && groupAlive_[static_cast<std::size_t>(group)]; }

  // Reading ahead, in stages: the files that have a partner of a near size, their first
  // blocks, then the groups of files that nothing tells apart, each read side by side.
  void readAhead();
  void readAheadStages();
  std::vector<std::vector<int>> sizeRuns() const;
  void glimpseAll(const std::vector<int>& ids);
  void learnFirst(Record& r, std::uint64_t firstHash, FileSize meaningful);
  std::vector<std::vector<int>> groupsByKey(const std::vector<int>& ids, bool byCore) const;
  void readGroups(const std::vector<std::vector<int>>& groups, bool unknown);
  void checkGroups();
  bool heldJustNow(Record& r);

  // What to do with a pair: a result of the engine, or the plain comparison.
  enum class Verdict { Different, Identical, Plain };
  Verdict decide(int longer, int shorter, OpenFiles& files);

  platform::Platform& platform_;
  std::vector<Record> records_;
  std::unordered_map<std::string, int> byPath_;
  std::vector<int> sourceRecords_;  // by entry index - 1
  std::vector<int> targetRecords_;
  // Records with a core fingerprint, by core length and fingerprint.
  std::unordered_map<std::uint64_t, std::vector<int>> byCore_;
  std::vector<bool> groupAlive_;
  std::uint32_t epoch_ = 1;
  std::int64_t epochStart_ = 0;
  std::uint32_t callsSinceClock_ = 0;
  // Left uninitialised: a page of them is touched only when a read first reaches it.
  std::unique_ptr<std::uint8_t[]> buffer1_;
  std::unique_ptr<std::uint8_t[]> buffer2_;
  std::unique_ptr<CoreHasher> hasher1_;
  std::unique_ptr<CoreHasher> hasher2_;
  std::vector<std::unique_ptr<CoreHasher>> memberHashers_;
  std::unique_ptr<TaskPool> pool_;  // none without readers
  std::vector<std::unique_ptr<GroupBuffers>> readerBuffers_;
};

}  // namespace dupsnoop::dups
