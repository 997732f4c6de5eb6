#pragma once

#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dos_services.h"

namespace dupsnoop::dups {

// The first block of a file, fingerprinted on its own: files that differ early are told apart
// without reading further.
inline constexpr std::size_t firstBlockBytes = 16 * 1024;

// The length of bytes without its trailing run of 00h bytes.
std::size_t withoutNulTail(const std::uint8_t* bytes, std::size_t count);

// XXH3 of a file's core (its contents without the trailing run of 00h bytes), fed the file
// in order: a run of 00h bytes is held back until a byte after it shows that it is not the
// trailing run.
class CoreHasher {
 public:
  CoreHasher();
  ~CoreHasher();
  CoreHasher(const CoreHasher&) = delete;
  CoreHasher& operator=(const CoreHasher&) = delete;

  void reset();
  void feed(const std::uint8_t* bytes, std::size_t count);
  FileSize coreLength() const { return coreLength_; }
  std::uint64_t digest() const;

 private:
  XXH3_state_t* state_;
  FileSize heldZeros_ = 0;
  FileSize coreLength_ = 0;
};

// The fingerprint of a first block: XXH3 of its bytes without their trailing 00h bytes, so
// that blocks of one length, 00h beyond a file's end, hash alike exactly when they are equal.
std::uint64_t blockHash(const std::uint8_t* bytes, std::size_t count);

// What one look at the start of a file found: the open file's facts and the fingerprint of
// its first `block.size()` bytes (those beyond its end taken as 00h).
struct Glimpse {
  enum class Outcome { Read, Missing, OpenFailed, ReadFailed };
  Outcome outcome = Outcome::OpenFailed;
  platform::FileInfo info;
  std::uint64_t firstHash = 0;
  FileSize meaningful = 0;  // the length of the block's bytes without their trailing 00h
};
Glimpse glimpseFile(platform::DosServices& dos, const std::string& path,
                    std::span<std::uint8_t> block);

// One file of a group read side by side with the group's first file.
struct GroupFile {
  const std::string* path = nullptr;
  platform::FileInfo facts;  // as known: a file that is no longer so is Changed
  bool wantCore = false;     // its core fingerprint is taken from the same reading
  bool factsKnown = true;    // false: nothing is known yet, the open tells the facts
};
struct GroupRead {
  // Missing only for a file whose facts were not known.
  enum class Outcome { NotRead, Read, Changed, Failed, Missing };
  Outcome outcome = Outcome::NotRead;
  bool opened = false;
  platform::FileInfo info;  // when opened: what the open file said of itself
  bool equal = false;       // its bytes equal the first file's, 00h taken beyond either's end
  bool hasFirst = false;    // the fingerprint of its first block (see blockHash)
  std::uint64_t firstHash = 0;
  bool hasCore = false;  // read to its end with wantCore
  FileSize coreLength = 0;
  std::uint64_t coreHash = 0;
};
// What a reader of groups keeps from one group to the next.
struct GroupBuffers {
  explicit GroupBuffers(std::size_t chunk);
  std::unique_ptr<std::uint8_t[]> first;  // chunk bytes each, left uninitialised
  std::unique_ptr<std::uint8_t[]> other;
  std::size_t chunk;
  std::vector<std::unique_ptr<CoreHasher>> hashers;  // one per file of the largest group
};

// Reads the files of a group at once, chunk by chunk, the first block first, and compares each
// with the first file. Each file is opened once and read once; a file stops being read as soon
// as it neither matches nor needs its core fingerprint. With stopUnalike, a file that differs
// from the first one within the first block is read no further, core or not, and the first
// file is read only as long as another still matches it. Every file is closed before it
// returns. When the first file cannot be read, no other file is taken as read.
void readGroup(platform::DosServices& dos, std::span<const GroupFile> files,
               std::span<GroupRead> reads, GroupBuffers& buffers, bool stopUnalike = false);

}  // namespace dupsnoop::dups
