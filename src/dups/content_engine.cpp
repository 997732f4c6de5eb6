#include "dups/content_engine.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#include "dups/data_reader.h"
#include "dups/duplicate_passes.h"
#include "dups/fingerprint.h"
#include "dups/group_reader.h"
#include "platform/shares.h"

namespace dupsnoop::dups {

namespace {

using platform::BinaryOpen;

// At or below this much free storage the plain comparison's block sizes and NoMemory apply.
constexpr std::uint32_t plainStorageLimit = 33791;
// The most data runs of a file looked at from its end; a file cut into more is taken as data
// from the last of them on.
constexpr std::size_t mostRuns = 4096;
// A pair whose files keep changing under it is left to the plain comparison after this many
// tries.
constexpr int mostTries = 4;

std::uint64_t pairKey(int x, int y) {
  if (x > y) std::swap(x, y);
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(x)) << 32) |
         static_cast<std::uint32_t>(y);
}

// Lengths 128 or more apart: never the same content, whatever their bytes.
bool lengthsTellApart(FileSize x, FileSize y) {
  const FileSize difference = x - y;
  return difference >= tailLimit || difference <= -tailLimit;
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
  return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
}

}  // namespace

// What one probe of a file found.
struct ContentEngine::Probe {
  enum class Outcome { Learnt, Missing, Failed, TooManyFiles, Stopped };
  Outcome outcome = Outcome::Failed;
  bool changed = false;  // the facts were not those known: all of it learnt anew
  Level level = Level::None;
  platform::FileInfo facts;
  FileSize core = 0;
  std::uint64_t tail = 0;
  std::uint64_t head = 0;
};

// A reader's next piece of work: a probe of one file, or a group to read.
struct ContentEngine::Job {
  enum class Kind { Probe, Group } kind = Kind::Probe;
  int id = -1;
  Level want = Level::None;
  std::vector<int> members;
};

ContentEngine::ContentEngine(platform::Platform& platform, int processors)
    : platform_(platform), processors_(processors) {}

ContentEngine::~ContentEngine() { stopReaders(); }

// ---- the table of files ----

int ContentEngine::recordFor(const std::string& path) {
  if (auto it = byPath_.find(path); it != byPath_.end()) return it->second;
  return recordFor(std::string(path));
}

int ContentEngine::recordFor(std::string&& path) {
  auto [it, added] = byPath_.try_emplace(std::move(path), static_cast<int>(records_.size()));
  if (added) {
    records_.emplace_back();
    records_.back().path = &it->first;
    scanKeys_.emplace_back();
  }
  return it->second;
}

namespace {

std::uint8_t passBit(char pass) {
  return static_cast<std::uint8_t>(pass >= 'A' && pass <= 'C' ? 1 << (pass - 'A') : 0x80);
}

bool ascending(const dosfs::FileList& list) {
  for (int i = 2; i <= list.count(); ++i)
    if (list.entry(i).size < list.entry(i - 1).size) return false;
  return true;
}

}  // namespace

int ContentEngine::idOf(ListSide side, int index) const {
  const std::vector<int>& ids = side == ListSide::Source ? sourceIds_ : targetIds_;
  auto at = static_cast<std::size_t>(index - 1);
  return at < ids.size() ? ids[at] : -1;
}

void ContentEngine::beginPasses(const std::string& sourceDir, const std::string& targetDir,
                                const dosfs::FileList& sourceList,
                                const dosfs::FileList& targetList, bool acrossLists) {
  stopReaders();
  Hold hold(lock_);
  indexed_ = false;
  const auto listed = static_cast<std::size_t>(sourceList.count() + targetList.count());
  records_.reserve(records_.size() + listed);
  byPath_.reserve(byPath_.size() + listed);
  auto table = [this](const std::string& dir, const dosfs::FileList& list, std::vector<int>& ids) {
    ids.clear();
    for (int i = 1; i <= list.count(); ++i) {
      int id = recordFor(dir + list.entry(i).nameField());
      ids.push_back(id);
      records_[static_cast<std::size_t>(id)].listed = list.entry(i).size;
      rekey(records_[static_cast<std::size_t>(id)]);
    }
  };
  for (Record& r : records_) r.passes = 0;
  table(sourceDir, sourceList, sourceIds_);
  table(targetDir, targetList, targetIds_);
  buildIndexes();

  // The order in which the passes first ask about each file: the candidate pairs of the
  // listing, pass by pass.
  queue_.clear();
  passFiles_.clear();
  std::vector<bool> queued(records_.size(), false);
  std::vector<int> inPass(records_.size(), 0);
  auto note = [&](char pass, int id) {
    if (!queued[static_cast<std::size_t>(id)]) {
      queued[static_cast<std::size_t>(id)] = true;
      queue_.push_back(id);
    }
    if (inPass[static_cast<std::size_t>(id)] != pass) {
      inPass[static_cast<std::size_t>(id)] = pass;
      passFiles_[pass].push_back(id);
      records_[static_cast<std::size_t>(id)].passes |= passBit(pass);
    }
  };
  auto pairs = [&](char pass, const dosfs::FileList& outer, const std::vector<int>& outerIds,
                   const dosfs::FileList& inner, const std::vector<int>& innerIds, bool within) {
    if (!ascending(outer) || !ascending(inner)) {
      for (int i = 1; i <= outer.count(); ++i) {
        for (int j = within ? i + 1 : 1; j <= inner.count(); ++j) {
          if (!isCandidate(outer.entry(i), inner.entry(j))) continue;
          note(pass, outerIds[static_cast<std::size_t>(i - 1)]);
          note(pass, innerIds[static_cast<std::size_t>(j - 1)]);
        }
      }
      return;
    }
    // In ascending size, an entry's candidates are one window of the inner list, and the
    // windows move on as the entries grow: the part of a window up to where the window before
    // it ended was noted then. The same order as pair by pair, each entry looked at about once.
    int low = 1, notedUpTo = 0;
    for (int i = 1; i <= outer.count(); ++i) {
      const dosfs::FileEntry& a = outer.entry(i);
      if (a.name[0] == '\0') continue;
      while (low <= inner.count() && inner.entry(low).size < a.size - sizeWindow) ++low;
      int j = within ? std::max(low, i + 1) : low;
      for (; j <= inner.count() && inner.entry(j).size <= a.size + sizeWindow; ++j) {
        if (inner.entry(j).name[0] == '\0') continue;
        note(pass, outerIds[static_cast<std::size_t>(i - 1)]);
        if (j <= notedUpTo) {
          j = notedUpTo;
          continue;
        }
        note(pass, innerIds[static_cast<std::size_t>(j - 1)]);
      }
      notedUpTo = std::max(notedUpTo, j - 1);
    }
  };
  sourceAscending_ = ascending(sourceList);
  targetAscending_ = ascending(targetList);
  if (acrossLists) {
    pairs('A', sourceList, sourceIds_, targetList, targetIds_, false);
    pairs('B', targetList, targetIds_, targetList, targetIds_, true);
  }
  pairs('C', sourceList, sourceIds_, sourceList, sourceIds_, true);
  // The same files by listed size (in the passes' order within one size): the files that may
  // join a group lie in one run of it.
  bySize_ = queue_;
  std::stable_sort(bySize_.begin(), bySize_.end(), [this](int x, int y) {
    return records_[static_cast<std::size_t>(x)].listed <
           records_[static_cast<std::size_t>(y)].listed;
  });
  for (std::size_t& cursor : stageCursor_) cursor = 0;
  tailsCounted_ = headsBucketed_ = false;
  sharedTails_.clear();
  lateHeads_.clear();
  lateGroups_.clear();
  headBuckets_.clear();
  stopping_ = false;
  ++passEpoch_;
  readersDue_ = 0;
  diskReadersDue_ = 0;
  inlineFilesRead_ = 0;
  nextWaitCheck_ = 0;
  if (platform_.machine.freeStorage() > plainStorageLimit && !queue_.empty()) {
    // As many readers as the work may keep busy: one for every readerBacklog files, or for
    // every readerBytes listed, so that a run of a few small files starts no more threads
    // (stacks, malloc arenas, wake-ups) than it needs.
    std::int64_t listedBytes = 0;
    for (int id : queue_)
      listedBytes += std::max<FileSize>(0, records_[static_cast<std::size_t>(id)].listed);
    const auto byFiles =
        static_cast<std::int64_t>((queue_.size() + readerBacklog - 1) / readerBacklog);
    const std::int64_t byBytes = (listedBytes + readerBytes - 1) / readerBytes;
    // A reader waits for the disk far more often than it uses a processor: with two
    // processors as many readers as with more keep more reads under way on a cold disk (a
    // third less time) and cost nothing on a warm one. One processor reads inline.
    // Never more than the files: each reader takes at least one.
    const std::int64_t work =
        std::min(std::max(byFiles, byBytes), static_cast<std::int64_t>(queue_.size()));
    // Started within the first pass at the earliest, after its checks: what they read is then
    // read for that pass (a status line may come between, and files change meanwhile).
    if (processors_ > 1) {
      readersDue_ = static_cast<int>(std::min<std::int64_t>(mostReaders, work));
      diskReadersDue_ = static_cast<int>(std::min<std::int64_t>(mostDiskReaders, work));
    }
  }
}

