/*
 * Keeps a drive in memory, so that searches, reads, text output and deletes can be tested without
 * a disk and checked afterwards through the log and the counters. Paths are cut up by split and
 * walked by lookup through the nodes under root_; tests fill that tree and plan failures by path.
 * A search keeps its place in the transfer area, so findNext needs the area findFirst wrote to.
 * Text output stays outside the tree until closeText. The binary reading calls take binaryLock_
 * but the set-up calls do not, so the tree should be built before threads read it.
 */
#include "fakes/fake_dos.h"

#include <algorithm>
#include <cstring>

namespace dupsnoop::testing {

using platform::BinaryOpen;
using platform::DosCall;
using platform::FileInfo;
using platform::IoError;
using platform::TextCreate;
namespace dosError = platform::dosError;

// One name in the tree. Several nodes may share one File, which is how hard links are modelled.
// Children are held by pointer, so a node keeps its address when its parent's list grows; lookup
// results and directoryIdentity rely on that.
struct FakeDos::Node {
  std::string name;            // as given, upper-cased
  std::shared_ptr<File> file;  // null for a directory
  std::vector<std::unique_ptr<Node>> children;

  // Compares exactly, so wanted must already be upper-cased, as split leaves it.
  Node* child(const std::string& wanted) {
    for (auto& c : children)
      if (c->name == wanted) return c.get();
    return nullptr;
  }
};

namespace {

// Changes ASCII letters only; other bytes stay as they are, whatever the locale.
std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// One spelling per path, used as the key for planned failures, sealed directories and text files:
// {"DOCS", "A.TXT"} gives C:\DOCS\A.TXT, and no parts give the root, C:\.
std::string canonical(const std::vector<std::string>& parts) {
  std::string path = "C:";
  for (const auto& p : parts) path += "\\" + p;
  return parts.empty() ? "C:\\" : path;
}

}  // namespace

FakeDos::FakeDos() : root_(std::make_unique<Node>()) {}

// Defined here because destroying root_ needs the complete Node, which this file defines.
FakeDos::~FakeDos() = default;

// Drops whatever drive letter stands in front and the empty parts between doubled separators, so
// "d:/docs//a.txt" gives {"DOCS", "A.TXT"}. The root gives no parts. "." and ".." are ordinary
// names here.
std::vector<std::string> FakeDos::split(std::string_view path) {
  std::string text = upper(path);
  if (text.size() >= 2 && text[1] == ':') text.erase(0, 2);
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // Trailing spaces of the last component are not part of the name.
  part.erase(part.find_last_not_of(' ') + 1);
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// Walks from the root one part at a time. A missing last part is fileNotFound; a missing earlier
// part, or a file used as a directory, is pathNotFound. An empty path finds the root.
FakeDos::Lookup FakeDos::lookup(std::string_view path) {
  auto parts = split(path);
  Node* node = root_.get();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (node->file) return {nullptr, dosError::pathNotFound};
    Node* next = node->child(parts[i]);
    // The parts before i name the directory being searched. If it is sealed, nothing inside can be
    // found, though the directory itself still can: with C:\A sealed, "A" resolves and "A\X" is
    // fileNotFound.
    if (!sealed_.empty() &&
        std::find(sealed_.begin(), sealed_.end(),
                  canonical({parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i)})) !=
            sealed_.end())
      next = nullptr;
    if (!next) {
      return {nullptr, i + 1 == parts.size() ? dosError::fileNotFound : dosError::pathNotFound};
    }
    node = next;
  }
  return {node, 0};
}

// Counts the nodes that share this File by walking the whole tree, then adds linksElsewhere for
// names outside it. A file with one addLink and linksElsewhere 1 has 3 links. A file removed while
// open counts only linksElsewhere.
std::uint64_t FakeDos::linksOf(const File& file) const {
  std::uint64_t links = file.linksElsewhere;
  std::vector<const Node*> pending{root_.get()};
  while (!pending.empty()) {
    const Node* node = pending.back();
    pending.pop_back();
    if (node->file.get() == &file) ++links;
    for (const auto& child : node->children) pending.push_back(child.get());
  }
  return links;
}

