#pragma once

#include <cstdint>

namespace dupsnoop::platform::host {

// The DOS date word (year - 1980, month, day) of a time in seconds since 1970, in local time,
// clamped to 1980-01-01 .. 2107-12-31: never 0.
std::uint16_t dosDateOf(std::int64_t seconds);
// The DOS time word (hours, minutes, seconds / 2) of the same, in local time; 0 when clamped.
std::uint16_t dosTimeOf(std::int64_t seconds);
// Both of the above from one conversion to local time.
struct DosStamp {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosStamp dosStampOf(std::int64_t seconds);

}  // namespace dupsnoop::platform::host
