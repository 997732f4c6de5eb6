/*
 * Turns file contents into fingerprints and compares a group of files in one reading. CoreHasher
 * streams a file into XXH3, glimpseFile looks only at the start of one file, and readGroup opens a
 * group together, compares each file with the first and feeds the hashers from the same bytes.
 * Bytes past a file's end count as 00h throughout, so files that differ only in trailing 00h bytes
 * compare equal and share a core fingerprint. GroupBuffers carries chunk buffers and hashers from
 * one group to the next, so calls running at the same time need one each.
 */
#include "dups/content_reading.h"

#if defined(__x86_64__) || defined(__i386__)
// XXH3 on the widest vector unit of the processor at hand (the same hashes, sooner): the
// header has the XXH3 calls below go through the library's dispatching entry points.
#include <xxh_x86dispatch.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace dupsnoop::dups {

namespace {

using platform::BinaryOpen;

// A held-back run is kept only as a count, so its bytes are supplied again from this shared block,
// in slices of at most 64 KiB.
const std::array<std::uint8_t, 64 * 1024>& zeros() {
  static const std::array<std::uint8_t, 64 * 1024> block{};
  return block;
}

bool sameFacts(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.length == b.length && a.identity == b.identity &&
         a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// The bytes of a file of `length` that lie in a chunk of `count` from offset.
std::size_t inFile(FileSize length, FileSize offset, std::size_t count) {
  // The difference goes negative once offset is past the end, and the clamp turns that into 0:
  // with length 20 and count 8, offset 16 gives 4 and offset 24 gives 0.
  return static_cast<std::size_t>(
      std::clamp<FileSize>(length - offset, 0, static_cast<FileSize>(count)));
}

}  // namespace

std::size_t withoutNulTail(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0 && bytes[count - 1] == 0) --count;
  return count;
}

CoreHasher::CoreHasher() : state_(XXH3_createState()) {
  // As operator new does when memory runs out: the new-handler is asked, which ends the run
  // on the program's thread and throws std::bad_alloc on a reader's.
  while (state_ == nullptr) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    state_ = XXH3_createState();
  }
}
CoreHasher::~CoreHasher() { XXH3_freeState(state_); }

void CoreHasher::reset() {
  // A state fresh from XXH3_createState is not ready for updates, so a reset must come before the
  // first feed as well as between files.
  XXH3_64bits_reset(state_);
  heldZeros_ = 0;
  coreLength_ = 0;
}

void CoreHasher::feed(const std::uint8_t* bytes, std::size_t count) {
  std::size_t end = withoutNulTail(bytes, count);
  if (end == 0) {
    heldZeros_ += static_cast<FileSize>(count);
    return;
  }
  // The held run now proves to lie inside the core and must be hashed ahead of the new bytes.
  // Feeding 41 00 00, then 00, then 42 holds 2, then 3, then hashes three 00h bytes and the 42,
  // for a core length of 5.
  while (heldZeros_ > 0) {
    std::size_t part = static_cast<std::size_t>(
        std::min<FileSize>(heldZeros_, static_cast<FileSize>(zeros().size())));
    XXH3_64bits_update(state_, zeros().data(), part);
    heldZeros_ -= static_cast<FileSize>(part);
    coreLength_ += static_cast<FileSize>(part);
  }
  XXH3_64bits_update(state_, bytes, end);
  coreLength_ += static_cast<FileSize>(end);
  heldZeros_ = static_cast<FileSize>(count - end);
}

// Zeros still held are left out of the result. The state is not altered, so feeding may go on
// afterwards.
std::uint64_t CoreHasher::digest() const { return XXH3_64bits_digest(state_); }

std::uint64_t blockHash(const std::uint8_t* bytes, std::size_t count) {
  return XXH3_64bits(bytes, withoutNulTail(bytes, count));
}

