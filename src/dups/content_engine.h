#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dups/compare_files.h"
#include "dups/fact_trust.h"
#include "platform/platform.h"
#include "platform/spinning_mutex.h"

namespace dupsnoop::dups {

class GroupBuffers;

// The comparison behind the passes that gives exactly the plain comparison's answers (result
// code, exchanged paths, the fatal error at the same pair) for files that do not change during
// the run, while reading each file about once. Two files are the same content exactly when
// their cores (the contents without the trailing run of 00h bytes) are equal and their lengths
// lie less than 128 apart; so it asks, cheapest first, and stops at the first probe that tells
// a pair apart:
//  1. the facts of each file (missing, length, identity): two names of one file, a missing
//     file, lengths 128 or more apart;
//  2. the core length and a fingerprint of the core's last block, found from the end of the
//     file (holes skipped);
//  3. a fingerprint of the first block, only of files of a kind (core and last block) larger
//     than a group: a smaller kind goes straight to 4, whose first chunk is the first block;
//  4. the whole core, byte for byte, in one pass over a group of files that every probe found
//     alike: the group falls apart into classes of equal files. Identical comes only from here,
//     with the facts of both files checked again just before (see fact_trust.h).
// Background readers (none on one processor, else at most mostReaders, fewer for a few small
// files) work through the files in the order the passes will ask about them, probe by
// probe; a pair waits only for what its own two files are being asked, and does inline what no
// reader has taken. A file that cannot be
// read, or any pair while free storage is 33791 bytes or less, goes through the plain
// comparison, which then shows the failure exactly as it would have.
class ContentEngine : public Comparer {
 public:
  explicit ContentEngine(platform::Platform& platform, int processors = 1);
  ~ContentEngine() override;
  ContentEngine(const ContentEngine&) = delete;
  ContentEngine& operator=(const ContentEngine&) = delete;

  void compareFiles(std::string& path1, std::string& path2, CompareResult& result) override;
  void beginPasses(const std::string& sourceDir, const std::string& targetDir,
                   const dosfs::FileList& sourceList, const dosfs::FileList& targetList,
                   bool acrossLists) override;
  void beginPass(char pass) override;
  int nextCandidate(ListSide outerSide, int outer, ListSide innerSide, int from, int end) override;
  void endPasses() override;

  // The first block of a core that is fingerprinted, and the last: the end of a file tells
  // files of one size apart more often than its start, and with a small last block a crowd of
  // files of one size that differ at their ends costs a quarter of what it holds.
  static constexpr std::size_t firstBlock = 4096;
  static constexpr std::size_t lastBlock = 1024;
  // The longest core whose first block is not probed apart from its group's reading.
  static constexpr std::size_t shortCore = 4 * firstBlock;
  // A probe's room: the first block, or the last block with what lies before it of its
  // window.
  static constexpr std::size_t probeRoom = 2 * firstBlock;
  // The most files read side by side in one group.
  static constexpr std::size_t largestGroup = 16;
  // The most background readers, on two processors or more: beyond this many, reading from the
  // file system's cache goes no faster. Files on a disk take more: each reader mostly waits for
  // its own reads, and more reads under way are done sooner (a tenth to a sixth less time).
  static constexpr int mostReaders = 7;
  static constexpr int mostDiskReaders = 12;
  // The most probes a reader takes at once.
  static constexpr std::size_t probeBatch = 8;
  // The files, or the bytes listed, that make it worth starting one more reader.
  static constexpr std::size_t readerBacklog = 4;
  static constexpr std::int64_t readerBytes = std::int64_t{64} << 20;
  // The readers start when the pass thread's own reading first meets the disk, or once it has
  // read this many files or bytes from memory by itself: below that, starting them takes longer
  // than the reading they would share.
  static constexpr std::size_t inlineFiles = 64;
  static constexpr std::int64_t inlineBytes = std::int64_t{4} << 20;
  static constexpr std::size_t waitCheckEvery = 4;
  // How often the progress beside the screen is brought up to date, at most.
  static constexpr std::int64_t progressInterval = 250;  // milliseconds

