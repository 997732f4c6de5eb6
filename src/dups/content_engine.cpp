#include "dups/content_engine.h"

#include <xxhash.h>

#include "dups/content_engine_record.h"
#include "dups/content_reading.h"
#include "dups/task_pool.h"
#if defined(__x86_64__) || defined(__i386__)
// XXH3 on the widest vector unit of the processor at hand (the same hashes, sooner): the
// header has the XXH3 calls below go through the library's dispatching entry points.
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

namespace dupsnoop::dups {

using platform::BinaryOpen;
using namespace engine_detail;

// The files open during one call: at most two, each opened once however often it is read.
class ContentEngine::OpenFiles {
 public:
  explicit OpenFiles(platform::DosServices& dos) : dos_(dos) {}
  ~OpenFiles() { closeAll(); }
  OpenFiles(const OpenFiles&) = delete;
  OpenFiles& operator=(const OpenFiles&) = delete;

  // The handle of r's file, opened when needed, with what the open file says of itself.
  BinaryOpen::Status open(const Record& r, int& handle, platform::FileInfo& info) {
    ++clock_;
    for (Slot& slot : slots_) {
      if (slot.record == &r) {
        slot.used = clock_;
        handle = slot.handle;
        info = slot.info;
        return BinaryOpen::Status::Opened;
      }
    }
    Slot& slot = slots_[0].used <= slots_[1].used ? slots_[0] : slots_[1];
    close(slot);
    BinaryOpen opened = dos_.openBinary(r.path);
    if (opened.status != BinaryOpen::Status::Opened) return opened.status;
    slot = Slot{&r, opened.handle, dos_.binaryInfo(opened.handle), clock_};
    handle = slot.handle;
    info = slot.info;
    return BinaryOpen::Status::Opened;
  }

  void closeAll() {
    for (Slot& slot : slots_) close(slot);
  }

 private:
  struct Slot {
    const Record* record = nullptr;
    int handle = -1;
    platform::FileInfo info;
    std::uint64_t used = 0;
  };
  void close(Slot& slot) {
    if (slot.record != nullptr) dos_.closeBinary(slot.handle);
    slot = Slot{};
  }

  platform::DosServices& dos_;
  std::array<Slot, 2> slots_{};
  std::uint64_t clock_ = 0;
};

ContentEngine::ContentEngine(platform::Platform& platform, int readers)
    : platform_(platform),
      buffer1_(std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize)),
      buffer2_(std::make_unique_for_overwrite<std::uint8_t[]>(chunkSize)),
      hasher1_(std::make_unique<CoreHasher>()),
      hasher2_(std::make_unique<CoreHasher>()) {
  if (readers > 0) pool_ = std::make_unique<TaskPool>(std::min(readers, mostReaders));
}

ContentEngine::~ContentEngine() = default;

// ---- the table of files ----

int ContentEngine::recordFor(const std::string& path) {
  auto [it, added] = byPath_.try_emplace(path, static_cast<int>(records_.size()));
  if (added) {
    records_.emplace_back();
    records_.back().path = path;
  }
  return it->second;
}

void ContentEngine::beginPasses(const std::string& sourceDir, const std::string& targetDir,
                                const dosfs::FileList& sourceList,
                                const dosfs::FileList& targetList) {
  for (Record& r : records_) r.entries.clear();
  // Room for every path at once, so that the records are not moved as they are added.
  std::size_t most =
      records_.size() + static_cast<std::size_t>(sourceList.count() + targetList.count());
  records_.reserve(most);
  byPath_.reserve(most);
  auto table = [this](ListSide side, const std::string& dir, const dosfs::FileList& list,
                      std::vector<int>& ids, std::vector<std::uint64_t>& keys) {
    ids.clear();
    keys.assign(static_cast<std::size_t>(list.count()), 0);
    for (int i = 1; i <= list.count(); ++i) {
      int id = recordFor(dir + list.entry(i).nameField());
      ids.push_back(id);
      Record& r = records_[static_cast<std::size_t>(id)];
      r.entries.emplace_back(side, static_cast<std::size_t>(i - 1));
      r.listedSize = list.entry(i).size;
    }
  };
  table(ListSide::Source, sourceDir, sourceList, sourceRecords_, sourceKeys_);
  table(ListSide::Target, targetDir, targetList, targetRecords_, targetKeys_);
  for (const Record& r : records_) publishKey(r);
  epochStart_ = platform_.machine.monotonicMilliseconds();
  readAhead();
}

