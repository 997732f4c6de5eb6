#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dosfs/file_list.h"
#include "platform/platform.h"

namespace dupsnoop::dosfs {

// The DOS directory search, one step at a time, with the state that only it keeps between
// calls: the 43-byte search buffer, whether a search is open, and the previous pattern.
class DirectorySearch {
 public:
  explicit DirectorySearch(platform::DosServices& dos) : dos_(dos) {}

  // One step of the search for pattern: true with name (without trailing spaces) and size
  // when a file was found; false when the search is exhausted or failed (name and size
  // then keep what they held). A pattern that differs from the previous call's, or any call
  // after a failed step, starts a new search from the directory's first file.
  bool findEntry(std::string_view pattern, std::string& name, FileSize& size);

  // The number of files a complete search with pattern yields.
  int countEntries(std::string_view pattern);

  // Stores the files of a complete search into list from entry 1 on, never more than the
  // list holds; the search always runs to its end. When the directory lost files since it
  // was counted, the list keeps only the entries filled, so no entry without a name remains.
  void fillFileList(FileList& list, std::string_view pattern);

  // Set when a search ended because the directory could not be read, not because it held no
  // more files: the failure to show. Cleared as a new search starts.
  const std::optional<FatalError>& failure() const { return failure_; }

 private:
  std::optional<FatalError> failure_;
  platform::DosServices& dos_;
  std::array<std::uint8_t, platform::findBufferSize> findBuffer_{};
  bool searchOpen_ = false;
  std::string lastSpec_;
};

// Makes list hold count zero entries. More than 3640 entries end the run with
// "Subscript out of range"; memory that cannot be had, with "Out of memory".
void allocateFileList(platform::Platform& platform, FileList& list, int count,
                      std::string_view directory);

}  // namespace dupsnoop::dosfs