// ---- what is known ----

void ContentEngine::forget(Record& r) {
  ++r.generation;
  r.level = Level::None;
  r.missing = false;
  r.klass = -1;
  rekey(r);
}

void ContentEngine::markTroubled(Record& r) {
  r.troubled = true;
  rekey(r);
}

ContentEngine::ScanKey ContentEngine::scanKeyOf(const Record& r) {
  ScanKey key;
  key.listed = r.listed;
  key.settled = r.level >= Level::Tail && !r.troubled && !r.missing;
  if (key.settled) {
    key.core = r.core;
    key.tail = r.tail;
  }
  return key;
}

void ContentEngine::rekey(const Record& r) {
  const auto id = static_cast<std::size_t>(&r - records_.data());
  const ScanKey key = scanKeyOf(r);
  ScanKey& old = scanKeys_[id];
  if (indexed_ && id < positions_.size() &&
      (old.settled != key.settled || kindOf(old) != kindOf(key))) {
    auto [inSource, inTarget] = positions_[id];
    if (inSource > 0) {
      sourceIndex_.remove(old, inSource);
      sourceIndex_.add(key, inSource);
    }
    if (inTarget > 0) {
      targetIndex_.remove(old, inTarget);
      targetIndex_.add(key, inTarget);
    }
  }
  old = key;
}

std::uint64_t ContentEngine::tailKey(const Record& r) {
  return mix(static_cast<std::uint64_t>(r.core), r.tail);
}

std::uint64_t ContentEngine::kindOf(const ScanKey& key) {
  return key.settled ? mix(static_cast<std::uint64_t>(key.core), key.tail) : 0;
}

void ContentEngine::ListIndex::add(const ScanKey& key, int position) {
  if (!key.settled) {
    unsettled[static_cast<std::size_t>(position) / 64] |= std::uint64_t{1} << (position % 64);
    return;
  }
  Positions& kind = byKind[kindOf(key)];
  if (kind.several.empty()) {
    if (kind.single == 0) {
      kind.single = position;
      return;
    }
    kind.several = {std::min(kind.single, position), std::max(kind.single, position)};
    kind.single = 0;
    return;
  }
  kind.several.insert(std::lower_bound(kind.several.begin(), kind.several.end(), position),
                      position);
}

void ContentEngine::ListIndex::remove(const ScanKey& key, int position) {
  if (!key.settled) {
    unsettled[static_cast<std::size_t>(position) / 64] &= ~(std::uint64_t{1} << (position % 64));
    return;
  }
  auto found = byKind.find(kindOf(key));
  if (found == byKind.end()) return;
  Positions& kind = found->second;
  if (kind.several.empty()) {
    if (kind.single == position) byKind.erase(found);
    return;
  }
  auto at = std::lower_bound(kind.several.begin(), kind.several.end(), position);
  if (at != kind.several.end() && *at == position) kind.several.erase(at);
  if (kind.several.size() == 1) {
    kind.single = kind.several.front();
    kind.several.clear();
  }
}

// The first position from `from` on, below limit, whose file is not settled; limit if none.
int ContentEngine::ListIndex::nextUnsettled(int from, int limit) const {
  if (from >= limit) return limit;
  auto word = static_cast<std::size_t>(from) / 64;
  std::uint64_t bits = unsettled[word] & (~std::uint64_t{0} << (from % 64));
  const auto lastWord = static_cast<std::size_t>(limit - 1) / 64;
  while (bits == 0) {
    if (++word > lastWord) return limit;
    bits = unsettled[word];
  }
  int found = static_cast<int>(word * 64) + __builtin_ctzll(bits);
  return std::min(found, limit);
}

// The first position from `from` on whose file is settled and of key's kind; INT_MAX if none.
int ContentEngine::ListIndex::nextOfKind(const ScanKey& key, int from) const {
  auto found = byKind.find(kindOf(key));
  if (found == byKind.end()) return std::numeric_limits<int>::max();
  const Positions& kind = found->second;
  if (kind.several.empty())
    return kind.single >= from ? kind.single : std::numeric_limits<int>::max();
  auto at = std::lower_bound(kind.several.begin(), kind.several.end(), from);
  return at == kind.several.end() ? std::numeric_limits<int>::max() : *at;
}

void ContentEngine::buildIndexes() {
  positions_.assign(records_.size(), {0, 0});
  auto build = [this](ListIndex& index, const std::vector<int>& ids, bool source) {
    index.byKind.clear();
    index.byKind.reserve(ids.size());
    index.unsettled.assign(ids.size() / 64 + 1, 0);
    for (std::size_t at = 0; at < ids.size(); ++at) {
      const auto id = static_cast<std::size_t>(ids[at]);
      const int position = static_cast<int>(at) + 1;
      (source ? positions_[id].first : positions_[id].second) = position;
      index.add(scanKeys_[id], position);
    }
  };
  build(sourceIndex_, sourceIds_, true);
  build(targetIndex_, targetIds_, false);
  indexed_ = true;
}

// Whether compareFiles would give Different for the pair, without a message and without a
// read, from what is known of both files now.
bool ContentEngine::knownDifferent(const Record& a, const Record& b) {
  if (a.listed >= 0 && b.listed >= 0 &&
      (a.listed - b.listed > sizeWindow || b.listed - a.listed > sizeWindow))
    return true;  // no candidate pair
  if (a.troubled || b.troubled || a.level == Level::None || b.level == Level::None) return false;
  if (a.missing || b.missing) return true;
  if (a.facts.identity == b.facts.identity) return true;
  if (lengthsTellApart(a.facts.length, b.facts.length)) return true;
  if (a.level >= Level::Tail && b.level >= Level::Tail && (a.core != b.core || a.tail != b.tail))
    return true;
  if (a.level >= Level::Head && b.level >= Level::Head && a.head != b.head) return true;
  return a.klass >= 0 && b.klass >= 0 && classesDiffer(a.klass, b.klass);
}

int ContentEngine::nextCandidate(ListSide outerSide, int outer, ListSide innerSide, int from,
                                 int end) {
  if (++callsSinceProgress_ >= 256) {
    callsSinceProgress_ = 0;
    std::lock_guard hold(lock_);
    showProgress(false);
  }
  if (platform_.machine.freeStorage() <= plainStorageLimit) return from;
  int a = idOf(outerSide, outer);
  if (a < 0) return from;
  std::lock_guard hold(lock_);
  const Record& ra = records_[static_cast<std::size_t>(a)];
  // Entries beyond the size window of a list in ascending size are passed at once, and two
  // settled files whose cores or last blocks differ are passed without looking at their
  // records (knownDifferent would say so too): through the list's index when the outer file is
  // settled, else by a walk over the compact keys.
  const std::vector<int>& innerIds = innerSide == ListSide::Source ? sourceIds_ : targetIds_;
  auto keyAt = [&](int j) -> const ScanKey* {
    auto at = static_cast<std::size_t>(j - 1);
    if (j < 1 || at >= innerIds.size()) return nullptr;
    return &scanKeys_[static_cast<std::size_t>(innerIds[at])];
  };
  const ScanKey ka = scanKeys_[static_cast<std::size_t>(a)];
  bool ascendingInner = innerSide == ListSide::Source ? sourceAscending_ : targetAscending_;
  bool windowed = ascendingInner && ka.listed >= 0;
  if (windowed) {
    int low = from, high = end;
    while (low < high) {  // the first entry that is not below the window
      int middle = low + (high - low) / 2;
      const ScanKey* key = keyAt(middle);
      if (key && key->listed >= 0 && key->listed < ka.listed - sizeWindow)
        low = middle + 1;
      else
        high = middle;
    }
    from = low;
  }
  const int limit = std::min(end, static_cast<int>(innerIds.size()) + 1);
  if (!ka.settled || !indexed_ || from < 1 || limit < end)
    return scanLinearly(ra, ka, innerIds, windowed, from, end);
  // A settled file's candidates: the files not settled and those of its own kind; the others
  // differ from it in core or last block. The same answer as the scan one by one (checked so
  // in builds with assertions).
  const ListIndex& index = innerSide == ListSide::Source ? sourceIndex_ : targetIndex_;
  auto answer = [&](int j) {
    assert(j == scanLinearly(ra, ka, innerIds, windowed, from, end));
    return j;
  };
  for (int j = from; j < end;) {
    j = std::min(index.nextUnsettled(j, end), index.nextOfKind(ka, j));
    if (j >= end) break;
    const auto b = static_cast<std::size_t>(innerIds[static_cast<std::size_t>(j - 1)]);
    if (windowed && scanKeys_[b].listed > ka.listed + sizeWindow) return answer(end);
    if (!knownDifferent(ra, records_[b])) return answer(j);
    ++j;
  }
  return answer(end);
}

