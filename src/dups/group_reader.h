#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/dos_services.h"

namespace dupsnoop::dups {

// Room to read up to `files` files side by side, a chunk of each at a time; kept from one
// group to the next. Each file's chunk is taken when a group first has that many files (most
// groups are pairs: a thread that reads only those takes two chunks, and its memory grows by
// two steps, not sixteen), or all at once by takeAll.
class GroupBuffers {
 public:
  static constexpr std::size_t chunk = 64 * 1024;
  explicit GroupBuffers(std::size_t files) : buffers_(files) {}
  std::size_t files() const { return buffers_.size(); }
  // Takes every file's chunk not taken yet.
  void takeAll();
  std::uint8_t* of(std::size_t member) {
    if (!buffers_[member]) buffers_[member] = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
    return buffers_[member].get();
  }

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> buffers_;
};

// What reading a group found: for each file, the class of files whose bytes it equals (every
// file of one class is equal to every other of it, files of two classes differ), or -1 for a
// file that could not be read. complete is false when keepGoing stopped the reading, and then
// nothing is known.
struct GroupClasses {
  std::vector<int> classOf;
  platform::IoError failure;  // the first read that failed, if one did
  bool complete = true;
};

// Reads the open files given (handles, at most buffers.files()) side by side over their first
// `length` bytes and sorts them into classes of equal bytes. A file that has become the only
// one of its class is read no further; ranges that hold no data in any file still read are
// equal without a read. keepGoing is asked before every chunk; counter, when given, is added
// the bytes read. The first chunk read is at most firstChunk bytes: files that differ at their
// start are then read no further than that.
GroupClasses readGroup(platform::DosServices& dos, std::span<const int> handles, FileSize length,
                       GroupBuffers& buffers, const std::function<bool()>& keepGoing = {},
                       std::atomic<std::int64_t>* counter = nullptr,
                       std::size_t firstChunk = GroupBuffers::chunk);

}  // namespace dupsnoop::dups
