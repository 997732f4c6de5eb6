#include "dosfs/directory_listing.h"

#include <algorithm>
#include <utility>

#include "platform/ascii.h"

namespace dupsnoop::dosfs {

namespace {

std::uint64_t littleEndian32(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  for (int b = 3; b >= 0; --b) value = (value << 8) | bytes[b];
  return value;
}

}  // namespace

bool DirectorySearch::findEntry(std::string_view pattern, std::string& name, FileSize& size) {
  // The pattern is upper-cased only when it starts a search: a list's next file is asked with
  // the same pattern thousands of times.
  if (pattern != lastPattern_) {
    std::string upper = platform::upperAscii(pattern);
    if (upper != lastSpec_) searchOpen_ = false;
    lastPattern_ = pattern;
    lastSpec_ = std::move(upper);
  }
  if (!searchOpen_) {
    findBuffer_.fill(' ');
    failure_.reset();
  }

  // The buffer is the transfer area for this one call only: the caller's area comes back
  // at once, so no other file operation sees it changed.
  platform::TransferArea previous = dos_.getTransferArea();
  dos_.setTransferArea(findBuffer_.data());
  bool carry = searchOpen_ ? dos_.findNext() : dos_.findFirst(lastSpec_, platform::findAttributes);
  dos_.setTransferArea(previous);

  searchOpen_ = true;
  if (carry) {
    searchOpen_ = false;
    switch (dos_.findError()) {
      case 4: failure_ = FatalError::TooManyFiles; break;
      case 5: failure_ = FatalError::PermissionDenied; break;
      case 8: failure_ = FatalError::OutOfMemory; break;
      case 31: failure_ = FatalError::DeviceIoError; break;
      default: break;  // no more files, or no such directory
    }
    return false;
  }

  std::uint64_t low = littleEndian32(&findBuffer_[platform::findSizeOffset]);
  std::uint64_t high = littleEndian32(&findBuffer_[platform::findSizeHighOffset]);
  size = static_cast<FileSize>((high << 32) | low);
  const std::uint8_t* first = findBuffer_.data() + platform::findNameOffset;
  const std::uint8_t* last = findBuffer_.data() + findBuffer_.size();
  const std::uint8_t* end = std::find(first, last, std::uint8_t{0});
  name.assign(first, end);
  return true;
}

int DirectorySearch::countEntries(std::string_view pattern) {
  int count = 0;
  std::string name;
  FileSize size = 0;
  counted_.clear();
  countedPattern_ = platform::upperAscii(pattern);
  while (findEntry(pattern, name, size)) {
    ++count;
    counted_.push_back(name);
  }
  return count;
}

bool DirectorySearch::fillFileList(FileList& list, std::string_view pattern) {
  int index = 0;
  std::string name;
  FileSize size = 0;
  bool same = platform::upperAscii(pattern) == countedPattern_;
  std::size_t found = 0;
  // The search always runs to its end, also when the directory has grown since it was
  // counted: a search left open would make the next call with the same pattern (the target
  // when it is the source directory) continue it instead of starting from the first file.
  while (findEntry(pattern, name, size)) {
    same = same && found < counted_.size() && counted_[found] == name;
    ++found;
    if (index == list.count()) continue;  // files added since the count are not listed
    FileEntry& entry = list.entry(++index);
    entry.name.fill(' ');
    std::copy_n(name.begin(), std::min(name.size(), entry.name.size()), entry.name.begin());
    entry.size = size;
  }
  // Files removed since the count leave entries that name nothing: the list keeps only the
  // entries filled, so that no later step compares or prints a path without a name.
  list.keepFirst(index);
  return same && found == counted_.size();
}

int buildFileList(platform::Platform& platform, DirectorySearch& search, FileList& list,
                  std::string_view pattern, std::string_view directory) {
  for (int attempt = 1;; ++attempt) {
    int count = search.countEntries(pattern);
    // A directory that cannot be read is not one without files.
    if (search.failure()) platform::fatalError(platform, *search.failure(), directory);
    if (count == 0) {
      list = FileList();
      return 0;
    }
    allocateFileList(platform, list, count, directory);
    if (search.fillFileList(list, pattern) || attempt == listingAttempts) return list.count();
  }
}

void allocateFileList(platform::Platform& platform, FileList& list, int count,
                      std::string_view directory) {
  if (count < 0 || count > maxListEntries) {
    platform::fatalError(platform, FatalError::SubscriptOutOfRange, directory);
  }
  list = FileList(static_cast<std::int16_t>(count));
}

}  // namespace dupsnoop::dosfs
