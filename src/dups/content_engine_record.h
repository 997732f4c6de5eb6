#pragma once

// What the content engine's parts share: the record it keeps of each file and small helpers.
// Only the engine's own sources include this.

#include <xxhash.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dups/content_engine.h"

namespace dupsnoop::dups {

namespace engine_detail {

// At or below this much free storage the plain comparison's block sizes and NoMemory apply.
inline constexpr std::uint32_t plainStorageLimit = 33791;
inline constexpr std::uint32_t callsPerClockReading = 1024;

// The first-block fingerprint of a block of 00h bytes (see takeFirstBlock).
inline std::uint64_t zeroBlockHash() { return XXH3_64bits(nullptr, 0); }

inline std::uint64_t coreKey(FileSize coreLength, std::uint64_t coreHash) {
  return coreHash ^ (static_cast<std::uint64_t>(coreLength) * 0x9E3779B97F4A7C15ull);
}

inline bool sameFacts(const platform::FileInfo& info, FileSize length, const FileIdentity& identity,
                      std::int64_t modified) {
  return info.length == length && info.identity == identity && info.modifiedNanoseconds == modified;
}

}  // namespace engine_detail

struct ContentEngine::Record {
  std::string path;                                       // as the passes build it
  std::vector<std::pair<ListSide, std::size_t>> entries;  // the list entries of this path
  FileSize listedSize = -1;                               // as the listing showed it
  // Facts, valid when known.
  bool known = false;
  bool troubled = false;  // a read failed: every pair with it goes the plain way
  bool missing = false;   // no file by that name: an empty file
  FileSize length = 0;
  FileIdentity identity;
  std::int64_t modified = 0;
  std::uint32_t checkedEpoch = 0;
  // When the facts were last found to hold, after the bytes were read (-1: not since).
  std::int64_t heldAt = -1;
  // Fingerprints, valid only while the facts are.
  bool hasFirst = false;
  bool hasCore = false;
  std::uint64_t firstHash = 0;
  std::uint64_t coreHash = 0;
  FileSize coreLength = 0;
  // Files whose bytes were found equal to each other; a change to any member ends the group.
  int group = -1;

  bool sameFileAs(const Record& other) const {
    return !missing && !other.missing && identity == other.identity;
  }
};

}  // namespace dupsnoop::dups