// Follows the first count parts and creates those that are missing; callers pass one less than the
// size to stop at the parent of a file.
FakeDos::Node* FakeDos::makeDirs(const std::vector<std::string>& parts, std::size_t count) {
  Node* node = root_.get();
  for (std::size_t i = 0; i < count; ++i) {
    Node* next = node->child(parts[i]);
    if (!next) {
      node->children.push_back(std::make_unique<Node>());
      next = node->children.back().get();
      next->name = parts[i];
    }
    node = next;
  }
  return node;
}

void FakeDos::addDir(std::string_view path) {
  auto parts = split(path);
  makeDirs(parts, parts.size());
}

// The path must have at least one part. An existing name gets a new File with a new inode instead
// of changed contents, so open handles and other links keep the old file. The reference returned
// lets a test set dates, errors or holes.
FakeDos::File& FakeDos::addFile(std::string_view path, std::string contents) {
  auto parts = split(path);
  Node* dir = makeDirs(parts, parts.size() - 1);
  Node* node = dir->child(parts.back());
  if (!node) {
    dir->children.push_back(std::make_unique<Node>());
    node = dir->children.back().get();
    node->name = parts.back();
  }
  node->file = std::make_shared<File>();
  node->file->contents = std::move(contents);
  node->file->inode = nextInode_++;
  return *node->file;
}

// The existing path must resolve to a node. The new name shares its File, so contents, inode and
// settings changed through one name show through the other.
void FakeDos::addLink(std::string_view path, std::string_view existing) {
  Lookup target = lookup(existing);
  auto parts = split(path);
  Node* dir = makeDirs(parts, parts.size() - 1);
  dir->children.push_back(std::make_unique<Node>());
  dir->children.back()->name = parts.back();
  dir->children.back()->file = target.node->file;
}

// Null both for a missing path and for a directory.
FakeDos::File* FakeDos::file(std::string_view path) {
  Lookup found = lookup(path);
  return found.node ? found.node->file.get() : nullptr;
}

// True for directories too. The cast is needed because lookup is not const; it changes nothing in
// the tree.
bool FakeDos::exists(std::string_view path) const {
  return const_cast<FakeDos*>(this)->lookup(path).node != nullptr;
}

// Takes away the name only: the File lives on while another link or an open handle shares it. A
// directory goes with everything below it; the root and missing paths are left alone.
void FakeDos::remove(std::string_view path) {
  auto parts = split(path);
  if (parts.empty()) return;
  Lookup dir = lookup(canonical({parts.begin(), parts.end() - 1}));
  if (!dir.node) return;
  auto& children = dir.node->children;
  std::erase_if(children, [&](const auto& c) { return c->name == parts.back(); });
}

void FakeDos::failCreate(std::string_view path, FatalError error) {
  createFailures_[canonical(split(path))] = error;
}

// The count is of lines that still succeed: with 2, the third writeLine fails, and with 0 the
// first does.
void FakeDos::failWriteAfter(std::string_view path, int lines, FatalError error) {
  writeFailures_[canonical(split(path))] = {lines, error};
}

// ---- directory search ----

platform::TransferArea FakeDos::getTransferArea() {
  log.push_back("get dta");
  return area_;
}

void FakeDos::setTransferArea(platform::TransferArea area) {
  log.push_back(area == defaultArea_ ? "set dta default" : "set dta");
  area_ = area;
}

// The search state kept in the buffer's first bytes: the search number and the position.
bool FakeDos::writeFound(std::uint32_t search, std::uint32_t position) {
  // True means nothing was found, and the area is then left untouched. The position stored is that
  // of the next entry, ready for findNext.
  const auto& entries = searches_[search].entries;
  if (position >= entries.size()) return true;
  std::memcpy(area_, &search, 4);
  std::uint32_t next = position + 1;
  std::memcpy(area_ + 4, &next, 4);
  const auto& [name, size] = entries[position];
  auto u = static_cast<std::uint64_t>(size);
  // The size goes out as two little-endian halves of four bytes at separate offsets. A size of
  // 0x100000002 puts 02 00 00 00 in the low half and 01 00 00 00 in the high one.
  for (int b = 0; b < 4; ++b) {
    area_[platform::findSizeOffset + b] = static_cast<std::uint8_t>(u >> (8 * b));
    area_[platform::findSizeHighOffset + b] = static_cast<std::uint8_t>(u >> (32 + 8 * b));
  }
  // Clearing 13 bytes and copying at most 12 keeps the name zero-terminated and removes what a
  // longer earlier name left behind.
  std::memset(area_ + platform::findNameOffset, 0, 13);
  std::memcpy(area_ + platform::findNameOffset, name.data(),
              std::min<std::size_t>(name.size(), 12));
  return false;
}

