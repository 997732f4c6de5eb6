#include "dups/group_reader.h"

#include <algorithm>
#include <cstring>

#include "dups/data_reader.h"

namespace dupsnoop::dups {

void GroupBuffers::takeAll() {
  for (std::size_t k = 0; k < buffers_.size(); ++k) of(k);
}

GroupClasses readGroup(platform::DosServices& dos, std::span<const int> handles, FileSize length,
                       GroupBuffers& buffers, const std::function<bool()>& keepGoing,
                       std::atomic<std::int64_t>* counter, std::size_t firstChunk) {
  const std::size_t n = handles.size();
  std::vector<DataReader> readers;
  readers.reserve(n);
  for (int handle : handles) readers.emplace_back(dos, handle, counter);
  // Classes still being told apart: a file stays in one while it has met no difference.
  std::vector<std::vector<std::size_t>> classes(1);
  for (std::size_t k = 0; k < n; ++k) classes[0].push_back(k);
  std::vector<std::vector<std::size_t>> settled;  // classes of one file, and finished ones
  GroupClasses found;
  found.classOf.assign(n, -1);
  std::vector<std::vector<std::size_t>> parts;
  FileSize at = 0;
  std::size_t nextChunk = std::clamp<std::size_t>(firstChunk, 1, GroupBuffers::chunk);
  while (at < length) {
    // A class of one file is told apart from all: it is read no further.
    for (auto it = classes.begin(); it != classes.end();) {
      if (it->size() < 2) {
        settled.push_back(std::move(*it));
        it = classes.erase(it);
      } else {
        ++it;
      }
    }
    if (classes.empty()) break;
    if (keepGoing && !keepGoing()) {
      found.complete = false;
      return found;
    }
    FileSize data = DataReader::noData;
    for (const auto& c : classes)
      for (std::size_t k : c) data = std::min(data, readers[k].nextData(at));
    if (data >= length) break;  // 00h to the end in every file still read
    at = std::max(at, data);
    auto count =
        static_cast<std::size_t>(std::min<FileSize>(length - at, static_cast<FileSize>(nextChunk)));
    nextChunk = GroupBuffers::chunk;
    for (auto& c : classes) {
      std::erase_if(c, [&](std::size_t k) {
        platform::IoError error = readers[k].read(at, std::span(buffers.of(k), count));
        if (error && !found.failure) found.failure = error;
        return error.has_value();
      });
    }
    // Each class splits by the bytes just read.
    std::vector<std::vector<std::size_t>> next;
    for (auto& c : classes) {
      parts.clear();
      for (std::size_t k : c) {
        auto same = std::find_if(parts.begin(), parts.end(), [&](const auto& part) {
          return std::memcmp(buffers.of(part.front()), buffers.of(k), count) == 0;
        });
        if (same == parts.end())
          parts.push_back({k});
        else
          same->push_back(k);
      }
      for (auto& part : parts) next.push_back(std::move(part));
    }
    classes = std::move(next);
    at += static_cast<FileSize>(count);
  }
  for (auto& c : classes) settled.push_back(std::move(c));
  int id = 0;
  for (const auto& c : settled) {
    if (c.empty()) continue;
    for (std::size_t k : c) found.classOf[k] = id;
    ++id;
  }
  return found;
}

}  // namespace dupsnoop::dups
