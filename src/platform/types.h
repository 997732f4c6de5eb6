#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace dupsnoop {

// Bytes. 64-bit so that files of 2 GiB and more keep their true size and totals never wrap.
using FileSize = std::int64_t;

// One file on the host, however many names lead to it.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The failures that end a run at once, named as the program shows them.
enum class FatalError {
  FileNotFound,
  PathNotFound,
  PermissionDenied,
  PathFileAccessError,
  TooManyFiles,
  DiskFull,
  DeviceIoError,
  BadFileName,
  SubscriptOutOfRange,
  OutOfMemory,
};

// "File not found", "Disk full", ...
std::string_view fatalMessage(FatalError error);

}  // namespace dupsnoop