 private:
  enum class Level : std::uint8_t { None, Facts, Tail, Head };
  struct Record {
    // The key of byPath_ (which keeps it in place for the engine's life): a snapshot of a
    // record, taken under the lock, copies no string.
    const std::string* path = nullptr;
    FileSize listed = -1;
    Level level = Level::None;
    bool missing = false;
    bool troubled = false;        // could not be opened or read: its pairs go the plain way
    bool busy = false;            // a thread is reading it
    std::uint32_t busySince = 0;  // the pass epoch of that reading
    std::uint32_t generation = 0;
    platform::FileInfo facts;
    FileSize core = 0;
    std::uint64_t tail = 0;
    std::uint64_t head = 0;
    int klass = -1;           // the class of files known equal to it
    std::uint8_t passes = 0;  // the passes that ask about it, as the listing shows
  };
  struct Probe;
  struct Job;
  using Hold = std::unique_lock<platform::SpinningMutex>;

  void comparePair(std::string& path1, std::string& path2, CompareResult& result);
  int recordFor(const std::string& path);
  int recordFor(std::string&& path);  // the path moved into the table when it is new
  int idOf(ListSide side, int index) const;
  bool knownDifferent(const Record& a, const Record& b);
  void forget(Record& r);
  void markTroubled(Record& r);
  // What the pass loops' scan needs of a record, kept beside it in one compact array (by
  // record id) so that a scan over thousands of files of one size stays in the cache: every
  // change of what it is made of goes through rekey.
  struct ScanKey {
    FileSize listed = -1;
    bool settled = false;  // core and tail known and trusted: level Tail, not troubled, there
    FileSize core = 0;
    std::uint64_t tail = 0;
  };
  static ScanKey scanKeyOf(const Record& r);
  static bool sameScanKey(const ScanKey& x, const ScanKey& y) {
    return x.listed == y.listed && x.settled == y.settled && x.core == y.core && x.tail == y.tail;
  }
  void rekey(const Record& r);
  // Both settled, with other cores or last blocks: the two files differ.
  static bool differByKey(const ScanKey& x, const ScanKey& y) {
    return x.settled && y.settled && (x.core != y.core || x.tail != y.tail);
  }
  // Where the settled files of one list lie, by their core and last block: the candidates of a
  // settled file in that list are the files not settled and those of its own kind, found
  // without passing over the rest one by one.
  struct ListIndex {
    std::vector<std::uint64_t> unsettled;  // a bit for each position of the list
    // Ascending positions of one kind: most kinds have one file, kept without a vector.
    struct Positions {
      int single = 0;            // the one position while several is empty (0: none)
      std::vector<int> several;  // all of them, once there are two or more
    };
    std::unordered_map<std::uint64_t, Positions> byKind;
    void add(const ScanKey& key, int position);
    void remove(const ScanKey& key, int position);
    int nextUnsettled(int from, int limit) const;
    int nextOfKind(const ScanKey& key, int from) const;
  };
  static std::uint64_t kindOf(const ScanKey& key);
  void buildIndexes();
  int scanLinearly(const Record& ra, const ScanKey& ka, const std::vector<int>& innerIds,
                   bool windowed, int from, int end);

  // Probes, claimed and published under the lock, read without it.
  // background: a reader's, which stops when the readers are stopped.
  Probe probe(const Record& snapshot, Level want, std::uint8_t* buffer, bool background);
  // The two halves of a probe: the opening with the file's facts (the handle, or -1 with the
  // outcome in p), then the probes beyond the facts on the open file.
  int openForProbe(const Record& snapshot, Probe& p);
  void probeOpen(int handle, Level want, std::uint8_t* buffer, bool background, Probe& p);
  // The files of a pair that nothing is known of yet (one or both; the other's facts known),
  // each opened once: their facts, and their last blocks too unless the facts already tell
  // the pair apart.
  void probePair(int id1, int id2, Hold& hold);
  // The open handle that probePair kept of the record, when it is still of that generation
  // (the slot is emptied either way), else -1; and the closing of all that are kept.
  int takeKept(int id, std::uint32_t generation);
  void closeKept();
  void publish(int id, std::uint32_t generation, const Probe& p);
  void ensure(int id, Level want, Hold& hold);