// The scan one by one over the compact keys.
int ContentEngine::scanLinearly(const Record& ra, const ScanKey& ka,
                                const std::vector<int>& innerIds, bool windowed, int from,
                                int end) {
  for (int j = from; j < end; ++j) {
    auto at = static_cast<std::size_t>(j - 1);
    if (j < 1 || at >= innerIds.size()) return j;
    const ScanKey& kb = scanKeys_[static_cast<std::size_t>(innerIds[at])];
    int b = innerIds[at];
    assert(sameScanKey(kb, scanKeyOf(records_[static_cast<std::size_t>(b)])));
    if (windowed && kb.listed > ka.listed + sizeWindow) return end;
    if (ka.settled && kb.settled && (ka.core != kb.core || ka.tail != kb.tail)) continue;
    if (!knownDifferent(ra, records_[static_cast<std::size_t>(b)])) return j;
  }
  return end;
}

// ---- classes of equal files ----

int ContentEngine::rootOf(int klass) {
  if (klass < 0) return -1;
  while (classParent_[static_cast<std::size_t>(klass)] != klass) {
    int up = classParent_[static_cast<std::size_t>(klass)];
    classParent_[static_cast<std::size_t>(klass)] =
        classParent_[static_cast<std::size_t>(up)];  // halve the way for the next time
    klass = up;
  }
  return klass;
}

int ContentEngine::newClass() {
  classParent_.push_back(static_cast<int>(classParent_.size()));
  classDiffers_.emplace_back();
  return classParent_.back();
}

void ContentEngine::markDifferent(int x, int y) {
  x = rootOf(x);
  y = rootOf(y);
  if (x == y || !differ_.insert(pairKey(x, y)).second) return;
  classDiffers_[static_cast<std::size_t>(x)].push_back(y);
  classDiffers_[static_cast<std::size_t>(y)].push_back(x);
}

bool ContentEngine::classesDiffer(int x, int y) {
  x = rootOf(x);
  y = rootOf(y);
  return x != y && differ_.contains(pairKey(x, y));
}

void ContentEngine::merge(int into, int other) {
  into = rootOf(into);
  other = rootOf(other);
  if (into == other) return;
  classParent_[static_cast<std::size_t>(other)] = into;
  std::vector<int> partners = std::move(classDiffers_[static_cast<std::size_t>(other)]);
  for (int partner : partners) markDifferent(into, partner);
}

// ---- probes ----

ContentEngine::Probe ContentEngine::probe(const Record& known, Level want, std::uint8_t* buffer,
                                          bool background) {
  Probe p;
  const int handle = openForProbe(known, p);
  if (handle < 0) return p;
  struct Closer {
    platform::DosServices& dos;
    int handle;
    ~Closer() { dos.closeBinary(handle); }
  } closer{platform_.dos, handle};
  probeOpen(handle, want, buffer, background, p);
  return p;
}

int ContentEngine::openForProbe(const Record& known, Probe& p) {
  platform::DosServices& dos = platform_.dos;
  BinaryOpen opened = dos.openBinary(*known.path);
  if (opened.status == BinaryOpen::Status::Missing) {
    p.outcome = Probe::Outcome::Missing;
    return -1;
  }
  if (opened.status == BinaryOpen::Status::Failed) {
    p.outcome = opened.error == FatalError::TooManyFiles ? Probe::Outcome::TooManyFiles
                                                         : Probe::Outcome::Failed;
    return -1;
  }
  p.outcome = Probe::Outcome::Learnt;
  p.facts = dos.binaryInfo(opened.handle);
  if (known.level >= Level::Facts && !known.missing && factsHold(known.facts, p.facts)) {
    p.level = known.level;
    p.core = known.core;
    p.tail = known.tail;
    p.head = known.head;
  } else {
    p.changed = known.level != Level::None;
    p.level = Level::Facts;
  }
  return opened.handle;
}

void ContentEngine::probeOpen(int handle, Level want, std::uint8_t* buffer, bool background,
                              Probe& p) {
  platform::DosServices& dos = platform_.dos;
  DataReader data(dos, handle, &bytesRead_);
  const FileSize length = p.facts.length;
  const auto block = static_cast<FileSize>(lastBlock);
  // The last block of the core is read to the upper half of the buffer, whatever of its window
  // lies before it to the end of the lower half; the first block, to its start.
  std::uint8_t* upper = buffer + probeRoom / 2;
  bool noted = background;  // the pass thread's own reading is noted once a file
  if (want >= Level::Tail && p.level < Level::Tail) {
    std::vector<platform::DataRun> runs;
    for (FileSize at = 0; at < length;) {
      platform::DataRun run = dos.nextData(handle, at);
      if (run.begin >= run.end || run.begin >= length) break;
      run.end = std::min(run.end, length);
      if (runs.size() == mostRuns) {
        runs.back().end = length;
        break;
      }
      runs.push_back(run);
      at = run.end;
    }
    if (!noted) {
      noteInlineRead(handle, runs.empty() ? 0 : std::max<FileSize>(0, runs.back().end - block), 1);
      noted = true;
    }
    // A read is made even of a file with nothing to read, so that one that cannot be read
    // shows it here, as its first read in the plain comparison would.
    if (runs.empty()) {
      if (platform::IoError error = data.read(0, std::span(buffer, 0))) {
        p.outcome = Probe::Outcome::Failed;
        return;
      }
    }
    FileSize core = 0;
    FileSize blockStart = 0;
    for (auto run = runs.rbegin(); run != runs.rend() && core == 0; ++run) {
      for (FileSize end = run->end; end > run->begin && core == 0;) {
        if (background && stopping_) {
          p.outcome = Probe::Outcome::Stopped;
          return;
        }
        blockStart = std::max(run->begin, end - block);
        std::span<std::uint8_t> last(upper, static_cast<std::size_t>(end - blockStart));
        if (platform::IoError error = data.read(blockStart, last)) {
          p.outcome = Probe::Outcome::Failed;
          return;
        }
        FileSize meaningful = 0;
        for (std::size_t k = last.size(); k > 0; --k) {
          if (last[k - 1] != 0) {
            meaningful = static_cast<FileSize>(k);
            break;
          }
        }
        if (meaningful > 0) core = blockStart + meaningful;
        end = blockStart;
      }
    }
    FileSize windowStart = std::max<FileSize>(0, core - block);
    std::uint8_t* window = upper;
    if (core > 0) {
      if (windowStart < blockStart) {
        auto before = static_cast<std::size_t>(blockStart - windowStart);
        if (data.read(windowStart, std::span(upper - before, before))) {
          p.outcome = Probe::Outcome::Failed;
          return;
        }
        window = upper - before;
      } else {
        window = upper + (windowStart - blockStart);
      }
    }
    p.core = core;
    p.tail = fingerprint(std::span(window, static_cast<std::size_t>(core - windowStart)));
    p.level = Level::Tail;
    // A short core is not probed at its start as well: files alike to their last blocks are
    // nearly always copies, read whole by their group next, and one that differs costs that
    // read at most a few first blocks more than its probe would have. A file of such a kind is
    // opened once more, not twice. Its first block is taken to be its last: one kind, one value.
    if (core <= static_cast<FileSize>(shortCore)) {
      p.head = p.tail;
      p.level = Level::Head;
    }
  }
  if (want >= Level::Head && p.level < Level::Head) {
    // A core longer than shortCore (a shorter one is at its first block already).
    const auto first = static_cast<std::size_t>(std::min<FileSize>(p.core, firstBlock));
    if (!noted) noteInlineRead(handle, 0, 1);
    if (data.read(0, std::span(buffer, first))) {
      p.outcome = Probe::Outcome::Failed;
      return;
    }
    p.head = fingerprint(std::span(buffer, first));
    p.level = Level::Head;
  }
}

