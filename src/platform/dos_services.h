#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/types.h"

namespace dupsnoop::platform {

// DOS error codes, as INT 21h returns them in AX with the carry set.
namespace dosError {
inline constexpr std::uint16_t fileNotFound = 2;
inline constexpr std::uint16_t pathNotFound = 3;
inline constexpr std::uint16_t tooManyOpenFiles = 4;
inline constexpr std::uint16_t accessDenied = 5;
}  // namespace dosError

// The 43-byte search buffer that find first / find next use as disk transfer area.
inline constexpr std::size_t findBufferSize = 43;
inline constexpr std::size_t findSizeOffset = 26;  // size, little-endian unsigned 32-bit
inline constexpr std::size_t findNameOffset = 30;  // name, NUL-ended, 13 bytes
// The first 21 bytes are the service's own search state. This program's services keep the
// high 32 bits of a file's size in its bytes 17 to 20 (little-endian), so sizes of 4 GiB
// and more survive the 32-bit size field; a DOS of the old days leaves them 0 for its files.
inline constexpr std::size_t findSizeHighOffset = 17;

// Attribute mask of the directory search: read-only, hidden, system, archive.
inline constexpr std::uint16_t findAttributes = 0x27;

using TransferArea = std::uint8_t*;

// Result of a register-style call: with the carry set, ax holds the DOS error code.
struct DosCall {
  bool carry = false;
  std::uint16_t ax = 0;
};

// Any failure of a binary-read or text-output operation; empty means success.
using IoError = std::optional<FatalError>;

struct BinaryOpen {
  enum class Status { Opened, Missing, Failed };
  Status status = Status::Missing;
  int handle = -1;                               // when Opened
  FatalError error = FatalError::DeviceIoError;  // when Failed
};

// What the open file says of itself. The length is taken from the open file, not the listing.
struct FileInfo {
  FileSize length = 0;
  FileIdentity identity;
  std::int64_t modifiedNanoseconds = 0;
  // The time of the last change of the file's contents or of its entry's own facts: it moves
  // on with every write, and also when the modification time is set back (touch -d).
  std::int64_t changedNanoseconds = 0;
  // The names the file has in the file system (hard links): deleting one of several frees no
  // space. Not one of the facts that tell a change (a new link moves the change time on).
  std::uint64_t links = 1;
};

// What the file system says of a path without opening it (see DosServices::statFile).
struct PathInfo {
  BinaryOpen::Status status = BinaryOpen::Status::Missing;
  FileInfo info;  // when Opened: what binaryInfo would give for the file
};

// A run of a file's bytes that may hold data, [begin, end); begin == end: none.
struct DataRun {
  FileSize begin = 0;
  FileSize end = 0;
};

struct TextCreate {
  int handle = -1;  // valid when error is empty
  IoError error;
};

// Whether deleteFile would delete a path now, and if not, why (see DosServices::deleteCheck).
enum class DeleteCheck {
  Deletable,
  Missing,           // nothing by that name
  PathMissing,       // a directory on the way is missing
  NotItsOwnFile,     // the name is no regular file of its own: a symbolic link, say
  OtherFile,         // no longer the file expected
  ReadOnly,          // the file is read-only, or not this user's to write
  Unremovable,       // the file system keeps the name whoever asks (immutable, append-only)
  DirectoryRefuses,  // its directory lets this user delete no name in it
  Refused,           // refused, the services cannot tell why
};

// What DosServices::holdFile found.
enum class HoldStatus {
  Held,           // held until releaseFile
  HeldElsewhere,  // another program holds it now: nothing is held
  NotHeld,        // not that file, not there, or it cannot be held: nothing is held
};
struct FileHold {
  HoldStatus status = HoldStatus::NotHeld;
  int handle = -1;  // for releaseFile, when Held
};

// The DOS file services the program rests on. Paths are DOS paths in the DOS code page:
// "\" or "/" between components, a drive letter and colon or a leading separator for the root.
class DosServices {
 public:
  virtual ~DosServices() = default;

  // ---- directory search (INT 21h 2Fh, 1Ah, 4Eh, 4Fh) ----
  virtual TransferArea getTransferArea() = 0;
  virtual void setTransferArea(TransferArea area) = 0;
  // Find first: fills the transfer area with the first file that matches pattern.
  // Returns the carry: true when no file matches or the directory is missing.
  virtual bool findFirst(std::string_view pattern, std::uint16_t attributes) = 0;
  // Find next: continues the search whose state the transfer area holds; carry at the end.
  virtual bool findNext() = 0;
  // Why the last find first or find next gave the carry, the DOS error code: 18 no more files
  // (also when none matched), 2 or 3 the directory is missing, 5 it cannot be read, 4 no
  // handle is left to read it, 8 no memory is left to read it, 31 another failure of reading it.
  virtual std::uint16_t findError() { return 18; }

  // ---- existence probes (INT 21h 3D00h, 5700h, 3Eh) ----
  // Never blocks and never creates anything. Error codes: 2 the directory exists and the file
  // does not; 3 a directory on the way is missing or is a file; 5 a directory, a device, a FIFO
  // or missing permission.
  virtual DosCall openForReading(std::string_view path) = 0;
  // DOS date word of the file's last change, local time, never 0 for an existing file.
  virtual std::uint16_t getFileDate(std::uint16_t handle) = 0;
  virtual void closeHandle(std::uint16_t handle) = 0;