// Returns true on failure, with the reason in findError_. Only "*.*" or one exact name is matched,
// directories are passed over, and the attributes are merely logged.
bool FakeDos::findFirst(std::string_view pattern, std::uint16_t attributes) {
  ++findCalls;
  log.push_back("find first " + std::string(pattern) + " " + std::to_string(attributes));
  std::string text(pattern);
  auto cut = text.find_last_of("\\/");
  std::string dirPath = cut == std::string::npos ? "" : text.substr(0, cut + 1);
  std::string namePattern = upper(cut == std::string::npos ? text : text.substr(cut + 1));
  Lookup dir = lookup(dirPath.empty() ? "\\" : dirPath);
  // Stays as the result when the directory exists but no file matches; the checks below replace it
  // when the directory cannot be searched.
  findError_ = 18;
  if (!dir.node || dir.node->file) {
    findError_ = 3;
    return true;
  }
  if (auto it = searchFailures_.find(canonical(split(dirPath.empty() ? "\\" : dirPath)));
      it != searchFailures_.end()) {
    findError_ = it->second;
    return true;
  }
  // The matches are copied now, so files added or deleted between calls do not shift a search that
  // is under way.
  Search search;
  for (const auto& child : dir.node->children) {
    if (!child->file) continue;
    if (namePattern != "*.*" && namePattern != child->name) continue;
    const File& f = *child->file;
    // A reportedSize of 0 or more overrides the true length here only; binaryInfo and statFile
    // still give the length of the contents.
    FileSize size = f.reportedSize >= 0 ? f.reportedSize : static_cast<FileSize>(f.contents.size());
    search.entries.emplace_back(child->name, size);
  }
  searches_.push_back(std::move(search));
  return writeFound(static_cast<std::uint32_t>(searches_.size() - 1), 0);
}

void FakeDos::failSearch(std::string_view dir, std::uint16_t code) {
  searchFailures_[canonical(split(dir))] = code;
}

// Searching the directory fails with code 5, and lookup no longer finds anything inside it.
void FakeDos::sealDirectory(std::string_view dir) {
  failSearch(dir, 5);
  sealed_.push_back(canonical(split(dir)));
}

// Takes the search and position from the current transfer area, so several searches can be
// interleaved as long as each has its own area set again before it goes on.
bool FakeDos::findNext() {
  ++findCalls;
  findError_ = 18;
  log.push_back("find next");
  std::uint32_t search = 0;
  std::uint32_t position = 0;
  std::memcpy(&search, area_, 4);
  std::memcpy(&position, area_ + 4, 4);
  if (search >= searches_.size()) return true;
  return writeFound(search, position);
}

// ---- probes ----

int FakeDos::openHandle(std::string path, std::shared_ptr<File> file) {
  int handle = nextHandle_++;
  open_[handle] = OpenFile{std::move(path), std::move(file)};
  ++openNow_;
  mostOpen_ = std::max(mostOpen_, openNow_);
  return handle;
}

DosCall FakeDos::openForReading(std::string_view path) {
  log.push_back("open " + std::string(path));
  Lookup found = lookup(path);
  if (!found.node) return {true, found.error};
  if (!found.node->file) return {true, dosError::accessDenied};
  if (found.node->file->openError) return {true, *found.node->file->openError};
  return {false, static_cast<std::uint16_t>(openHandle(std::string(path), found.node->file))};
}

std::uint16_t FakeDos::getFileDate(std::uint16_t handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? 0 : it->second.file->date;
}

void FakeDos::closeHandle(std::uint16_t handle) { closeBinary(handle); }

// ---- binary reading ----

BinaryOpen FakeDos::openBinary(std::string_view path) {
  std::lock_guard hold(binaryLock_);
  ++binaryOpens;
  // Runs before the lookup, so a callback that removes or replaces the file changes what this open
  // finds. binaryLock_ is held meanwhile, and other threads' binary calls wait.
  if (onBinaryOpen) onBinaryOpen(path);
  log.push_back("open binary " + std::string(path));
  Lookup found = lookup(path);
  if (!found.node) return {BinaryOpen::Status::Missing, -1, FatalError::FileNotFound};
  if (!found.node->file) return {BinaryOpen::Status::Failed, -1, FatalError::PathFileAccessError};
  if (found.node->file->binaryOpenError)
    return {BinaryOpen::Status::Failed, -1, *found.node->file->binaryOpenError};
  // The path is stored in its canonical form, so onRead and bytesRead see one name however the
  // caller spelled it.
  return {BinaryOpen::Status::Opened, openHandle(canonical(split(path)), found.node->file),
          FatalError::DeviceIoError};
}