ContentEngine::Record& ContentEngine::record(ListSide side, int index) {
  const std::vector<int>& ids = side == ListSide::Source ? sourceRecords_ : targetRecords_;
  return records_[static_cast<std::size_t>(ids[static_cast<std::size_t>(index - 1)])];
}

// Every fact taken before the current epoch began is re-checked before it is used again.
void ContentEngine::tick() {
  callsSinceClock_ = 0;
  std::int64_t now = platform_.machine.monotonicMilliseconds();
  if (now - epochStart_ >= factLifetime) {
    newEpoch();
    epochStart_ = now;
  }
}

void ContentEngine::forget(Record& r) {
  if (r.group >= 0) groupAlive_[static_cast<std::size_t>(r.group)] = false;
  Record blank;
  blank.path = std::move(r.path);
  blank.entries = std::move(r.entries);
  blank.listedSize = r.listedSize;
  r = std::move(blank);
  publishKey(r);
}

// The key the passes see for r's entries: its core, while its facts are of this epoch.
void ContentEngine::publishKey(const Record& r) {
  std::uint64_t key = 0;
  if (r.known && !r.troubled && r.hasCore && r.checkedEpoch == epoch_)
    key = coreKey(r.coreLength, r.coreHash) | 1;
  for (auto [side, at] : r.entries)
    (side == ListSide::Source ? sourceKeys_ : targetKeys_)[at] = key;
}

void ContentEngine::newEpoch() {
  ++epoch_;
  std::fill(sourceKeys_.begin(), sourceKeys_.end(), 0);
  std::fill(targetKeys_.begin(), targetKeys_.end(), 0);
}

// Whether the facts of r still hold, asked of the file system without opening it.
bool ContentEngine::unchangedNow(Record& r) {
  platform::PathInfo now = platform_.dos.statFile(r.path);
  bool same = now.status == BinaryOpen::Status::Missing
                  ? r.missing
                  : now.status == BinaryOpen::Status::Opened && !r.missing &&
                        sameFacts(now.info, r.length, r.identity, r.modified);
  if (!same) {
    forget(r);
    return false;
  }
  r.checkedEpoch = epoch_;
  publishKey(r);
  return true;
}

// Whether r's facts hold now: asked of the file system, unless they were found to hold within
// the last heldWindow milliseconds.
bool ContentEngine::heldJustNow(Record& r) {
  if (r.heldAt >= 0 && platform_.machine.monotonicMilliseconds() - r.heldAt <= heldWindow)
    return true;
  return unchangedNow(r);
}

bool ContentEngine::fresh(Record& r) {
  if (!r.known || r.troubled) return false;
  if (r.checkedEpoch == epoch_) return true;
  return unchangedNow(r);
}

// Only what holds for the plain comparison too: one file under two names, lengths 128 or
// more apart, or contents that differ where both fingerprints cover them.
bool ContentEngine::provablyDifferent(const Record& a, const Record& b) {
  if (a.sameFileAs(b)) return true;
  FileSize difference = a.length - b.length;
  if (difference >= tailLimit || difference <= -tailLimit) return true;
  if (a.hasFirst && b.hasFirst && a.firstHash != b.firstHash) return true;
  return a.hasCore && b.hasCore && (a.coreLength != b.coreLength || a.coreHash != b.coreHash);
}