  // Groups: the files that may join one with base (and partner), claimed; then read.
  std::vector<int> gather(int base, int partner, std::size_t most);
  enum class GroupEnd { Done, TooManyFiles, Stopped };
  // An open handle of a file, kept from its probe for the group that reads it next.
  struct KeptOpen {
    int id = -1;
    std::uint32_t generation = 0;
    int handle = -1;
  };
  // A reader's group reads the handles in kept of its members still of their generation (each
  // taken is set to -1; the caller closes the rest), the pass thread's those of keptOpen_.
  GroupEnd confirm(const std::vector<int>& members, GroupBuffers& buffers, Hold& hold,
                   bool background, std::span<KeptOpen> kept = {});
  // Whether every file near id's in size that may share its kind is known to its last block
  // and free, and they are no more than a group: its group can be read now, complete.
  bool kindComplete(int id) const;

  void confirmPair(int a, int b, Hold& hold);

  // Classes of equal files and what is known to differ between them.
  int rootOf(int klass);
  int newClass();
  void merge(int into, int other);
  void markDifferent(int x, int y);
  bool classesDiffer(int x, int y);

  // Background readers.
  // Starts the first of count readers; each reader starts the next as it begins, so that the
  // pass thread waits for one thread's start, not for all of theirs.
  void startReaders(int count);
  void startNextReader();
  // Called by the pass thread, without the lock, before it reads files itself (the handle of
  // the first, at the offset of its first read): starts the readers when they are due.
  void noteInlineRead(int handle, FileSize offset, std::size_t files);
  void stopReaders();
  void readerLoop();
  bool nextJob(Job& job);
  bool nextProbe(Job& job);
  // Makes a probe job, claimed for the time of the reading; false when it met the limit of
  // open files.
  bool runProbe(const Job& job, Hold& hold, std::uint8_t* buffer, bool background);
  // The same for several jobs, claimed together and published together: a reader's batch, its
  // room kept from one batch to the next.
  // With groups given (a reader's), the handles of the last-block probes stay open until their
  // groups have been looked for (groupAtOnce); the batch returns with them closed.
  struct ProbeBatch {
    std::vector<Job> jobs;
    std::vector<Record> known;
    std::vector<Probe> found;
    std::vector<KeptOpen> kept;
  };
  bool runProbes(ProbeBatch& batch, Hold& hold, std::uint8_t* buffer, bool background,
                 GroupBuffers* groups = nullptr);
  // After a reader's probes are published: the groups among the files just probed whose kinds
  // are complete are read at once, on the handles of the probes, which the batch kept open, as
  // long as no pass has begun since they were claimed (in pass epoch probedIn).
  void groupAtOnce(ProbeBatch& batch, std::uint32_t probedIn, GroupBuffers& buffers, Hold& hold);
  std::size_t batchShare() const;
  // The pass thread's room for probes, taken at its first probe (before anything is claimed),
  // and for groups: a chunk for each file as a group first has that many, so that a run the
  // pass thread reads by itself touches the room of the groups it meets, not of the largest.
  std::uint8_t* mainProbeBuffer();
  GroupBuffers& mainGroupBuffers();
  static std::uint64_t tailKey(const Record& r);
  // How many files share r's core and last block, as counted once the readers moved on to
  // first blocks (0 before); whether others do; and whether they are more than one group reads
  // side by side. Only such a large kind has its first blocks probed, to sort it into groups: a
  // smaller one is read side by side at once, its group's first chunk being the first block.
  int kindCount(const Record& r) const;
  bool sharesItsKind(const Record& r) const { return kindCount(r) > 1; }
  bool outgrowsAGroup(const Record& r) const {
    return kindCount(r) > static_cast<int>(largestGroup);
  }

  void waitForChange(Hold& hold);
  void wakePassThread();
  // Waits a little, without the lock and without sleeping, for a probe to be published; false
  // when none was.
  bool awaitPublish(Hold& hold);
  void showProgress(bool now);
  void showReadingProgress();
  bool progressDue(bool now);
  void showCountedProgress();

