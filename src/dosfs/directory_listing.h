#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The number of files a complete search with pattern yields. Their names are kept, for
  // the fill that follows to tell whether it found the same files.
  int countEntries(std::string_view pattern);

  // Stores the files of a complete search into list from entry 1 on, never more than the
  // list holds; the search always runs to its end. When the directory lost files since it
  // was counted, the list keeps only the entries filled, so no entry without a name remains.
  // True when the search found the very names of the last count of pattern, in its order:
  // false means the directory changed in between and the list may miss files.
  bool fillFileList(FileList& list, std::string_view pattern);

  // Set when a search ended because the directory could not be read, not because it held no
  // more files: the failure to show. Cleared as a new search starts.
  const std::optional<FatalError>& failure() const { return failure_; }

 private:
  std::optional<FatalError> failure_;
  std::string countedPattern_;
  std::vector<std::string> counted_;  // the names of the last count, in the search's order
  platform::DosServices& dos_;
  std::array<std::uint8_t, platform::findBufferSize> findBuffer_{};
  bool searchOpen_ = false;
  std::string lastPattern_;  // as it was given
  std::string lastSpec_;     // upper-cased
};

// How many times a directory is counted and filled before its list is taken as it is.
inline constexpr int listingAttempts = 4;

// Counts the files of pattern, allocates list at that count and fills it, as each directory
// of the run is listed. When the fill finds other files than the count (the directory
// changed in between), the directory is counted and filled again, up to listingAttempts times
// in all, so that the list holds one listing of it. Returns the number of entries listed; 0
// for a directory without files. A directory that cannot be read ends the run with its
// failure, and one too large for a list as allocateFileList says.
int buildFileList(platform::Platform& platform, DirectorySearch& search, FileList& list,
                  std::string_view pattern, std::string_view directory);

// Makes list hold count zero entries. More than 3640 entries end the run with
// "Subscript out of range"; memory that cannot be had, with "Out of memory".
void allocateFileList(platform::Platform& platform, FileList& list, int count,
                      std::string_view directory);

}  // namespace dupsnoop::dosfs
