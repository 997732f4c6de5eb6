/*
 * Packs seconds since 1970 into DOS date and time words: localTime converts and range-checks them,
 * dosStampOf packs the fields or returns the clamped date, and dosDateOf and dosTimeOf each take
 * one half.
 */
#include "platform/host/dos_date.h"

#include <ctime>

namespace dupsnoop::platform::host {

namespace {

constexpr std::uint16_t earliestDate = (0 << 9) | (1 << 5) | 1;    // 1980-01-01
constexpr std::uint16_t latestDate = (127 << 9) | (12 << 5) | 31;  // 2107-12-31

// The local calendar time, or false when it lies outside what DOS dates can say.
bool localTime(std::int64_t seconds, std::tm& local, std::uint16_t& clamped) {
  auto t = static_cast<std::time_t>(seconds);
  // Fails when the year does not fit tm_year; with no year to compare, the sign of seconds picks
  // the end.
  if (localtime_r(&t, &local) == nullptr) {
    clamped = seconds < 0 ? earliestDate : latestDate;
    return false;
  }
  int year = local.tm_year + 1900;
  if (year < 1980 || year > 2107) {
    clamped = year < 1980 ? earliestDate : latestDate;
    return false;
  }
  return true;
}

}  // namespace

DosStamp dosStampOf(std::int64_t seconds) {
  std::tm local{};
  std::uint16_t clamped = 0;
  if (!localTime(seconds, local, clamped)) return {0, clamped};
  // Two-second steps fit the seconds into five bits: 13:45:31 gives 13 << 11 | 45 << 5 | 15 =
  // 0x6DAF.
  return {
      static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
      static_cast<std::uint16_t>(((local.tm_year + 1900 - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                 local.tm_mday)};
}

std::uint16_t dosDateOf(std::int64_t seconds) { return dosStampOf(seconds).date; }

std::uint16_t dosTimeOf(std::int64_t seconds) { return dosStampOf(seconds).time; }

}  // namespace dupsnoop::platform::host