void ContentEngine::probePair(int id1, int id2, Hold& hold) {
  std::uint8_t* buffer = mainProbeBuffer();
  const int ids[2] = {id1, id2};
  // The copies first: copies that fail for want of memory must leave no claim behind.
  const Record known[2] = {records_[static_cast<std::size_t>(id1)],
                           records_[static_cast<std::size_t>(id2)]};
  // Those that nothing is known of are opened; the facts of the other are its record's.
  const bool opens[2] = {known[0].level == Level::None, known[1].level == Level::None};
  for (std::size_t k = 0; k < 2; ++k) {
    if (!opens[k]) continue;
    Record& r = records_[static_cast<std::size_t>(ids[k])];
    r.busy = true;
    r.busySince = passEpoch_;
  }
  hold.unlock();
  Probe found[2];
  int handles[2] = {-1, -1};
  bool keep = false;  // the handles stay open for the group that is to read the pair
  auto publishBoth = [&] {
    if (!keep)
      for (int handle : handles)
        if (handle >= 0) platform_.dos.closeBinary(handle);
    hold.lock();
    for (std::size_t k = 0; k < 2; ++k)
      if (opens[k]) publish(ids[k], known[k].generation, found[k]);
  };
  try {
    // In the order the plain way measures them: the second is not opened after a first that
    // cannot be (the pair then goes the way such a file calls for).
    found[1].outcome = Probe::Outcome::Stopped;
    if (opens[0]) handles[0] = openForProbe(known[0], found[0]);
    if (opens[1] && (!opens[0] || handles[0] >= 0 || found[0].outcome == Probe::Outcome::Missing))
      handles[1] = openForProbe(known[1], found[1]);
    const bool atHand[2] = {!opens[0] || handles[0] >= 0, !opens[1] || handles[1] >= 0};
    if (atHand[0] && atHand[1]) {
      const platform::FileInfo& facts0 = opens[0] ? found[0].facts : known[0].facts;
      const platform::FileInfo& facts1 = opens[1] ? found[1].facts : known[1].facts;
      const bool toldApart =
          facts0.identity == facts1.identity || lengthsTellApart(facts0.length, facts1.length);
      if (!toldApart) {
        for (std::size_t k = 0; k < 2; ++k)
          if (handles[k] >= 0)
            probeOpen(handles[k], Level::Tail, buffer, /*background=*/false, found[k]);
        // Alike to their last blocks: most such pairs are copies, and the group that reads
        // them comes next, in this pass's question (see keptOpen_).
        auto tailOf = [&](std::size_t k) -> std::optional<std::pair<FileSize, std::uint64_t>> {
          const bool learnt = handles[k] < 0 ? known[k].level >= Level::Tail
                                             : found[k].outcome == Probe::Outcome::Learnt &&
                                                   found[k].level >= Level::Tail;
          if (!learnt) return std::nullopt;
          return handles[k] < 0 ? std::pair(known[k].core, known[k].tail)
                                : std::pair(found[k].core, found[k].tail);
        };
        const auto tail0 = tailOf(0);
        keep = tail0 && tail0 == tailOf(1);
      }
    }
  } catch (...) {
    keep = false;
    publishBoth();
    throw;
  }
  publishBoth();
  if (!keep) return;
  closeKept();
  for (std::size_t k = 0; k < 2; ++k)
    if (handles[k] >= 0)
      keptOpen_[k] = {ids[k], records_[static_cast<std::size_t>(ids[k])].generation, handles[k]};
}

int ContentEngine::takeKept(int id, std::uint32_t generation) {
  for (KeptOpen& kept : keptOpen_) {
    if (kept.handle < 0 || kept.id != id) continue;
    const int handle = kept.handle;
    const bool current = kept.generation == generation;
    kept = KeptOpen{};
    if (current) return handle;
    platform_.dos.closeBinary(handle);  // the file was forgotten meanwhile: it is opened anew
  }
  return -1;
}

void ContentEngine::closeKept() {
  for (KeptOpen& kept : keptOpen_) {
    if (kept.handle >= 0) platform_.dos.closeBinary(kept.handle);
    kept = KeptOpen{};
  }
}

void ContentEngine::publish(int id, std::uint32_t generation, const Probe& p) {
  Record& r = records_[static_cast<std::size_t>(id)];
  struct Rekey {
    ContentEngine& engine;
    const Record& record;
    ~Rekey() { engine.rekey(record); }
  } rekeyAtEnd{*this, r};
  r.busy = false;
  published_.fetch_add(1, std::memory_order_release);
  wakePassThread();
  if (r.generation != generation) return;  // forgotten while it was read
  switch (p.outcome) {
    case Probe::Outcome::Stopped:
    case Probe::Outcome::TooManyFiles: return;
    case Probe::Outcome::Failed: markTroubled(r); return;
    case Probe::Outcome::Missing:
      if (r.level != Level::None && !r.missing) forget(r);
      r.missing = true;
      r.level = Level::Head;  // nothing more to learn of it: it is nobody's duplicate
      return;
    case Probe::Outcome::Learnt: break;
  }
  if (p.changed || r.missing) forget(r);
  const Level before = r.level;
  r.facts = p.facts;
  r.level = std::max(r.level, p.level);
  r.core = p.core;
  r.tail = p.tail;
  r.head = p.head;
  noteLateLevel(id, before);
}

// A probe published after the readers' stage for it had moved past the file (it was being read
// then): the work of the later stage that the file now calls for is queued, so that the
// readers still do it rather than leave it to the passes.
void ContentEngine::noteLateLevel(int id, Level before) {
  const Record& r = records_[static_cast<std::size_t>(id)];
  if (r.missing || r.troubled) return;
  if (tailsCounted_ && before < Level::Tail && r.level >= Level::Tail) {
    TailCount& shared = sharedTails_[tailKey(r)];
    if (++shared.count == 1) {
      shared.first = id;
    } else if (!outgrowsAGroup(r)) {
      // A small kind is grouped at once; the groups' stage may have passed its files.
      if (headsBucketed_) {
        lateGroups_.push_back(id);
        if (shared.count == 2) lateGroups_.push_back(shared.first);
      }
    } else if (r.level == Level::Tail) {
      // Grown into a large kind: its files met before are left to the passes.
      lateHeads_.push_back(id);
    }
  }
  if (headsBucketed_ && before < Level::Head && r.level == Level::Head) lateGroups_.push_back(id);
}

// Learns what r is asked for, inline, or waits for the thread that is learning it.
void ContentEngine::ensure(int id, Level want, Hold& hold) {
  bool triedFewer = false;
  bool helpless = false;
  for (;;) {
    Record& r = records_[static_cast<std::size_t>(id)];
    if (r.troubled || r.missing || r.level >= want) return;
    if (r.busy) {
      // While a reader reads it, the pass makes the next probe that no reader has taken
      // rather than wait: with few processors it is one reader more.
      Job job;
      if (!helpless && !stopping_ && !fewerFiles_ && nextProbe(job)) {
        if (!runProbe(job, hold, mainProbeBuffer(), false)) helpless = true;
        continue;
      }
      // A reader is about to be done with it: on a processor of its own it takes less than
      // putting this thread to sleep and waking it would.
      if (readersStarted_ > 0 && awaitPublish(hold)) continue;
      waitForChange(hold);
      continue;
    }
    if (!runProbe(Job{Job::Kind::Probe, id, want, {}}, hold, mainProbeBuffer(), false)) {
      if (triedFewer) {
        markTroubled(records_[static_cast<std::size_t>(id)]);  // the plain way says so
        return;
      }
      triedFewer = true;
      hold.unlock();
      stopReaders();  // their open files leave room for the pair's
      hold.lock();
    }
  }
}

// ---- groups ----

// Files that may join a group with base: not told apart from it by any probe, not known equal
// or different to it or to another member, one name of each file.
std::pair<std::size_t, std::size_t> ContentEngine::nearInSize(FileSize length) const {
  auto listedOf = [this](int id) { return records_[static_cast<std::size_t>(id)].listed; };
  auto low = std::partition_point(bySize_.begin(), bySize_.end(),
                                  [&](int id) { return listedOf(id) < length - tailLimit; });
  auto high = std::partition_point(low, bySize_.end(),
                                   [&](int id) { return listedOf(id) <= length + tailLimit; });
  return {static_cast<std::size_t>(low - bySize_.begin()),
          static_cast<std::size_t>(high - bySize_.begin())};
}

std::vector<int> ContentEngine::gather(int base, int partner, std::size_t most) {
  std::vector<int> members{base};
  if (partner >= 0) members.push_back(partner);
  const Record& b = records_[static_cast<std::size_t>(base)];
  auto mayJoin = [&](int id) {
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (r.busy || r.troubled || r.missing || r.level < Level::Tail) return false;
    if (r.core != b.core || r.tail != b.tail) return false;
    // Never the base's duplicate (a copy followed by 128 00h bytes or more has the kind of its
    // original).
    if (lengthsTellApart(r.facts.length, b.facts.length)) return false;
    // A base whose first block is known takes only files whose first blocks match it; one that
    // goes without (the pass's pair alone of its kind) takes whoever is alike to the last block.
    if (b.level == Level::Head && (r.level != Level::Head || r.head != b.head)) return false;
    for (int m : members) {
      const Record& other = records_[static_cast<std::size_t>(m)];
      if (m == id || other.facts.identity == r.facts.identity) return false;
      if (r.klass >= 0 && other.klass >= 0 &&
          (rootOf(r.klass) == rootOf(other.klass) || classesDiffer(r.klass, other.klass)))
        return false;
    }
    return true;
  };
  const ScanKey baseKey = scanKeys_[static_cast<std::size_t>(base)];
  auto consider = [&](int id) {
    if (differByKey(baseKey, scanKeys_[static_cast<std::size_t>(id)])) return;
    if (members.size() < most && mayJoin(id)) members.push_back(id);
  };
  if (headsBucketed_ && b.level == Level::Head) {
    auto it = headBuckets_.find(mix(tailKey(b), b.head));
    if (it != headBuckets_.end())
      for (int id : it->second) consider(id);
  }
  for (auto [at, end] = nearInSize(b.facts.length); at < end; ++at) {
    if (members.size() >= most) break;
    consider(bySize_[at]);
  }
  return members;
}

