/*
 * Opens a file for comparison and serves its bytes, length and identity. The constructor sets up a
 * DataReader on the opened handle, and read and nextData go through that reader until the handle
 * is closed. A negative handle_ marks a missing file, which has no reader, so both methods test it
 * before touching data_.
 */
#include "dups/compared_file.h"

#include <algorithm>

namespace dupsnoop::dups {

namespace {

std::string withoutFillSpaces(std::string_view path) {
  std::string text(path);
  // For a path of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace

ComparedFile::ComparedFile(platform::Platform& platform, std::string_view path)
    : platform_(platform), path_(withoutFillSpaces(path)) {
  platform::BinaryOpen opened = platform_.dos.openBinary(path);
  switch (opened.status) {
    case platform::BinaryOpen::Status::Opened:
      handle_ = opened.handle;
      open_ = true;
      info_ = platform_.dos.binaryInfo(handle_);
      data_.emplace(platform_.dos, handle_);
      break;
    case platform::BinaryOpen::Status::Missing:
      break;  // vanished since the listing: an empty file, and nothing is created
    case platform::BinaryOpen::Status::Failed: platform::fatalError(platform_, opened.error, path_);
  }
}

ComparedFile::~ComparedFile() { close(); }

std::optional<FileIdentity> ComparedFile::identity() const {
  if (handle_ < 0) return std::nullopt;
  return info_.identity;
}

void ComparedFile::read(FileSize offset, std::span<std::uint8_t> into) {
  if (handle_ < 0) {
    std::fill(into.begin(), into.end(), std::uint8_t{0});
    return;
  }
  if (platform::IoError error = data_->read(offset, into)) {
    platform::fatalError(platform_, *error, path_);
  }
}

FileSize ComparedFile::nextData(FileSize offset) {
  if (handle_ < 0) return DataReader::noData;
  return data_->nextData(offset);
}

void ComparedFile::close() {
  // handle_ keeps its value after closing, so open_ is what stops the destructor from closing it
  // twice. missing() and length() still answer afterwards, but read and nextData must come before.
  if (!open_) return;
  open_ = false;
  platform_.dos.closeBinary(handle_);
}

MeasuredFile measureFile(platform::Platform& platform, std::string_view path) {
  ComparedFile file(platform, path);
  // The values are taken before file is destroyed, which closes the handle on return.
  return {file.missing(), file.length(), file.identity()};
}

bool sameFile(platform::Platform& platform, std::string_view path1, std::string_view path2) {
  // Looked up without opening them: a directory of thousands of files given twice is told
  // with one call a file.
  platform::PathInfo info1 = platform.dos.statFile(path1);
  if (info1.status != platform::BinaryOpen::Status::Opened) return false;
  platform::PathInfo info2 = platform.dos.statFile(path2);
  return info2.status == platform::BinaryOpen::Status::Opened &&
         info1.info.identity == info2.info.identity;
}

}  // namespace dupsnoop::dups