bool ContentEngine::checkDifferent(ListSide side1, int index1, ListSide side2, int index2) {
  if (++callsSinceClock_ >= callsPerClockReading) tick();
  if (static_cast<std::size_t>(index1) >
          (side1 == ListSide::Source ? sourceRecords_ : targetRecords_).size() ||
      static_cast<std::size_t>(index2) >
          (side2 == ListSide::Source ? sourceRecords_ : targetRecords_).size()) {
    return false;
  }
  Record& a = record(side1, index1);
  Record& b = record(side2, index2);
  return fresh(a) && fresh(b) && provablyDifferent(a, b);
}

// ---- learning ----

ContentEngine::Step ContentEngine::takeFacts(Record& r, OpenFiles& files) {
  int handle = -1;
  platform::FileInfo info;
  BinaryOpen::Status status = files.open(r, handle, info);
  if (status == BinaryOpen::Status::Failed) return Step::Failed;
  bool missing = status == BinaryOpen::Status::Missing;
  if (r.known &&
      (missing != r.missing || (!missing && !sameFacts(info, r.length, r.identity, r.modified)))) {
    forget(r);
  }
  if (!r.known) learnFacts(r, missing, info);
  r.checkedEpoch = epoch_;
  publishKey(r);
  return Step::Done;
}

void ContentEngine::learnFacts(Record& r, bool missing, const platform::FileInfo& info) {
  r.known = true;
  r.missing = missing;
  r.checkedEpoch = epoch_;
  if (missing) {
    // An empty file: its fingerprints need no read.
    r.hasFirst = true;
    r.firstHash = zeroBlockHash();
    r.hasCore = true;
    r.coreLength = 0;
    r.coreHash = XXH3_64bits(nullptr, 0);
  } else {
    r.length = info.length;
    r.identity = info.identity;
    r.modified = info.modifiedNanoseconds;
  }
}

// The first block's fingerprint; a file that fits in the block, read as 00h beyond its end,
// has its core in it: what was just hashed.
void ContentEngine::learnFirst(Record& r, std::uint64_t firstHash, FileSize meaningful) {
  r.hasFirst = true;
  r.firstHash = firstHash;
  if (r.length <= static_cast<FileSize>(firstBlock) && !r.hasCore) {
    r.coreLength = meaningful;
    r.coreHash = firstHash;
    r.hasCore = true;
    indexCore(r);
  }
}

// Fills into with r's bytes from offset, 00h beyond the length of its facts (all of it for a
// missing file). A file that no longer matches its facts is forgotten (Changed); one whose
// read fails is troubled from then on (Failed). The read is made also when nothing of the
// file lies in the range, so that a failing file shows itself at its first read.
ContentEngine::Step ContentEngine::readInto(Record& r, OpenFiles& files, FileSize offset,
                                            std::span<std::uint8_t> into) {
  if (r.missing) {
    std::fill(into.begin(), into.end(), std::uint8_t{0});
    return Step::Done;
  }
  int handle = -1;
  platform::FileInfo info;
  BinaryOpen::Status status = files.open(r, handle, info);
  if (status == BinaryOpen::Status::Failed) {
    r.troubled = true;
    publishKey(r);
    return Step::Failed;
  }
  if (status == BinaryOpen::Status::Missing || !sameFacts(info, r.length, r.identity, r.modified)) {
    forget(r);
    return Step::Changed;
  }
  FileSize inFile = std::clamp<FileSize>(r.length - offset, 0, static_cast<FileSize>(into.size()));
  std::span<std::uint8_t> part = into.first(static_cast<std::size_t>(inFile));
  if (platform_.dos.readAt(handle, offset, part)) {
    r.troubled = true;
    publishKey(r);
    return Step::Failed;
  }
  std::fill(into.begin() + inFile, into.end(), std::uint8_t{0});
  return Step::Done;
}

int ContentEngine::idOf(const Record& r) const { return static_cast<int>(&r - records_.data()); }

void ContentEngine::indexCore(const Record& r) {
  byCore_[coreKey(r.coreLength, r.coreHash)].push_back(idOf(r));
  publishKey(r);
}