  // ---- binary reading ----
  // openBinary, binaryInfo, readAt, closeBinary and statFile may be called from several
  // threads at once, each handle used by one thread at a time, while no other call is made.
  // Missing: nothing by that name (it counts as an empty file); nothing is ever created.
  // Trailing spaces of the last path component are not part of the name.
  virtual BinaryOpen openBinary(std::string_view path) = 0;
  virtual FileInfo binaryInfo(int handle) = 0;
  // Fills all of into from offset; bytes beyond the current end read as 00h.
  virtual IoError readAt(int handle, FileSize offset, std::span<std::uint8_t> into) = 0;
  virtual void closeBinary(int handle) = 0;
  // What openBinary and binaryInfo would tell of path, as cheaply as the services can: Opened
  // with the file's facts, Missing, or Failed (the file exists and is no regular file, or
  // cannot be reached). Never fatal, never creates anything. This default opens the file.
  virtual PathInfo statFile(std::string_view path) {
    BinaryOpen opened = openBinary(path);
    if (opened.status != BinaryOpen::Status::Opened) return {opened.status, {}};
    PathInfo found{BinaryOpen::Status::Opened, binaryInfo(opened.handle)};
    closeBinary(opened.handle);
    return found;
  }

  // Which directory path names, when the services can tell: two paths with one identity name
  // one directory, whatever their spelling. Nothing when path names no directory or the
  // services cannot tell. Never fatal. This default cannot tell.
  virtual std::optional<FileIdentity> directoryIdentity(std::string_view /*path*/) {
    return std::nullopt;
  }

  // Whether reading the open file's bytes at offset would wait for a disk (true) or find them
  // in memory (false); nothing when the services cannot tell. Reads nothing into the program,
  // changes nothing of the file. May be called as readAt may. This default cannot tell.
  virtual std::optional<bool> readWouldWait(int /*handle*/, FileSize /*offset*/) {
    return std::nullopt;
  }

  // The first run of the open file's bytes at or after offset that may hold anything but 00h:
  // the bytes before it and between runs (holes, and all beyond the file's current end) read
  // as 00h. begin == end when nothing but 00h lies at or after offset. May be called as
  // readAt may. This default knows no holes: everything up to the length binaryInfo tells.
  virtual DataRun nextData(int handle, FileSize offset) {
    FileSize length = binaryInfo(handle).length;
    if (offset >= length) return {offset, offset};
    return {offset, length};
  }

  // ---- text output ----
  // Create or replace. The new contents take the place of an earlier file of that name only
  // when closeText succeeds; until then, and after any failure, the earlier file is untouched.
  virtual TextCreate createText(std::string_view path) = 0;
  // Writes line followed by CR LF.
  virtual IoError writeLine(int handle, std::string_view line) = 0;
  virtual IoError closeText(int handle) = 0;
  // Gives up a text file that failed: nothing of it is left behind.
  virtual void abandonText(int handle) = 0;
  // The regular file that createText(path) would replace now, when the services can tell;
  // nothing when it would make a new file or refuse. Never fatal, creates nothing. This
  // default cannot tell.
  virtual std::optional<FileIdentity> replacedFile(std::string_view /*path*/) {
    return std::nullopt;
  }

  // ---- deleting (INT 21h 41h) ----
  // Deletes the file path names (trailing spaces of its last component are not part of the
  // name), only when it is a regular file that may be written, as DOS deletes no read-only
  // file, and, with expected, only while it is still that file. Error codes: 2 nothing by that
  // name, 3 a directory on the way is missing, 5 refused (no regular file of its own, a
  // symbolic link say, read-only, no permission, or no longer the file expected). These
  // services delete nothing else and never follow the path anywhere else.
  virtual DosCall deleteFile(std::string_view /*path*/, std::optional<FileIdentity> /*expected*/) {
    return {true, dosError::accessDenied};
  }
  // What deleteFile would do with path and expected now, and why it would refuse: a
  // deletion can be told as impossible before any is made. Deletes nothing, changes nothing,
  // never fatal. This default, as the default deleteFile, refuses.
  virtual DeleteCheck deleteCheck(std::string_view /*path*/,
                                  std::optional<FileIdentity> /*expected*/) {
    return DeleteCheck::Refused;
  }
  // Holds the file that path names, while it is still the file expected, against every
  // other program that asks to hold it so, until releaseFile: another apply of this program
  // that deletes it, or keeps it as the copy of a file it deletes, is told HeldElsewhere and
  // does not wait. An advisory lock: it changes nothing of the file and keeps no other
  // program from anything. This default holds every file, as services that no other program
  // shares may.
  virtual FileHold holdFile(std::string_view /*path*/, const FileIdentity& /*expected*/) {
    return {HoldStatus::Held, -1};
  }
  virtual void releaseFile(int /*handle*/) {}
};

}  // namespace dupsnoop::platform
