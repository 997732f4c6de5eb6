#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace dupsnoop::dosfs {

// One file of a file list.
struct FileEntry {
  // The DOS 8.3 name as the directory search returns it, filled up with spaces to 12
  // characters and never trimmed; twelve zero bytes until the list is filled.
  std::array<char, 12> name{};
  FileSize size = 0;
  // Duplicate mark, 0 when the list is built; written only by the duplicate passes.
  std::int16_t link = 0;

  std::string nameField() const { return std::string(name.data(), name.size()); }
};

// The most entries a list holds: 3640 entries of 18 bytes fill one 64 KiB block.
inline constexpr int maxListEntries = 3640;

// A 1-based array of entries, allocated once at its exact count with every field zero.
class FileList {
 public:
  FileList() = default;
  explicit FileList(std::int16_t count) : entries_(static_cast<std::size_t>(count)) {}

  std::int16_t count() const { return static_cast<std::int16_t>(entries_.size()); }
  FileEntry& entry(int index) { return entries_[static_cast<std::size_t>(index - 1)]; }
  const FileEntry& entry(int index) const { return entries_[static_cast<std::size_t>(index - 1)]; }

  // Drops the entries after the first count (never grows the list): a directory that lost
  // files between its count and its listing keeps only the entries that were filled.
  void keepFirst(int count) {
    if (count >= 0 && static_cast<std::size_t>(count) < entries_.size())
      entries_.resize(static_cast<std::size_t>(count));
  }

 private:
  std::vector<FileEntry> entries_;
};

}  // namespace dupsnoop::dosfs
