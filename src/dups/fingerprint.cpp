#include "dups/fingerprint.h"

// The only place that includes the hash library.
#include <xxhash.h>

namespace dupsnoop::dups {

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace dupsnoop::dups