// Reads the claimed members side by side and publishes the classes found; the claims are
// released whatever happens.
ContentEngine::GroupEnd ContentEngine::confirm(const std::vector<int>& members,
                                               GroupBuffers& buffers, Hold& hold, bool background,
                                               std::span<KeptOpen> kept) {
  // The copies first: one that fails for want of memory must leave no claim behind.
  std::vector<Record> known;
  for (int id : members) known.push_back(records_[static_cast<std::size_t>(id)]);
  for (int id : members) {
    Record& r = records_[static_cast<std::size_t>(id)];
    r.busy = true;
    r.busySince = passEpoch_;
  }
  hold.unlock();
  // Whatever happens, the claims are given back.
  struct Release {
    ContentEngine& engine;
    const std::vector<int>& members;
    Hold& hold;
    bool done = false;
    ~Release() {
      if (done) return;
      if (!hold.owns_lock()) hold.lock();
      for (int id : members) engine.records_[static_cast<std::size_t>(id)].busy = false;
      engine.wakePassThread();
    }
  } release{*this, members, hold};
  platform::DosServices& dos = platform_.dos;
  enum class Seen { Open, Changed, Failed, Skipped };
  std::vector<Seen> seen(members.size(), Seen::Skipped);
  std::vector<int> handles;
  // Closed whatever happens: a group's room may be taken as it is read, and run out.
  struct CloseAll {
    platform::DosServices& dos;
    std::vector<int>& handles;
    void now() {
      for (int handle : handles) dos.closeBinary(handle);
      handles.clear();
    }
    ~CloseAll() { now(); }
  } closeAll{dos, handles};
  std::vector<std::size_t> opened;
  GroupEnd end = GroupEnd::Done;
  for (std::size_t k = 0; k < members.size(); ++k) {
    BinaryOpen open;
    // A handle kept by the reader's batch is that of the probe whose facts the record holds
    // (runProbes sees to it): they are not asked again. The pass thread's are checked.
    bool probedOnIt = false;
    int keptHandle = background ? -1 : takeKept(members[k], known[k].generation);
    for (KeptOpen& held : kept) {
      if (held.handle >= 0 && held.id == members[k] && held.generation == known[k].generation) {
        keptHandle = std::exchange(held.handle, -1);
        probedOnIt = true;
        break;
      }
    }
    if (keptHandle >= 0)
      open = BinaryOpen{BinaryOpen::Status::Opened, keptHandle, {}};
    else
      open = dos.openBinary(*known[k].path);
    if (open.status == BinaryOpen::Status::Failed && open.error == FatalError::TooManyFiles) {
      end = GroupEnd::TooManyFiles;
      break;
    }
    if (open.status == BinaryOpen::Status::Failed) {
      seen[k] = Seen::Failed;
      continue;
    }
    if (open.status == BinaryOpen::Status::Missing) {
      seen[k] = Seen::Changed;
      continue;
    }
    if (!probedOnIt && !factsHold(known[k].facts, dos.binaryInfo(open.handle))) {
      dos.closeBinary(open.handle);
      seen[k] = Seen::Changed;
      continue;
    }
    seen[k] = Seen::Open;
    handles.push_back(open.handle);
    opened.push_back(k);
  }
  GroupClasses classes;
  if (end == GroupEnd::Done && handles.size() >= 2) {
    // A reader stops when the readers are stopped; the pair's own reading goes on.
    std::function<bool()> keepGoing;
    // The pass's own reading of a large group goes on showing its bytes as they are read.
    if (background)
      keepGoing = [this] { return !stopping_; };
    else
      keepGoing = [this] {
        showReadingProgress();
        return true;
      };
    if (!background) noteInlineRead(handles.front(), 0, handles.size());
    // Members whose first blocks were not compared (a kind no larger than a group) are read
    // first to the end of the first block: one that differs there is read no further than
    // its probe would have.
    const bool headsCompared = std::all_of(known.begin(), known.end(),
                                           [](const Record& r) { return r.level == Level::Head; });
    classes = readGroup(dos, handles, known[0].core, buffers, keepGoing, &bytesRead_,
                        headsCompared ? GroupBuffers::chunk : firstBlock);
    if (!classes.complete) end = GroupEnd::Stopped;
    // A member of a class found before brings that class along, and the files of it are then
    // taken as equal (or different) to the others without being read: only as long as what
    // was read of it now is what it held then. One rewritten since its open (a group reads for
    // a while) is left out and forgotten. A member new to classes needs no such look: it is
    // checked again before any Identical of its own and as each pass begins.
    for (std::size_t at = 0; end == GroupEnd::Done && at < opened.size(); ++at) {
      const std::size_t k = opened[at];
      if (known[k].klass >= 0 && !factsHold(known[k].facts, dos.binaryInfo(handles[at])))
        seen[k] = Seen::Changed;
    }
  }
  closeAll.now();
  hold.lock();
  for (int id : members) records_[static_cast<std::size_t>(id)].busy = false;
  wakePassThread();
  release.done = true;
  if (end != GroupEnd::Done) return end;
  auto current = [&](std::size_t k) {
    return records_[static_cast<std::size_t>(members[k])].generation == known[k].generation;
  };
  for (std::size_t k = 0; k < members.size(); ++k) {
    Record& r = records_[static_cast<std::size_t>(members[k])];
    if (!current(k)) continue;
    if (seen[k] == Seen::Changed) forget(r);
    if (seen[k] == Seen::Failed) markTroubled(r);
  }
  if (opened.size() < 2) return end;
  // The classes found: each becomes one class of equal files (members of earlier classes
  // bring theirs along), and every two of them differ.
  std::vector<int> classOfGroupClass;
  for (std::size_t at = 0; at < opened.size(); ++at) {
    std::size_t k = opened[at];
    Record& r = records_[static_cast<std::size_t>(members[k])];
    if (!current(k) || seen[k] != Seen::Open) continue;
    int found = classes.classOf[at];
    if (found < 0) {
      markTroubled(r);  // its read failed
      continue;
    }
    if (classOfGroupClass.size() <= static_cast<std::size_t>(found))
      classOfGroupClass.resize(static_cast<std::size_t>(found) + 1, -1);
    int& klass = classOfGroupClass[static_cast<std::size_t>(found)];
    if (klass < 0) klass = r.klass >= 0 ? rootOf(r.klass) : newClass();
    if (r.klass >= 0)
      merge(klass, r.klass);
    else
      r.klass = klass;
    klass = rootOf(klass);
  }
  for (std::size_t x = 0; x < classOfGroupClass.size(); ++x)
    for (std::size_t y = x + 1; y < classOfGroupClass.size(); ++y)
      if (classOfGroupClass[x] >= 0 && classOfGroupClass[y] >= 0)
        markDifferent(classOfGroupClass[x], classOfGroupClass[y]);
  return end;
}

