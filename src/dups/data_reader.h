#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/dos_services.h"

namespace dupsnoop::dups {

// Reads an open file where it holds data: holes and everything beyond the file's current end
// read as 00h without a read (a file that shrank since it was opened costs nothing past its
// new end). Every read() makes at least one readAt call, so that a file that cannot be read
// shows it at its first read even where it holds nothing.
class DataReader {
 public:
  // counter, when given, is added the bytes actually read.
  DataReader(platform::DosServices& dos, int handle, std::atomic<std::int64_t>* counter = nullptr)
      : dos_(dos), handle_(handle), counter_(counter) {}

  // Where the next data at or after offset begins; noData when nothing but 00h follows.
  static constexpr FileSize noData = INT64_MAX;
  FileSize nextData(FileSize offset);
  // Fills all of into with the bytes from offset.
  platform::IoError read(FileSize offset, std::span<std::uint8_t> into);

 private:
  // The run that the services gave for a question at asked: no data in [asked, run.begin).
  void learn(FileSize offset);

  platform::DosServices& dos_;
  int handle_;
  std::atomic<std::int64_t>* counter_;
  FileSize asked_ = -1;
  platform::DataRun run_;
};

}  // namespace dupsnoop::dups
