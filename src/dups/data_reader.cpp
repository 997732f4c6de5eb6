/*
 * Answers where an open file next holds data from the last run it was given, asking the services
 * again only when an offset falls outside that answer, and fills requested ranges by reading the
 * runs and writing 00h between them.
 */
#include "dups/data_reader.h"

#include <algorithm>

namespace dupsnoop::dups {

void DataReader::learn(FileSize offset) {
  // The answer also covers the gap before the run: asked at 0 and given 100 to 200, offsets 0 to
  // 199 need no new question, but 200 does. An empty run holds for every later offset.
  if (asked_ >= 0 && offset >= asked_ && (offset < run_.end || run_.begin == run_.end)) return;
  asked_ = offset;
  run_ = dos_.nextData(handle_, offset);
}

FileSize DataReader::nextData(FileSize offset) {
  learn(offset);
  if (run_.begin == run_.end) return noData;
  return std::max(offset, run_.begin);
}

platform::IoError DataReader::read(FileSize offset, std::span<std::uint8_t> into) {
  const FileSize end = offset + static_cast<FileSize>(into.size());
  FileSize at = offset;
  bool readOnce = false;
  while (at < end) {
    FileSize data = nextData(at);
    // noData also ends the walk here, and the fill after the loop zeroes the rest.
    if (data >= end) break;
    FileSize runEnd = std::min(run_.end, end);
    auto from = static_cast<std::size_t>(at - offset);
    auto first = static_cast<std::size_t>(data - offset);
    std::fill(into.begin() + static_cast<std::ptrdiff_t>(from),
              into.begin() + static_cast<std::ptrdiff_t>(first), std::uint8_t{0});
    std::span<std::uint8_t> part = into.subspan(first, static_cast<std::size_t>(runEnd - data));
    if (platform::IoError error = dos_.readAt(handle_, data, part)) return error;
    if (counter_) counter_->fetch_add(static_cast<std::int64_t>(part.size()));
    readOnce = true;
    at = runEnd;
  }
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(at - offset), into.end(), std::uint8_t{0});
  if (!readOnce) return dos_.readAt(handle_, offset, into.first(0));
  return std::nullopt;
}

}  // namespace dupsnoop::dups