// The fingerprint of the first block; a file that fits in it gets its core fingerprint too.
ContentEngine::Step ContentEngine::takeFirstBlock(Record& r, OpenFiles& files) {
  if (r.hasFirst) return Step::Done;
  // Blocks of one length are equal exactly when they are equal without their trailing 00h
  // bytes, and only those need hashing: for a file shorter than the block, the 00h bytes
  // beyond its end are neither filled in nor hashed.
  auto inFile =
      static_cast<std::size_t>(std::min<FileSize>(r.length, static_cast<FileSize>(firstBlock)));
  std::span<std::uint8_t> block = std::span(buffer1_.get(), chunkSize).first(inFile);
  if (Step step = readInto(r, files, 0, block); step != Step::Done) return step;
  std::size_t meaningful = withoutNulTail(block.data(), block.size());
  learnFirst(r, XXH3_64bits(block.data(), meaningful), static_cast<FileSize>(meaningful));
  return Step::Done;
}

// The core fingerprint of a file, read from start to end.
ContentEngine::Step ContentEngine::takeCore(Record& r, OpenFiles& files) {
  if (r.hasCore) return Step::Done;
  CoreHasher& hasher = *hasher1_;
  hasher.reset();
  for (FileSize offset = 0; offset < r.length; offset += static_cast<FileSize>(chunkSize)) {
    auto count = static_cast<std::size_t>(
        std::min<FileSize>(r.length - offset, static_cast<FileSize>(chunkSize)));
    std::span<std::uint8_t> chunk = std::span(buffer1_.get(), chunkSize).first(count);
    if (Step step = readInto(r, files, offset, chunk); step != Step::Done) return step;
    hasher.feed(chunk.data(), chunk.size());
  }
  r.coreLength = hasher.coreLength();
  r.coreHash = hasher.digest();
  r.hasCore = true;
  indexCore(r);
  return Step::Done;
}

// Two files that nothing tells apart yet, read once each side by side: their bytes are
// compared (the shorter one taken as 00h beyond its end) and both core fingerprints taken.
ContentEngine::Step ContentEngine::readSideBySide(Record& longer, Record& shorter, OpenFiles& files,
                                                  bool& equal) {
  CoreHasher& hasher1 = *hasher1_;
  CoreHasher& hasher2 = *hasher2_;
  hasher1.reset();
  hasher2.reset();
  equal = true;
  for (FileSize offset = 0; offset < longer.length; offset += static_cast<FileSize>(chunkSize)) {
    auto count = static_cast<std::size_t>(
        std::min<FileSize>(longer.length - offset, static_cast<FileSize>(chunkSize)));
    std::span<std::uint8_t> chunk1 = std::span(buffer1_.get(), chunkSize).first(count);
    std::span<std::uint8_t> chunk2 = std::span(buffer2_.get(), chunkSize).first(count);
    if (Step step = readInto(longer, files, offset, chunk1); step != Step::Done) return step;
    if (Step step = readInto(shorter, files, offset, chunk2); step != Step::Done) return step;
    hasher1.feed(chunk1.data(), count);
    hasher2.feed(chunk2.data(), static_cast<std::size_t>(std::clamp<FileSize>(
                                    shorter.length - offset, 0, static_cast<FileSize>(count))));
    if (equal && std::memcmp(chunk1.data(), chunk2.data(), count) != 0) equal = false;
  }
  longer.coreLength = hasher1.coreLength();
  longer.coreHash = hasher1.digest();
  longer.hasCore = true;
  indexCore(longer);
  shorter.coreLength = hasher2.coreLength();
  shorter.coreHash = hasher2.digest();
  shorter.hasCore = true;
  indexCore(shorter);
  return Step::Done;
}

// base and member hold equal bytes: so do both groups, which become one.
void ContentEngine::join(Record& base, Record& member) {
  if (!alive(base.group)) {
    base.group = static_cast<int>(groupAlive_.size());
    groupAlive_.push_back(true);
  }
  if (alive(member.group) && member.group != base.group) {
    int old = member.group;
    for (Record& r : records_)
      if (r.group == old) r.group = base.group;
    groupAlive_[static_cast<std::size_t>(old)] = false;
  }
  member.group = base.group;
}