// A pair that every probe found alike, read with the others that may be equal to them.
// A pair alike to its last blocks whose first blocks are not known stays without them, with
// the files near it in size that share its kind, as long as they fit in one group: files alike
// at their ends are nearly always copies, whose group reads every byte anyway, and the group's
// first chunk (the first block) tells apart those that are not as well as their probes would,
// in one opening less. A family larger than a group has its first blocks probed, and the pass
// goes on from there.
void ContentEngine::confirmPair(int a, int b, Hold& hold) {
  GroupBuffers& buffers = mainGroupBuffers();
  // The files the listing shows near a that no one has looked at yet are probed first: they
  // are candidates of a, probed for their own pairs anyway, and those still alike join the
  // group instead of costing a's bytes another reading later.
  std::size_t alike = 2;
  auto [from, to] = nearInSize(records_[static_cast<std::size_t>(a)].facts.length);
  const ScanKey baseKey = scanKeys_[static_cast<std::size_t>(a)];
  for (std::size_t at = from; at < to && alike < mainGroup_; ++at) {
    const int id = bySize_[at];
    // Told apart by its core or last block already: passed over by its compact key, without a
    // look at its record (thousands of files of one size are passed so at every group).
    if (differByKey(baseKey, scanKeys_[static_cast<std::size_t>(id)])) continue;
    const Record& base = records_[static_cast<std::size_t>(a)];
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (id == a || id == b || r.troubled || r.missing) continue;
    if (r.listed < 0 || r.listed - base.facts.length > tailLimit ||
        base.facts.length - r.listed > tailLimit)
      continue;
    // With the pair's first blocks known, a neighbour joins by its own; else by its last block.
    const bool byHeads = records_[static_cast<std::size_t>(a)].level == Level::Head &&
                         records_[static_cast<std::size_t>(b)].level == Level::Head;
    bool joins = true;
    for (Level level : {Level::Tail, Level::Head}) {
      if (level == Level::Head && !byHeads) break;
      ensure(id, level, hold);
      const Record& now = records_[static_cast<std::size_t>(id)];
      const Record& baseNow = records_[static_cast<std::size_t>(a)];
      if (now.troubled || now.missing || now.level < level || now.core != baseNow.core ||
          now.tail != baseNow.tail || (level == Level::Head && now.head != baseNow.head)) {
        joins = false;
        break;
      }
    }
    if (joins && ++alike >= mainGroup_ && !byHeads) {
      // More alike to the last block than a group reads: one of a large family, whose first
      // blocks sort it into groups.
      ensure(a, Level::Head, hold);
      ensure(b, Level::Head, hold);
      return;
    }
  }
  // Probing the neighbours may have told the pair apart meanwhile (its first blocks probed by a
  // reader, or by this thread while a reader held a neighbour): the pass answers from that.
  if (knownDifferent(records_[static_cast<std::size_t>(a)], records_[static_cast<std::size_t>(b)]))
    return;
  for (;;) {
    std::vector<int> members = gather(a, b, mainGroup_);
    GroupEnd end = confirm(members, buffers, hold, false);
    if (end != GroupEnd::TooManyFiles) return;
    if (mainGroup_ == 2) {
      // Not even the two files open at once: the plain way meets the same limit.
      markTroubled(records_[static_cast<std::size_t>(b)]);
      return;
    }
    mainGroup_ = std::max<std::size_t>(2, mainGroup_ / 2);
    hold.unlock();
    stopReaders();
    hold.lock();
  }
}

// ---- one pair ----

void ContentEngine::compareFiles(std::string& path1, std::string& path2, CompareResult& result) {
  try {
    comparePair(path1, path2, result);
  } catch (const std::bad_alloc&) {
    // Memory ran out on the way (a reader's room, or a hook of the services): the run ends as
    // it would where the program's own allocation fails, through the new-handler where there
    // is one (it makes room for the message), else the fatal path.
    if (std::new_handler handler = std::get_new_handler()) handler();
    platform::fatalError(platform_, FatalError::OutOfMemory, "");
  }
}

void ContentEngine::comparePair(std::string& path1, std::string& path2, CompareResult& result) {
  result = CompareResult::Different;
  // What the pair's probes left open is closed as its question ends, whatever the answer.
  struct CloseKept {
    ContentEngine& engine;
    ~CloseKept() { engine.closeKept(); }
  } closeKeptAtEnd{*this};
  auto plain = [&] {
    closeKept();  // the plain way has the files it would have had open, and no more
    dups::compareFiles(platform_, path1, path2, result);
  };
  if (platform_.machine.freeStorage() <= plainStorageLimit) return plain();
  Hold hold(lock_);
  const int id1 = recordFor(path1);
  const int id2 = recordFor(path2);
  showProgress(false);
  Record& r1 = records_[static_cast<std::size_t>(id1)];
  Record& r2 = records_[static_cast<std::size_t>(id2)];
  for (int changes = 0;;) {
    if (changes == mostTries) {
      hold.unlock();
      return plain();
    }
    // Facts first, path1's first, as the plain way measures them; of a file that nothing is
    // known of and no reader is at, paired with another such file or one whose facts are
    // known, the last block in the same opening.
    auto fresh = [](const Record& r) { return r.level == Level::None && !r.busy && !r.troubled; };
    auto known = [](const Record& r) {
      return r.level >= Level::Facts && !r.missing && !r.busy && !r.troubled;
    };
    if (id1 != id2 && !fewerFiles_ && (fresh(r1) || fresh(r2)) && (fresh(r1) || known(r1)) &&
        (fresh(r2) || known(r2)))
      probePair(id1, id2, hold);
    ensure(id1, Level::Facts, hold);
    ensure(id2, Level::Facts, hold);
    if (r1.troubled || r2.troubled) {
      hold.unlock();
      return plain();
    }
    if (r1.missing || r2.missing) return;
    if (r1.facts.identity == r2.facts.identity) return;  // two names of one file
    const bool exchange = r1.facts.length < r2.facts.length;
    auto answer = [&](CompareResult given) {
      if (exchange) std::swap(path1, path2);
      result = given;
    };
    if (lengthsTellApart(r1.facts.length, r2.facts.length)) return answer(CompareResult::Different);
    const std::uint32_t generation1 = r1.generation;
    const std::uint32_t generation2 = r2.generation;
    auto unchanged = [&] { return r1.generation == generation1 && r2.generation == generation2; };
    // Each probe for both files, and no further than the first that tells them apart.
    bool settled = false;
    for (Level level : {Level::Tail, Level::Head}) {
      // Alike to their last blocks and in one class already, or neither with its first block
      // known: what the first blocks would tell is left to the group (see confirmPair).
      if (level == Level::Head &&
          ((r1.klass >= 0 && r2.klass >= 0 && rootOf(r1.klass) == rootOf(r2.klass)) ||
           (r1.level < Level::Head && r2.level < Level::Head))) {
        settled = true;
        break;
      }
      ensure(id1, level, hold);
      ensure(id2, level, hold);
      if (r1.troubled || r2.troubled) {
        hold.unlock();
        return plain();
      }
      if (!unchanged()) break;
      if (knownDifferent(r1, r2)) return answer(CompareResult::Different);
      settled = level == Level::Head;
    }
    if (!settled) {
      ++changes;
      continue;
    }
    if (r1.klass < 0 || r2.klass < 0 || rootOf(r1.klass) != rootOf(r2.klass)) {
      if (r1.busy || r2.busy) {
        waitForChange(hold);
      } else {
        confirmPair(exchange ? id2 : id1, exchange ? id1 : id2, hold);
      }
      continue;
    }
    // Equal bytes: both files must still be what they were when they were read.
    const Record known1 = r1;
    const Record known2 = r2;
    hold.unlock();
    platform::PathInfo now1 = platform_.dos.statFile(*known1.path);
    platform::PathInfo now2 = platform_.dos.statFile(*known2.path);
    hold.lock();
    bool held1 = stillHolds(false, known1.facts, now1);
    bool held2 = stillHolds(false, known2.facts, now2);
    if (held1 && held2 && unchanged()) return answer(CompareResult::Identical);
    if (!held1 && r1.generation == generation1) forget(r1);
    if (!held2 && r2.generation == generation2) forget(r2);
    ++changes;
  }
}

// ---- passes ----

void ContentEngine::beginPass(char pass) {
  Hold hold(lock_);
  pass_ = pass;
  passBytesFrom_ = bytesRead_;
  lastProgress_ = -1;
  // What is being read as the pass begins may have been read from files as they were before;
  // it is waited for and then checked with the rest. (The first pass finds nothing read: the
  // readers start once it has begun.)
  const std::uint32_t epoch = ++passEpoch_;
  auto readingFromBefore = [&] {
    return std::any_of(records_.begin(), records_.end(),
                       [&](const Record& r) { return r.busy && r.busySince < epoch; });
  };
  while (readingFromBefore()) waitForChange(hold);
  // What is known of every file that the pass asks about is checked against it as it is
  // now (a file of a later pass only, when that pass begins).
  struct Check {
    int id;
    std::uint32_t generation;
    bool missing;
    platform::FileInfo facts;
    platform::PathInfo now;
  };
  std::vector<Check> checks;
  const std::uint8_t bit = passBit(pass);
  for (std::size_t id = 0; id < records_.size(); ++id) {
    const Record& r = records_[id];
    bool asked = r.passes == 0 || (r.passes & bit) != 0;  // no listing tells: every pass
    if (asked && r.level != Level::None && !r.troubled && !r.busy)
      checks.push_back({static_cast<int>(id), r.generation, r.missing, r.facts, {}});
  }
  hold.unlock();
  // Each check is one system call: thousands of them are asked on several threads at once.
  const std::size_t threads = std::min<std::size_t>(
      {static_cast<std::size_t>(std::max(processors_, 1)), mostReaders + 1, checks.size() / 256});
  platform::forEachInShares(
      checks.size(), threads,
      [&](std::size_t k) {
        checks[k].now =
            platform_.dos.statFile(*records_[static_cast<std::size_t>(checks[k].id)].path);
      },
      [this](std::function<void()> body) {
        return platform_.machine.startThread(std::move(body));
      });
  hold.lock();
  for (const Check& c : checks) {
    Record& r = records_[static_cast<std::size_t>(c.id)];
    if (r.generation != c.generation) continue;
    if (!stillHolds(c.missing, c.facts, c.now)) forget(r);
  }
  showProgress(true);
}