  platform::Platform& platform_;
  int processors_;
  // Taken thousands of times a second by every thread, each time for a moment: a thread that
  // finds it held spins a little before it sleeps.
  platform::SpinningMutex lock_;
  std::condition_variable_any changed_;  // a probe or a group published: for the pass thread
  int passWaiting_ = 0;                  // the pass thread waits on changed_
  std::condition_variable_any stop_;     // the readers stopped: for readers with no work left
  std::vector<Record> records_;
  std::vector<ScanKey> scanKeys_;
  std::unordered_map<std::string, int> byPath_;
  std::vector<int> sourceIds_;  // by entry index - 1
  std::vector<int> targetIds_;
  // Each record's positions in the source and the target list (0: not in it), and the lists'
  // indexes, kept up to date by rekey once built.
  std::vector<std::pair<int, int>> positions_;
  ListIndex sourceIndex_;
  ListIndex targetIndex_;
  bool indexed_ = false;
  // Lists in ascending size (as sorted for the passes): a size window is one run of entries.
  bool sourceAscending_ = false;
  bool targetAscending_ = false;
  // The files in the order the passes first ask about them, and each pass's own.
  std::vector<int> queue_;
  std::vector<int> bySize_;  // queue_ in ascending listed size
  // The run of bySize_ whose listed sizes lie within tailLimit of length.
  std::pair<std::size_t, std::size_t> nearInSize(FileSize length) const;
  std::unordered_map<char, std::vector<int>> passFiles_;
  std::size_t stageCursor_[3] = {0, 0, 0};
  // The files of each core and last block, counted as the readers move on to first blocks, and
  // the first of them; then kept up to date as later probes are published.
  struct TailCount {
    int count = 0;
    int first = -1;
  };
  std::unordered_map<std::uint64_t, TailCount> sharedTails_;
  bool tailsCounted_ = false;
  std::vector<int> lateHeads_;   // files whose kind turned out large once counted
  std::vector<int> lateGroups_;  // files at their first block once the groups had begun
  void noteLateLevel(int id, Level before);
  std::unordered_map<std::uint64_t, std::vector<int>> headBuckets_;
  bool headsBucketed_ = false;
  // Classes: a union-find over class numbers; pairs of roots known to differ.
  std::vector<int> classParent_;
  std::vector<std::vector<int>> classDiffers_;
  std::unordered_set<std::uint64_t> differ_;

  std::mutex readersLock_;            // readers_ and readersToStart_
  std::vector<std::thread> readers_;  // joined by the pass thread as the readers stop
  int readersToStart_ = 0;
  std::atomic<int> readersStarted_ = 0;
  std::size_t plannedReaders_ = 0;  // how many are to run, for the readers to read
  std::atomic<bool> stopping_ = false;
  bool fewerFiles_ = false;  // a reader met the limit of open files
  std::size_t mainGroup_ = largestGroup;
  std::unique_ptr<GroupBuffers> mainBuffers_;
  std::unique_ptr<std::uint8_t[]> mainProbeBuffer_;
  ProbeBatch mainBatch_;  // the pass thread's probes, one at a time
  // The files of the pass thread's fresh pair found alike to their last blocks, left open for
  // the group that reads them within the same question; closed as the question ends.
  KeptOpen keptOpen_[2];
  std::atomic<std::int64_t> bytesRead_ = 0;
  std::atomic<std::uint64_t> published_ = 0;  // probes published so far

  // Progress of the current pass.
  char pass_ = 0;
  std::uint32_t passEpoch_ = 0;  // one more as each pass begins
  // The readers to start, kept back as the passes begin until noteInlineRead finds them due;
  // what the pass thread has read by itself meanwhile. The pass thread's alone.
  int readersDue_ = 0;
  int diskReadersDue_ = 0;  // as many, or more, when they start for files on a disk
  std::size_t inlineFilesRead_ = 0;
  std::size_t nextWaitCheck_ = 0;  // the count of those at which the disk is looked for next
  std::int64_t passBytesFrom_ = 0;
  std::int64_t lastProgress_ = -1;
  platform::PassProgress shownProgress_;  // the files as last counted, under the lock
  std::uint32_t callsSinceProgress_ = 0;
};

}  // namespace dupsnoop::dups