Glimpse glimpseFile(platform::DosServices& dos, const std::string& path,
                    std::span<std::uint8_t> block) {
  Glimpse g;
  BinaryOpen opened = dos.openBinary(path);
  if (opened.status == BinaryOpen::Status::Missing) g.outcome = Glimpse::Outcome::Missing;
  // A failed open keeps the default outcome OpenFailed and returns ahead of the close below.
  if (opened.status != BinaryOpen::Status::Opened) return g;
  g.info = dos.binaryInfo(opened.handle);
  std::span<std::uint8_t> part = block.first(inFile(g.info.length, 0, block.size()));
  // readAt returns an error, so a true result is the failure; info stays filled in either way.
  if (dos.readAt(opened.handle, 0, part)) {
    g.outcome = Glimpse::Outcome::ReadFailed;
  } else {
    g.outcome = Glimpse::Outcome::Read;
    g.meaningful = static_cast<FileSize>(withoutNulTail(part.data(), part.size()));
    g.firstHash = XXH3_64bits(part.data(), static_cast<std::size_t>(g.meaningful));
  }
  dos.closeBinary(opened.handle);
  return g;
}

GroupBuffers::GroupBuffers(std::size_t chunkBytes)
    : first(std::make_unique_for_overwrite<std::uint8_t[]>(chunkBytes)),
      other(std::make_unique_for_overwrite<std::uint8_t[]>(chunkBytes)),
      chunk(chunkBytes) {}