void ContentEngine::endPasses() {
  stopReaders();
  platform_.machine.clearProgress();
}

// ---- background readers ----

void ContentEngine::startReaders(int count) {
  {
    std::lock_guard hold(readersLock_);
    readersToStart_ = count;
  }
  startNextReader();
}

void ContentEngine::startNextReader() {
  std::lock_guard hold(readersLock_);
  if (stopping_ || readersToStart_ <= 0) return;
  --readersToStart_;
  try {
    readers_.push_back(platform_.machine.startThread([this] { readerLoop(); }));
    ++readersStarted_;
  } catch (const std::exception&) {
    readersToStart_ = 0;  // no thread, or no room for one more: those that started are enough
  }
}

// A run whose files are in memory and few is read sooner by the pass thread alone: each reader
// costs its start (a stack, a heap of its own, their pages) and a share of every lock. Files on
// a disk are read sooner side by side, each reader waiting for its own reads, and so are many
// files, or many bytes, on any number of processors. Services that cannot tell where a file's
// bytes are have the readers start at the first read.
void ContentEngine::noteInlineRead(int handle, FileSize offset, std::size_t files) {
  if (readersDue_ == 0) return;
  // The disk is looked for at the first file and at one in every few after it: it is met at
  // once, and a run that goes on in memory asks little.
  bool due = inlineFilesRead_ + files > inlineFiles || bytesRead_.load() >= inlineBytes;
  bool onDisk = false;
  if (!due && inlineFilesRead_ >= nextWaitCheck_) {
    nextWaitCheck_ = inlineFilesRead_ + waitCheckEvery;
    std::optional<bool> waits = platform_.dos.readWouldWait(handle, offset);
    onDisk = waits.value_or(false);
    due = !waits || *waits;
  }
  inlineFilesRead_ += files;
  if (!due) return;
  const int readers = onDisk ? diskReadersDue_ : readersDue_;
  readersDue_ = diskReadersDue_ = 0;
  plannedReaders_ = static_cast<std::size_t>(readers);
  // The pass thread's own room first, so that readers under a tight limit of address space
  // cannot take what the passes need; what it cannot take now is taken when first needed.
  try {
    mainProbeBuffer();
    mainGroupBuffers().takeAll();
  } catch (const std::bad_alloc&) {
  }
  // The first reader goes to work while the next one starts.
  startReaders(readers);
}

void ContentEngine::stopReaders() {
  readersDue_ = diskReadersDue_ = 0;  // stopped for good: none starts after this
  {
    std::lock_guard hold(lock_);
    stopping_ = true;
  }
  stop_.notify_all();
  // A reader may start the next one until it sees the stop: each is joined as it shows up.
  for (;;) {
    std::thread reader;
    {
      std::lock_guard hold(readersLock_);
      if (readers_.empty()) break;
      reader = std::move(readers_.back());
      readers_.pop_back();
    }
    reader.join();
  }
  readersStarted_ = 0;
}

// The next probe to make in the order of the passes: first the facts and last block of every
// file, then the first block of those whose last blocks are alike in kinds larger than a group.
bool ContentEngine::nextProbe(Job& job) {
  while (stageCursor_[0] < queue_.size()) {
    int id = queue_[stageCursor_[0]++];
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (!r.busy && !r.troubled && !r.missing && r.level < Level::Tail) {
      job = Job{Job::Kind::Probe, id, Level::Tail, {}};
      return true;
    }
  }
  if (!tailsCounted_) {
    tailsCounted_ = true;
    for (int id : queue_) {
      const Record& r = records_[static_cast<std::size_t>(id)];
      if (r.level < Level::Tail || r.missing || r.troubled) continue;
      TailCount& shared = sharedTails_[tailKey(r)];
      if (shared.count++ == 0) shared.first = id;
    }
  }
  while (!lateHeads_.empty()) {
    const int id = lateHeads_.back();
    lateHeads_.pop_back();
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (!r.busy && !r.troubled && !r.missing && r.level == Level::Tail) {
      job = Job{Job::Kind::Probe, id, Level::Head, {}};
      return true;
    }
  }
  while (stageCursor_[1] < queue_.size()) {
    int id = queue_[stageCursor_[1]++];
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (!r.busy && !r.troubled && !r.missing && r.level == Level::Tail && outgrowsAGroup(r)) {
      job = Job{Job::Kind::Probe, id, Level::Head, {}};
      return true;
    }
  }
  return false;
}

int ContentEngine::kindCount(const Record& r) const {
  auto kind = sharedTails_.find(tailKey(r));
  return kind == sharedTails_.end() ? 0 : kind->second.count;
}

// Takes the next piece of work in the order of the passes: first the facts and last block of
// every file, then the first block of those whose last blocks are alike in large kinds, then
// the groups.
bool ContentEngine::nextJob(Job& job) {
  if (stopping_ || fewerFiles_) return false;
  if (nextProbe(job)) return true;
  if (!headsBucketed_) {
    headsBucketed_ = true;
    for (int id : queue_) {
      const Record& r = records_[static_cast<std::size_t>(id)];
      if (r.level != Level::Head || r.missing || r.troubled) continue;
      // Only kinds of two or more have groups to gather (see groupOf).
      if (sharesItsKind(r)) headBuckets_[mix(tailKey(r), r.head)].push_back(id);
    }
  }
  // A group around the file, if it still may have one.
  auto groupOf = [&](int id) {
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (r.busy || r.troubled || r.missing || r.level < Level::Tail) return false;
    // Alone of its kind: no group, and no look through the files near it in size for one. A
    // large kind is grouped by first blocks, once they are known. At its last block only, a
    // kind is read in one group or not at all: the count may have missed files still being
    // probed then, and groups of a large kind taken at their last blocks would each read the
    // first chunk of a file the others are already known to differ from.
    if (!sharesItsKind(r)) return false;
    // Read in a group already: the files of its kind not read yet come as bases of their own
    // and take one file of its class with them, and what is left between two classes is the
    // pass thread's to ask. Looking again around every file already read would cost a kind of
    // thousands of files (a directory of empty files) a walk through all of them for each.
    if (r.klass >= 0) return false;
    if (r.level == Level::Tail && (outgrowsAGroup(r) || !kindComplete(id))) return false;
    std::vector<int> members = gather(id, -1, largestGroup);
    if (members.size() < 2) return false;
    job = Job{Job::Kind::Group, id, Level::Head, std::move(members)};
    return true;
  };
  for (; stageCursor_[2] < queue_.size(); ++stageCursor_[2])
    if (groupOf(queue_[stageCursor_[2]])) return true;
  for (; !lateGroups_.empty(); lateGroups_.pop_back())
    if (groupOf(lateGroups_.back())) return true;
  return false;
}

// Makes the probe of a job taken from the queue, claimed for the time of the reading.
std::uint8_t* ContentEngine::mainProbeBuffer() {
  if (!mainProbeBuffer_) mainProbeBuffer_ = std::make_unique<std::uint8_t[]>(probeRoom);
  return mainProbeBuffer_.get();
}

GroupBuffers& ContentEngine::mainGroupBuffers() {
  if (!mainBuffers_) mainBuffers_ = std::make_unique<GroupBuffers>(largestGroup);
  return *mainBuffers_;
}

bool ContentEngine::runProbe(const Job& job, Hold& hold, std::uint8_t* buffer, bool background) {
  mainBatch_.jobs.assign(1, job);
  return runProbes(mainBatch_, hold, buffer, background);
}

