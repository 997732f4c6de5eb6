#include "dups/fingerprint.h"

// The only place that includes the hash library, whose code is compiled in here from its
// header: the program loads no library of its own.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace dupsnoop::dups {

std::uint64_t fingerprint(std::span<const std::uint8_t> bytes) {
  return XXH3_64bits(bytes.data(), bytes.size());
}

}  // namespace dupsnoop::dups