// The handle must be open; at() throws otherwise.
FileInfo FakeDos::binaryInfo(int handle) {
  std::lock_guard hold(binaryLock_);
  const File& f = *open_.at(handle).file;
  return {static_cast<FileSize>(f.contents.size()), FileIdentity{1, f.inode}, f.modified, 0,
          linksOf(f)};
}

IoError FakeDos::readAt(int handle, FileSize offset, std::span<std::uint8_t> into) {
  std::lock_guard hold(binaryLock_);
  OpenFile& open = open_.at(handle);
  ++readCalls;
  if (onRead) onRead(open.path, offset);
  if (std::find(readingThreads.begin(), readingThreads.end(), std::this_thread::get_id()) ==
      readingThreads.end())
    readingThreads.push_back(std::this_thread::get_id());
  // Checked after the call has been counted and its thread noted, so failed reads show in
  // readCalls but not in bytesRead.
  if (open.file->readError) return open.file->readError;
  const std::string& data = open.file->contents;
  // Past the end the buffer is filled with zeros instead of the read being cut short. With
  // contents "abc", 4 bytes from offset 2 give 'c' and three zeros, and bytesRead grows by 4.
  for (std::size_t i = 0; i < into.size(); ++i) {
    auto at = static_cast<std::size_t>(offset) + i;
    into[i] = at < data.size() ? static_cast<std::uint8_t>(data[at]) : 0;
  }
  bytesRead[open.path] += static_cast<std::int64_t>(into.size());
  return std::nullopt;
}

void FakeDos::closeBinary(int handle) {
  std::lock_guard hold(binaryLock_);
  auto it = open_.find(handle);
  // A second close is put in the log instead of throwing, so a test can find it there; openNow_ is
  // not lowered again.
  if (it == open_.end()) {
    log.push_back("close of a handle not open");
    return;
  }
  log.push_back("close " + it->second.path);
  open_.erase(it);
  --openNow_;
}

platform::PathInfo FakeDos::statFile(std::string_view path) {
  std::lock_guard hold(binaryLock_);
  ++statCalls;
  if (onStat) onStat(path);
  Lookup found = lookup(path);
  if (!found.node) return {BinaryOpen::Status::Missing, {}};
  const auto& f = found.node->file;
  // A directory and a file that openBinary would refuse both report Failed; only a name not found
  // is Missing.
  if (!f || f->binaryOpenError) return {BinaryOpen::Status::Failed, {}};
  return {BinaryOpen::Status::Opened,
          {static_cast<FileSize>(f->contents.size()), FileIdentity{1, f->inode}, f->modified, 0,
           linksOf(*f)}};
}

// A directory is the node it is: its address stands for its inode.
std::optional<FileIdentity> FakeDos::directoryIdentity(std::string_view path) {
  std::lock_guard hold(binaryLock_);
  ++directoryLookups;
  Lookup found = lookup(path);
  if (!found.node || found.node->file) return std::nullopt;
  // Files have 1 in the first field and directories 0, which keeps them apart even if an address
  // equals an inode number.
  return FileIdentity{0, reinterpret_cast<std::uintptr_t>(found.node)};
}

std::optional<bool> FakeDos::readWouldWait(int handle, FileSize /*offset*/) {
  std::lock_guard hold(binaryLock_);
  open_.at(handle);  // a handle that is not open is a fault of the caller
  return readsWait;
}

// Finds the next stretch of data at or after offset, as begin and end; an empty run at offset
// means that only holes or the end of the file follow.
platform::DataRun FakeDos::nextData(int handle, FileSize offset) {
  std::lock_guard hold(binaryLock_);
  const File& f = *open_.at(handle).file;
  const auto size = static_cast<FileSize>(f.contents.size());
  FileSize at = offset;
  // Holes may be listed in any order and may touch, so passes repeat until none moves `at`. With
  // holes [10,20), [0,10) and [50,60) in 100 bytes, offset 5 moves to 10, then on the next pass to
  // 20, and the run returned is 20 to 50.
  for (bool moved = true; moved;) {  // out of every hole that holds `at`
    moved = false;
    for (const auto& [begin, end] : f.holes) {
      if (begin <= at && at < end) {
        at = end;
        moved = true;
      }
    }
  }
  if (at >= size) return {offset, offset};
  FileSize runEnd = size;
  for (const auto& hole : f.holes)
    if (hole.first > at) runEnd = std::min(runEnd, hole.first);
  return {at, runEnd};
}