void readGroup(platform::DosServices& dos, std::span<const GroupFile> files,
               std::span<GroupRead> reads, GroupBuffers& buffers, bool stopUnalike) {
  const std::size_t n = files.size();
  for (GroupRead& r : reads) r = GroupRead{};
  while (buffers.hashers.size() < n) buffers.hashers.push_back(std::make_unique<CoreHasher>());
  std::vector<int> handles(n, -1);
  std::vector<platform::FileInfo> facts(n);
  std::vector<FileSize> fed(n, 0);     // bytes of the file read so far
  std::vector<bool> active(n, false);  // still compared or hashed
  FileSize total = 0;
  for (std::size_t k = 0; k < n; ++k) {
    BinaryOpen opened = dos.openBinary(*files[k].path);
    GroupRead& r = reads[k];
    if (opened.status == BinaryOpen::Status::Opened) {
      handles[k] = opened.handle;
      r.opened = true;
      r.info = dos.binaryInfo(opened.handle);
      if (files[k].factsKnown && !sameFacts(r.info, files[k].facts)) {
        r.outcome = GroupRead::Outcome::Changed;
      } else {
        facts[k] = r.info;
        active[k] = true;
        r.equal = true;
        // The loop runs to the end of the longest file, so a shorter one is compared through its
        // 00h padding.
        total = std::max(total, r.info.length);
        if (files[k].wantCore) buffers.hashers[k]->reset();
      }
    } else if (opened.status == BinaryOpen::Status::Missing) {
      r.outcome = files[k].factsKnown ? GroupRead::Outcome::Changed : GroupRead::Outcome::Missing;
    } else {
      r.outcome = GroupRead::Outcome::Failed;
    }
    // Without a usable first file there is nothing to compare with, so the others are not opened
    // and keep handle -1.
    if (k == 0 && !active[0]) break;
  }
  auto readPart = [&](std::size_t k, FileSize offset, std::uint8_t* into, std::size_t count) {
    std::size_t part = inFile(facts[k].length, offset, count);
    if (dos.readAt(handles[k], offset, std::span(into, part))) return false;
    // Padding lets memcmp cover the full count and overwrites what an earlier chunk or file left
    // in the buffer. The hasher gets only the file's own bytes.
    std::memset(into + part, 0, count - part);
    if (files[k].wantCore) buffers.hashers[k]->feed(into, part);
    if (offset == 0 && buffers.chunk >= firstBlockBytes) {  // the whole first block, or file
      reads[k].hasFirst = true;
      reads[k].firstHash = blockHash(into, std::min(part, firstBlockBytes));
    }
    fed[k] = offset + static_cast<FileSize>(part);
    return true;
  };
  auto wanted = [&](std::size_t k) { return active[k] && (reads[k].equal || files[k].wantCore); };
  bool firstRead = active[0];
  // The first block comes on its own, so that files that already differ there are read no
  // further when they need not be.
  const auto firstChunk = static_cast<FileSize>(std::min(firstBlockBytes, buffers.chunk));
  // With 64 KiB chunks and a longest file of 100 KiB, the reads start at 0, 16 and 80 KiB. When
  // all files are empty the loop does not run, and they still end as Read and equal.
  for (FileSize offset = 0; firstRead && offset < total;
       offset += offset == 0 ? firstChunk : static_cast<FileSize>(buffers.chunk)) {
    bool compared = false, hashed = false;
    for (std::size_t k = 1; k < n; ++k) {
      compared = compared || (active[k] && reads[k].equal);
      hashed = hashed || wanted(k);
    }
    // The first file's bytes serve a comparison or its own core. Under stopUnalike that core is
    // given up after the first block once no file matches; fed then stays short of the length and
    // hasCore stays false.
    bool firstWanted = compared || (files[0].wantCore && !(stopUnalike && offset > 0));
    if (!firstWanted && !hashed) break;
    auto count = static_cast<std::size_t>(
        std::min(total - offset, offset == 0 ? firstChunk : static_cast<FileSize>(buffers.chunk)));
    if (firstWanted && !readPart(0, offset, buffers.first.get(), count)) {
      reads[0].outcome = GroupRead::Outcome::Failed;
      firstRead = false;
      break;
    }
    for (std::size_t k = 1; k < n; ++k) {
      if (!wanted(k)) continue;
      if (!readPart(k, offset, buffers.other.get(), count)) {
        reads[k].outcome = GroupRead::Outcome::Failed;
        active[k] = false;
        continue;
      }
      // equal has to be tested first: in a round where the first file was not read, its buffer
      // holds an older chunk, and no file that gets here then has equal set.
      if (reads[k].equal && std::memcmp(buffers.first.get(), buffers.other.get(), count) != 0) {
        reads[k].equal = false;
        // A difference in a later chunk leaves the file active, so a core it wants is still
        // finished.
        if (stopUnalike && offset == 0) active[k] = false;
      }
    }
  }
  for (std::size_t k = 0; k < n; ++k) {
    if (handles[k] >= 0) dos.closeBinary(handles[k]);
    GroupRead& r = reads[k];
    if (!firstRead) {
      // Nothing was learnt of the files that read well; the one that failed says so, and, as
      // any file that failed, is equal to nothing.
      bool learnt = r.outcome == GroupRead::Outcome::Failed ||
                    r.outcome == GroupRead::Outcome::Changed ||
                    r.outcome == GroupRead::Outcome::Missing;
      // Fingerprints taken so far are dropped along with the comparison, while opened and info
      // stay as the open gave them.
      if (k > 0 && !learnt) r = GroupRead{GroupRead::Outcome::NotRead, r.opened, r.info};
      r.equal = false;
      continue;
    }
    // A file that failed midway may still have equal set from earlier chunks that matched.
    if (r.outcome != GroupRead::Outcome::NotRead && r.outcome != GroupRead::Outcome::Read) {
      r.equal = false;
      continue;
    }
    if (handles[k] < 0) continue;
    r.outcome = GroupRead::Outcome::Read;
    if (k == 0) r.equal = true;
    // A file dropped early may still have been read whole: one of 10 KiB that differs in a 16 KiB
    // first block is fed to its end and keeps its core. An empty file gets a core of length 0.
    if (files[k].wantCore && fed[k] >= facts[k].length) {
      r.hasCore = true;
      r.coreLength = buffers.hashers[k]->coreLength();
      r.coreHash = buffers.hashers[k]->digest();
    }
  }
}

}  // namespace dupsnoop::dups