// Whether r may join base's group pass: a file not told apart from base by what is known of
// it, and not yet known equal to it. A file not yet looked at that the listing shows within
// 128 bytes of base has its facts and first block taken here: it is a candidate of base and
// would be read for its own pairs anyway.
bool ContentEngine::mayJoin(Record& r, Record& base, OpenFiles& files) {
  if (r.troubled) return false;
  if (!r.known) {
    FileSize listed = r.listedSize - base.length;
    if (r.listedSize < 0 || listed > tailLimit || listed < -tailLimit) return false;
    if (takeFacts(r, files) != Step::Done) return false;
  }
  if (r.checkedEpoch != epoch_ || provablyDifferent(r, base)) return false;
  if (takeFirstBlock(r, files) != Step::Done || r.firstHash != base.firstHash) return false;
  return !r.hasCore || (r.coreLength == base.coreLength && r.coreHash == base.coreHash);
}

// The bytes of partner, and of other files that could be base's copies, compared with base's
// in one pass over base: base is read once for the whole group, each member once. Members
// without a core fingerprint get it from the same reading. equal tells whether partner matched.
ContentEngine::Step ContentEngine::confirmGroup(Record& base, Record& partner, OpenFiles& files,
                                                bool& equal) {
  if (alive(base.group) && base.group == partner.group) {
    equal = true;
    return Step::Done;
  }
  std::vector<Record*> members{&partner};
  std::vector<int> groupsIn;
  if (alive(partner.group)) groupsIn.push_back(partner.group);
  auto consider = [&](Record& r) {
    if (members.size() > largestGroup || &r == &base) return;
    if (std::find(members.begin(), members.end(), &r) != members.end()) return;
    if (alive(r.group) && (r.group == base.group ||
                           std::find(groupsIn.begin(), groupsIn.end(), r.group) != groupsIn.end()))
      return;  // already known equal to base or to a member
    if (!mayJoin(r, base, files)) return;
    if (alive(r.group)) groupsIn.push_back(r.group);
    members.push_back(&r);
  };
  if (auto it = byCore_.find(coreKey(base.coreLength, base.coreHash)); it != byCore_.end()) {
    std::vector<int> sameCore = it->second;  // consider() may add to the index
    for (int id : sameCore) consider(records_[static_cast<std::size_t>(id)]);
  }
  for (Record& r : records_) {
    if (members.size() > largestGroup) break;
    if (!r.hasCore) consider(r);
  }

  std::vector<std::unique_ptr<CoreHasher>>& hashers = memberHashers_;
  while (hashers.size() < members.size()) hashers.push_back(std::make_unique<CoreHasher>());
  std::vector<bool> matching(members.size(), true);
  std::vector<bool> hashing(members.size(), false);
  FileSize total = base.length;
  for (std::size_t k = 0; k < members.size(); ++k) {
    total = std::max(total, members[k]->length);
    hashing[k] = !members[k]->hasCore;
    if (hashing[k]) hashers[k]->reset();
  }
  for (FileSize offset = 0; offset < total; offset += static_cast<FileSize>(chunkSize)) {
    auto count = static_cast<std::size_t>(
        std::min<FileSize>(total - offset, static_cast<FileSize>(chunkSize)));
    std::span<std::uint8_t> chunk1 = std::span(buffer1_.get(), chunkSize).first(count);
    std::span<std::uint8_t> chunk2 = std::span(buffer2_.get(), chunkSize).first(count);
    bool any = false;
    for (std::size_t k = 0; k < members.size(); ++k) any = any || matching[k] || hashing[k];
    if (!any) break;
    if (Step step = readInto(base, files, offset, chunk1); step != Step::Done) return step;
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (!matching[k] && !hashing[k]) continue;
      Record& m = *members[k];
      Step step = readInto(m, files, offset, chunk2);
      if (step != Step::Done) {
        if (k == 0) return step;
        matching[k] = hashing[k] = false;
        continue;
      }
      if (hashing[k]) {
        hashers[k]->feed(chunk2.data(), static_cast<std::size_t>(std::clamp<FileSize>(
                                            m.length - offset, 0, static_cast<FileSize>(count))));
      }
      matching[k] = matching[k] && std::memcmp(chunk1.data(), chunk2.data(), count) == 0;
    }
  }
  for (std::size_t k = 0; k < members.size(); ++k) {
    Record& m = *members[k];
    if (hashing[k]) {
      m.coreLength = hashers[k]->coreLength();
      m.coreHash = hashers[k]->digest();
      m.hasCore = true;
      indexCore(m);
    }
    if (matching[k]) join(base, m);
  }
  equal = matching[0];
  return Step::Done;
}

