#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/dos_services.h"

namespace dupsnoop::testing {

// An in-memory DOS file system. Tests fill it with directories and files (names, contents,
// dates); directories list their files in insertion order. Every open and close is logged,
// a chosen file can be made to fail, and hooks let a test change files during a run.
//
// Paths are DOS paths: "C:\DIR\FILE.TXT", "\DIR", "DIR\FILE" (relative to C:\), "/" works as
// "\". Names are matched without regard to case, as DOS does.
class FakeDos : public platform::DosServices {
 public:
  struct File {
    std::string contents;
    std::uint16_t date = 0x5A21;  // 2025-01-01
    FileSize reportedSize = -1;   // size the listing shows; -1: the contents' length
    std::int64_t modified = 1;
    std::uint64_t inode = 0;
    std::optional<std::uint16_t> openError;     // DOS error code for every open of it
    std::optional<FatalError> binaryOpenError;  // failure of a binary open
    std::optional<FatalError> readError;        // failure of every read
    bool readOnly = false;                      // deleteFile refuses it
    // Ranges [begin, end) that nextData reports as holes; the contents there should be 00h.
    std::vector<std::pair<FileSize, FileSize>> holes;
    std::uint64_t linksElsewhere = 0;  // hard links to it outside this file system's tree
  };

  FakeDos();
  ~FakeDos() override;  // out of line: Node is complete only in fake_dos.cpp

  // Creates a directory and every missing directory above it.
  void addDir(std::string_view path);
  // Creates or replaces a file (and the directories above it); returns it for adjustments.
  File& addFile(std::string_view path, std::string contents = {});
  // A second name for an existing file: the same host file, as a hard link would be.
  void addLink(std::string_view path, std::string_view existing);
  // The file of that name, or nullptr.
  File* file(std::string_view path);
  void remove(std::string_view path);
  bool exists(std::string_view path) const;

  // Makes every search of the directory dir end at once with the DOS error code given (5: it
  // cannot be read, 4: no handle is left, ...).
  void failSearch(std::string_view dir, std::uint16_t code);
  // Makes dir a directory this user may not read, as on a host: its searches fail (5) and no
  // name in it is found, whether it is there or not.
  void sealDirectory(std::string_view dir);

  // Makes a text file creation at path fail, or its writes after `lines` lines.
  void failCreate(std::string_view path, FatalError error);
  void failWriteAfter(std::string_view path, int lines, FatalError error);

  // Runs change with the binary calls held off: for a test that changes files while readers
  // may be reading them.
  template <typename Change>
  void whileHeld(Change change) {
    std::lock_guard hold(binaryLock_);
    change();
  }

  // Called with the DOS path at every binary open, before the file is looked up.
  std::function<void(std::string_view)> onBinaryOpen;
  // Called with the DOS path at every statFile, before the file is looked up.
  std::function<void(std::string_view)> onStat;
  // Called at every readAt with the canonical path of the open file and the offset, before its
  // bytes are taken: a test may change the file there, as a program writing it while it is
  // read would.
  std::function<void(std::string_view, FileSize)> onRead;

  // ---- what the tests look at ----
  std::vector<std::string> log;  // "open C:\X", "close C:\X", "find first C:\*.*", ...
  int openNow() const { return openNow_; }
  int mostOpenAtOnce() const { return mostOpen_; }
  int filesCreated() const { return filesCreated_; }
  // The paths that deleteFile deleted, as given, in order.
  std::vector<std::string> deleted;
  // Called with the DOS path at every deleteFile, before the file is looked up.
  std::function<void(std::string_view)> onDelete;
  // What holdFile answers for a DOS path (as another program holding files would make it
  // answer); without it, every file is held.
  std::function<platform::HoldStatus(std::string_view)> onHold;
  // Bytes read from each file by binary reads, by upper-cased path.
  std::map<std::string, std::int64_t> bytesRead;
  int binaryOpens = 0;
  int statCalls = 0;         // statFile calls; they are not logged
  int directoryLookups = 0;  // directoryIdentity calls
  int readCalls = 0;         // readAt calls, of any length
  int findCalls = 0;
  // What readWouldWait answers of every file: nothing (it cannot tell), true (on a disk) or
  // false (in memory).
  std::optional<bool> readsWait;
  // The threads that read files (readAt), in the order of their first read.
  std::vector<std::thread::id> readingThreads;

