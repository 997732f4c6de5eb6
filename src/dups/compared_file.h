#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dups/data_reader.h"
#include "platform/platform.h"

namespace dupsnoop::dups {

// One file of a comparison, open for binary reading: the only way the comparison reaches
// file contents. A path that names no file is missing() and reads as an empty file; a file
// that exists and cannot be opened or read ends the run through the fatal error path, with
// its path. Holes and bytes beyond the current end read as 00h without a read. The file is
// closed by close() or, at the latest, when the object goes.
class ComparedFile {
 public:
  ComparedFile(platform::Platform& platform, std::string_view path);
  ~ComparedFile();
  ComparedFile(const ComparedFile&) = delete;
  ComparedFile& operator=(const ComparedFile&) = delete;

  // The length of the open file (0 for a missing one), not the length the listing showed.
  FileSize length() const { return info_.length; }
  bool missing() const { return handle_ < 0; }
  // Which host file the path leads to; empty for a missing file.
  std::optional<FileIdentity> identity() const;
  // Fills all of into from offset; bytes beyond the end, and every byte of a missing file,
  // read as 00h.
  void read(FileSize offset, std::span<std::uint8_t> into);
  // Where the next bytes other than 00h may be, at or after offset (DataReader::noData: none).
  FileSize nextData(FileSize offset);
  void close();

 private:
  platform::Platform& platform_;
  std::string path_;  // without the spaces that fill up the name field, for messages
  int handle_ = -1;
  bool open_ = false;
  platform::FileInfo info_;
  std::optional<DataReader> data_;
};

// The length of the file at path (0 when it is missing) and which file it is, taken with
// the file open and closed again at once.
struct MeasuredFile {
  bool missing = false;
  FileSize length = 0;
  std::optional<FileIdentity> identity;
};
MeasuredFile measureFile(platform::Platform& platform, std::string_view path);

// Whether both paths lead to one host file, as the file services tell it without opening them
// (statFile). Never fatal: a file missing or not reachable is simply not known to be the other
// one.
bool sameFile(platform::Platform& platform, std::string_view path1, std::string_view path2);

}  // namespace dupsnoop::dups