// ---- text output ----

TextCreate FakeDos::createText(std::string_view path) {
  std::string name = canonical(split(path));
  log.push_back("create " + name);
  if (auto it = createFailures_.find(name); it != createFailures_.end()) return {-1, it->second};
  Lookup found = lookup(path);
  if (found.node && !found.node->file) return {-1, FatalError::PathFileAccessError};
  if (!found.node && found.error == dosError::pathNotFound) return {-1, FatalError::PathNotFound};
  int handle = nextHandle_++;
  texts_[handle] = TextFile{name, {}, 0};
  ++openNow_;
  mostOpen_ = std::max(mostOpen_, openNow_);
  return {handle, std::nullopt};
}

// The file of that name, which closeText replaces; the fake knows no aliases.
std::optional<FileIdentity> FakeDos::replacedFile(std::string_view path) {
  std::lock_guard hold(binaryLock_);
  Lookup found = lookup(path);
  if (!found.node || !found.node->file) return std::nullopt;
  return FileIdentity{1, found.node->file->inode};
}

IoError FakeDos::writeLine(int handle, std::string_view line) {
  TextFile& text = texts_.at(handle);
  // The line that fails is not added, and since the count then stands still, later lines fail too.
  if (auto it = writeFailures_.find(text.path);
      it != writeFailures_.end() && text.lines >= it->second.first) {
    return it->second.second;
  }
  text.contents.append(line).append("\r\n");
  ++text.lines;
  return std::nullopt;
}

IoError FakeDos::closeText(int handle) {
  // Copied out before the erase, because the path and contents are still needed for addFile, which
  // gives the finished file a new inode.
  TextFile text = texts_.at(handle);
  texts_.erase(handle);
  --openNow_;
  log.push_back("close " + text.path);
  addFile(text.path, text.contents);
  ++filesCreated_;
  return std::nullopt;
}

// Drops the text without touching the tree, so an earlier file of that name survives.
void FakeDos::abandonText(int handle) {
  log.push_back("abandon " + texts_.at(handle).path);
  texts_.erase(handle);
  --openNow_;
}

// ---- deleting ----

DosCall FakeDos::deleteFile(std::string_view path, std::optional<FileIdentity> expected) {
  if (onDelete) onDelete(path);
  log.push_back("delete " + std::string(path));
  Lookup found = lookup(path);
  if (!found.node) return {true, found.error};
  const auto& f = found.node->file;
  if (!f || f->readOnly) return {true, dosError::accessDenied};
  if (expected && !(*expected == FileIdentity{1, f->inode})) return {true, dosError::accessDenied};
  remove(path);
  deleted.emplace_back(path);
  return {false, 0};
}

// Gives the reason deleteFile would refuse, without deleting, logging or calling onDelete.
// Identity is tested before the read-only mark, so a replaced file that is also read-only is
// OtherFile.
platform::DeleteCheck FakeDos::deleteCheck(std::string_view path,
                                           std::optional<FileIdentity> expected) {
  using platform::DeleteCheck;
  Lookup found = lookup(path);
  if (!found.node)
    return found.error == dosError::fileNotFound ? DeleteCheck::Missing : DeleteCheck::PathMissing;
  const auto& f = found.node->file;
  if (!f) return DeleteCheck::NotItsOwnFile;
  if (expected && !(*expected == FileIdentity{1, f->inode})) return DeleteCheck::OtherFile;
  if (f->readOnly) return DeleteCheck::ReadOnly;
  return DeleteCheck::Deletable;
}

// Reports Held unless onHold chooses another status; nothing is locked in the tree, and expected
// is not compared.
platform::FileHold FakeDos::holdFile(std::string_view path, const FileIdentity& /*expected*/) {
  log.push_back("hold " + std::string(path));
  return {onHold ? onHold(path) : platform::HoldStatus::Held, -1};
}

}  // namespace dupsnoop::testing
