#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dupsnoop::dups {

// A 64-bit fingerprint of some bytes. Different fingerprints mean different bytes; equal ones
// mean nothing by themselves, so the engine never takes Identical from them.
std::uint64_t fingerprint(std::span<const std::uint8_t> bytes);

}  // namespace dupsnoop::dups