// ---- one pair ----

ContentEngine::Verdict ContentEngine::decide(int longerId, int shorterId, OpenFiles& files) {
  Record& a = records_[static_cast<std::size_t>(longerId)];
  Record& b = records_[static_cast<std::size_t>(shorterId)];
  if (takeFirstBlock(a, files) != Step::Done || takeFirstBlock(b, files) != Step::Done)
    return Verdict::Plain;
  if (a.firstHash != b.firstHash) return Verdict::Different;
  bool equal = false;
  if (!a.hasCore && !b.hasCore) {
    if (readSideBySide(a, b, files, equal) != Step::Done) return Verdict::Plain;
    if (!equal) return Verdict::Different;
    join(a, b);
  } else {
    if (takeCore(a, files) != Step::Done || takeCore(b, files) != Step::Done) return Verdict::Plain;
    if (a.coreLength != b.coreLength || a.coreHash != b.coreHash) return Verdict::Different;
    if (confirmGroup(a, b, files, equal) != Step::Done) return Verdict::Plain;
    if (!equal) return Verdict::Different;
  }
  // The bytes matched: both files must still be what they were when they were read.
  files.closeAll();
  if (!heldJustNow(a) || !heldJustNow(b)) return Verdict::Plain;
  return Verdict::Identical;
}

void ContentEngine::compareFiles(std::string& path1, std::string& path2, CompareResult& result) {
  result = CompareResult::Different;
  tick();
  auto plain = [&] { dups::compareFiles(platform_, path1, path2, result); };
  if (platform_.machine.freeStorage() <= plainStorageLimit) return plain();
  int id1 = recordFor(path1);
  int id2 = recordFor(path2);
  Record& r1 = records_[static_cast<std::size_t>(id1)];
  Record& r2 = records_[static_cast<std::size_t>(id2)];
  if (r1.troubled || r2.troubled) return plain();
  Verdict verdict = Verdict::Different;
  bool exchange = false;
  {
    OpenFiles files(platform_.dos);
    // Facts older than the current epoch are taken again, path1 first as the plain way does;
    // a file that does not open is left to the plain comparison, which ends the run.
    for (Record* r : {&r1, &r2}) {
      if (r->known && r->checkedEpoch == epoch_) continue;
      if (takeFacts(*r, files) == Step::Failed) {
        files.closeAll();
        return plain();
      }
    }
    if (r1.sameFileAs(r2)) return;  // two names of one file: never a duplicate
    exchange = r1.length < r2.length;
    int longer = exchange ? id2 : id1;
    int shorter = exchange ? id1 : id2;
    FileSize difference = records_[static_cast<std::size_t>(longer)].length -
                          records_[static_cast<std::size_t>(shorter)].length;
    if (difference < tailLimit) verdict = decide(longer, shorter, files);
  }
  if (verdict == Verdict::Plain) return plain();
  if (exchange) std::swap(path1, path2);
  if (verdict == Verdict::Identical) result = CompareResult::Identical;
}

}  // namespace dupsnoop::dups