bool ContentEngine::runProbes(ProbeBatch& batch, Hold& hold, std::uint8_t* buffer, bool background,
                              GroupBuffers* groups) {
  // The copies first: copies that fail for want of memory must leave no claim behind.
  batch.known.clear();
  for (const Job& job : batch.jobs)
    batch.known.push_back(records_[static_cast<std::size_t>(job.id)]);
  batch.found.assign(batch.jobs.size(), Probe{});
  batch.kept.assign(batch.jobs.size(), KeptOpen{});
  const std::uint32_t claimedIn = passEpoch_;
  for (const Job& job : batch.jobs) {
    Record& r = records_[static_cast<std::size_t>(job.id)];
    r.busy = true;
    r.busySince = passEpoch_;
  }
  hold.unlock();
  // Whatever happens, no handle is left open.
  struct CloseLeft {
    platform::DosServices& dos;
    std::vector<KeptOpen>& kept;
    bool any() const {
      return std::any_of(kept.begin(), kept.end(), [](const KeptOpen& k) { return k.handle >= 0; });
    }
    void now() {
      for (KeptOpen& k : kept)
        if (k.handle >= 0) dos.closeBinary(std::exchange(k.handle, -1));
    }
    ~CloseLeft() { now(); }
  } closeLeft{platform_.dos, batch.kept};
  // A kept handle serves its group only when its probe is what the record holds.
  auto publishAll = [&] {
    hold.lock();
    for (std::size_t k = 0; k < batch.jobs.size(); ++k) {
      const Record& r = records_[static_cast<std::size_t>(batch.jobs[k].id)];
      const bool applies = r.generation == batch.known[k].generation &&
                           batch.found[k].outcome == Probe::Outcome::Learnt;
      publish(batch.jobs[k].id, batch.known[k].generation, batch.found[k]);
      KeptOpen& kept = batch.kept[k];
      if (kept.handle >= 0 && applies)
        kept.generation = r.generation;
      else if (kept.handle >= 0)
        platform_.dos.closeBinary(std::exchange(kept.handle, -1));
    }
  };
  bool fewerFiles = false;
  try {
    for (std::size_t k = 0; k < batch.jobs.size(); ++k) {
      batch.found[k].outcome = Probe::Outcome::Stopped;
      if (fewerFiles) continue;
      const Job& job = batch.jobs[k];
      if (groups && job.want == Level::Tail) {
        const int handle = openForProbe(batch.known[k], batch.found[k]);
        if (handle >= 0) {
          batch.kept[k] = {job.id, 0, handle};
          probeOpen(handle, job.want, buffer, background, batch.found[k]);
        }
      } else {
        batch.found[k] = probe(batch.known[k], job.want, buffer, background);
      }
      fewerFiles = batch.found[k].outcome == Probe::Outcome::TooManyFiles;
    }
  } catch (...) {
    closeLeft.now();
    publishAll();
    throw;
  }
  publishAll();
  if (groups && !fewerFiles) groupAtOnce(batch, claimedIn, *groups, hold);
  if (closeLeft.any()) {
    hold.unlock();
    closeLeft.now();
    hold.lock();
  }
  return !fewerFiles;
}

bool ContentEngine::kindComplete(int id) const {
  const Record& base = records_[static_cast<std::size_t>(id)];
  const ScanKey baseKey = scanKeys_[static_cast<std::size_t>(id)];
  int alike = 0;
  for (auto [at, end] = nearInSize(base.facts.length); at < end; ++at) {
    const int other = bySize_[at];
    if (differByKey(baseKey, scanKeys_[static_cast<std::size_t>(other)])) continue;
    const Record& r = records_[static_cast<std::size_t>(other)];
    if (r.missing || r.troubled) continue;
    if (r.busy || r.level < Level::Tail) return false;
    if (r.core == base.core && r.tail == base.tail && ++alike > static_cast<int>(largestGroup))
      return false;
  }
  return true;
}

// Copies probed side by side by one reader are read as their group next, on the handles of
// their probes: each is opened once, not twice. Only a file with another of its kind in the
// batch is looked at (files alone there wait for the groups' stage: looking through the files
// near each in size would cost a crowd more than it saves), and only a kind that no file still
// to be probed may join.
void ContentEngine::groupAtOnce(ProbeBatch& batch, std::uint32_t probedIn, GroupBuffers& buffers,
                                Hold& hold) {
  for (std::size_t k = 0; k < batch.kept.size(); ++k) {
    // Facts learnt before a pass began are checked again as their files are next opened.
    if (stopping_ || fewerFiles_ || passEpoch_ != probedIn) return;
    const KeptOpen mine = batch.kept[k];
    if (mine.handle < 0) continue;
    const Record& r = records_[static_cast<std::size_t>(mine.id)];
    if (r.generation != mine.generation || r.busy || r.troubled || r.missing ||
        r.level < Level::Tail || r.klass >= 0)
      continue;
    auto alike = [&](const KeptOpen& other) {
      if (other.handle < 0 || other.id == mine.id) return false;
      const Record& o = records_[static_cast<std::size_t>(other.id)];
      return o.generation == other.generation && o.level >= Level::Tail && !o.troubled &&
             !o.missing && o.core == r.core && o.tail == r.tail &&
             !lengthsTellApart(o.facts.length, r.facts.length);
    };
    if (std::none_of(batch.kept.begin(), batch.kept.end(), alike) || !kindComplete(mine.id))
      continue;
    std::vector<int> members = gather(mine.id, -1, largestGroup);
    if (members.size() < 2) continue;
    if (confirm(members, buffers, hold, true, batch.kept) == GroupEnd::TooManyFiles)
      fewerFiles_ = true;
  }
}

void ContentEngine::readerLoop() {
  startNextReader();
  try {
    // Room for groups: each chunk is taken when a group first has that many files.
    auto buffers = std::make_unique<GroupBuffers>(largestGroup);
    auto probeBuffer = std::make_unique<std::uint8_t[]>(probeRoom);
    ProbeBatch batch;
    batch.jobs.reserve(probeBatch);
    batch.known.reserve(probeBatch);
    batch.found.reserve(probeBatch);
    batch.kept.reserve(probeBatch);
    Hold hold(lock_);
    Job job;
    while (nextJob(job)) {
      if (job.kind == Job::Kind::Probe) {
        // A few probes taken at once, from consecutive files of the queue: each probe is a few
        // system calls, and taking them one by one had the readers queue for the lock.
        batch.jobs.assign(1, std::move(job));
        const std::size_t most = batchShare();
        while (batch.jobs.size() < most && nextProbe(job)) batch.jobs.push_back(std::move(job));
        if (!runProbes(batch, hold, probeBuffer.get(), true, buffers.get())) fewerFiles_ = true;
      } else {
        if (confirm(job.members, *buffers, hold, true) == GroupEnd::TooManyFiles)
          fewerFiles_ = true;
      }
    }
    // Nothing left to take: the reader waits to be stopped with the others, so that the
    // readers end together, when the passes do. It waits apart from the pass thread, so that a
    // probe published wakes only the thread that may be waiting for it.
    stop_.wait(hold, [this] { return stopping_.load(); });
  } catch (...) {
    // A reader that runs out of memory, or meets anything else it did not expect, stops; the
    // pairs learn inline what it would have.
  }
}

// At most probeBatch, and no more than a share of the probes of the stage under way, so that a
// few files are probed side by side (from the disk, each probe waits for its own reads).
std::size_t ContentEngine::batchShare() const {
  const std::size_t stage = stageCursor_[0] < queue_.size() ? 0 : 1;
  const std::size_t left = queue_.size() - std::min(queue_.size(), stageCursor_[stage]);
  return std::clamp<std::size_t>(left / (plannedReaders_ + 1), 1, probeBatch);
}

bool ContentEngine::awaitPublish(Hold& hold) {
  const std::uint64_t seen = published_.load(std::memory_order_acquire);
  hold.unlock();
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  bool changed = false;
  for (int k = 0; !changed; ++k) {
    changed = published_.load(std::memory_order_acquire) != seen;
    if (!changed && k % 16 == 15 && std::chrono::steady_clock::now() > giveUp) break;
    if (!changed) std::this_thread::yield();
  }
  hold.lock();
  return changed;
}

void ContentEngine::waitForChange(Hold& hold) {
  ++passWaiting_;
  changed_.wait_for(hold, std::chrono::milliseconds(progressInterval));
  --passWaiting_;
  showProgress(false);
}

// Called with the lock held. Waking costs even when no thread waits (the condition's own
// lock, taken by every reader at every probe): only the pass thread waits for a change, and
// it says so under the lock before it waits.
void ContentEngine::wakePassThread() {
  if (passWaiting_ > 0) changed_.notify_all();
}

// How far the pass is: its files that have been looked at, and the bytes read since it began.
void ContentEngine::showProgress(bool now) {
  if (pass_ == 0 || !progressDue(now)) return;
  platform::PassProgress progress;
  progress.pass = pass_;
  for (int id : passFiles_[pass_]) {
    const Record& r = records_[static_cast<std::size_t>(id)];
    ++progress.filesToRead;
    progress.bytesToRead += std::max<FileSize>(0, r.listed);
    if (r.level >= Level::Tail || r.troubled) ++progress.filesDone;
  }
  shownProgress_ = progress;
  showCountedProgress();
}

// The same while the pass itself reads a group, the lock given up: the files as last counted,
// the bytes as read so far.
void ContentEngine::showReadingProgress() {
  if (pass_ == 0 || lastProgress_ < 0 || shownProgress_.pass != pass_) return;
  if (progressDue(false)) showCountedProgress();
}

// At most once every progressInterval, unless asked for now.
bool ContentEngine::progressDue(bool now) {
  std::int64_t clock = platform_.machine.monotonicMilliseconds();
  if (!now && lastProgress_ >= 0 && clock - lastProgress_ < progressInterval) return false;
  lastProgress_ = clock;
  return true;
}

void ContentEngine::showCountedProgress() {
  platform::PassProgress progress = shownProgress_;
  progress.bytesDone = std::min(bytesRead_ - passBytesFrom_, progress.bytesToRead);
  platform_.machine.showProgress(progress);
}

}  // namespace dupsnoop::dups