  // ---- DosServices ----
  std::uint16_t findError() override { return findError_; }
  platform::TransferArea getTransferArea() override;
  void setTransferArea(platform::TransferArea area) override;
  bool findFirst(std::string_view pattern, std::uint16_t attributes) override;
  bool findNext() override;
  platform::DosCall openForReading(std::string_view path) override;
  std::uint16_t getFileDate(std::uint16_t handle) override;
  void closeHandle(std::uint16_t handle) override;
  platform::BinaryOpen openBinary(std::string_view path) override;
  platform::FileInfo binaryInfo(int handle) override;
  platform::IoError readAt(int handle, FileSize offset, std::span<std::uint8_t> into) override;
  void closeBinary(int handle) override;
  platform::PathInfo statFile(std::string_view path) override;
  std::optional<FileIdentity> directoryIdentity(std::string_view path) override;
  std::optional<bool> readWouldWait(int handle, FileSize offset) override;
  platform::DataRun nextData(int handle, FileSize offset) override;
  platform::TextCreate createText(std::string_view path) override;
  platform::IoError writeLine(int handle, std::string_view line) override;
  platform::IoError closeText(int handle) override;
  void abandonText(int handle) override;
  std::optional<FileIdentity> replacedFile(std::string_view path) override;
  platform::DosCall deleteFile(std::string_view path,
                               std::optional<FileIdentity> expected) override;
  platform::DeleteCheck deleteCheck(std::string_view path,
                                    std::optional<FileIdentity> expected) override;
  platform::FileHold holdFile(std::string_view path, const FileIdentity& expected) override;

 private:
  struct Node;
  struct Lookup {
    Node* node = nullptr;
    std::uint16_t error = 0;  // when node is null: 2 or 3
  };
  struct OpenFile {
    std::string path;
    std::shared_ptr<File> file;
  };
  struct TextFile {
    std::string path;
    std::string contents;
    int lines = 0;
  };
  struct Search {
    std::vector<std::pair<std::string, FileSize>> entries;
  };

  static std::vector<std::string> split(std::string_view path);
  Lookup lookup(std::string_view path);
  // The names of the file in the tree, and those it has elsewhere.
  std::uint64_t linksOf(const File& file) const;
  Node* makeDirs(const std::vector<std::string>& parts, std::size_t count);
  bool writeFound(std::uint32_t search, std::uint32_t position);
  int openHandle(std::string path, std::shared_ptr<File> file);

  // The binary calls may come from several readers at once; one at a time here. Recursive:
  // an onBinaryOpen hook may read files itself.
  std::recursive_mutex binaryLock_;
  std::unique_ptr<Node> root_;
  std::uint8_t defaultArea_[128] = {};
  platform::TransferArea area_ = defaultArea_;
  std::vector<Search> searches_;
  std::map<int, OpenFile> open_;
  std::map<int, TextFile> texts_;
  std::map<std::string, FatalError> createFailures_;
  std::map<std::string, std::pair<int, FatalError>> writeFailures_;
  std::map<std::string, std::uint16_t> searchFailures_;  // by canonical directory
  std::vector<std::string> sealed_;                      // canonical directories
  std::uint16_t findError_ = 18;
  int nextHandle_ = 5;
  int openNow_ = 0;
  int mostOpen_ = 0;
  int filesCreated_ = 0;
  std::uint64_t nextInode_ = 100;
};

}  // namespace dupsnoop::testing
