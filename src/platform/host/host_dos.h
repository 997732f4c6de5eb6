#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_services.h"

namespace dupsnoop::platform::host {

// The DOS file services on the host's file system. DOS paths ("\" or "/" between components,
// a leading separator (after an optional drive letter and colon) for the root, anything else
// relative to the working directory, "C:NAME" too) are taken component by component, "NAME."
// as NAME: a DOS name that a listing of the directory gave first (it holds until the run
// ends), then the exact host name, then the one name equal to it up to ASCII case, then the
// host name whose DOS name (8.3 alias) it is. A directory's DOS view holds its regular files
// (links followed; none of the kernel's own file systems, /proc, /sys and the like, whose
// sizes do not tell what they hold), in the host's own order, each under its DOS name. Nothing here
// ever blocks on a FIFO or writes a file the program only reads; text output takes the place of its
// target only when it is closed, and never of a file it reaches only by its alias or of
// anything in /dev or /proc.
class HostDos : public DosServices {
 public:
  HostDos();
  ~HostDos() override;
  HostDos(const HostDos&) = delete;
  HostDos& operator=(const HostDos&) = delete;

  TransferArea getTransferArea() override;
  void setTransferArea(TransferArea area) override;
  bool findFirst(std::string_view pattern, std::uint16_t attributes) override;
  bool findNext() override;
  std::uint16_t findError() override { return findError_; }
  DosCall openForReading(std::string_view path) override;
  std::uint16_t getFileDate(std::uint16_t handle) override;
  void closeHandle(std::uint16_t handle) override;
  BinaryOpen openBinary(std::string_view path) override;
  FileInfo binaryInfo(int handle) override;
  IoError readAt(int handle, FileSize offset, std::span<std::uint8_t> into) override;
  void closeBinary(int handle) override;
  PathInfo statFile(std::string_view path) override;
  std::optional<FileIdentity> directoryIdentity(std::string_view path) override;
  std::optional<bool> readWouldWait(int handle, FileSize offset) override;
  DataRun nextData(int handle, FileSize offset) override;
  TextCreate createText(std::string_view path) override;
  IoError writeLine(int handle, std::string_view line) override;
  IoError closeText(int handle) override;
  void abandonText(int handle) override;
  std::optional<FileIdentity> replacedFile(std::string_view path) override;
  DosCall deleteFile(std::string_view path, std::optional<FileIdentity> expected) override;
  DeleteCheck deleteCheck(std::string_view path, std::optional<FileIdentity> expected) override;
  FileHold holdFile(std::string_view path, const FileIdentity& expected) override;
  void releaseFile(int handle) override;

  // How long a directory's listing may serve further searches of it while the directory
  // itself (identity, modification and change time) stays as it was: a search that runs
  // again at once, as the count and then the fill of a list do, takes no stat of every file
  // again. A file resized within this time may still show its earlier size; a name added,
  // removed or renamed is always seen.
  void setListingLifetime(std::chrono::milliseconds lifetime) { listingLifetime_ = lifetime; }
  static constexpr std::chrono::milliseconds defaultListingLifetime{100};

  // Called as a text file is asked for, before anything of it is made or checked. The run sets
  // it to write out all it has shown and to end there when that output has been lost (a full
  // disk, a reader that closed its pipe): a run that is ending so replaces no earlier report.
  void setBeforeTextCreate(std::function<void()> hook) { beforeTextCreate_ = std::move(hook); }

  // The host path a DOS path leads to, or the DOS error code (2 or 3) when it leads nowhere.
  // With 2 (the directory is there, the file is not), hostPath is where the file would be.
  // A path that holds a NUL byte leads nowhere; one that ends in a separator names a directory.
  struct Resolved {
    std::string hostPath;
    std::uint16_t error = 0;
  };
  Resolved resolve(std::string_view dosPath, bool trimLastComponent);

  // One entry of a host directory as the DOS view sees it.
  enum class Kind { File, Directory, Other };
  struct Entry {
    std::string hostName;
    std::string dosName;  // empty for Other
    Kind kind = Kind::Other;
    FileSize size = 0;
    std::int64_t modified = 0;  // seconds
  };

 private:
  struct Directory;
  struct Search;
  struct TextFile;

  // withSizes: every entry's size and date too, as the directory search needs them; without,
  // only what a name lookup needs. namesFrom: a reading of the directory whose names still
  // stand, taken as its names instead of reading them again.
  std::shared_ptr<const Directory> readDirectory(const std::string& hostDir, bool withSizes,
                                                 const Directory* namesFrom = nullptr);
  static void statEntries(int dirFd, std::uint64_t dirDevice, std::vector<Entry>& entries,
                          const std::vector<std::size_t>& positions);
  // The host name that component (one name of a DOS path) leads to in hostDir, or empty:
  // a name a listing gave, else the exact host name, else the one equal up to ASCII case,
  // else (byAlias) the host name whose DOS name it is. When kind is given it is set to the
  // type bits of what the name found is, when the lookup saw them (lstat: a link is a link),
  // else to 0.
  std::string findInDirectory(const std::string& hostDir, const std::string& component,
                              bool byAlias = true, unsigned* kind = nullptr);
  bool writeFound(std::uint32_t search, std::uint32_t position);
  // The host path of dosPath's exact last name in its directory, when that directory has
  // been looked up before; empty otherwise. The path is opened as it stands, so that a
  // directory moved aside and made again is read by its name now.
  std::string cachedCandidate(std::string_view dosPath) const;
  std::string lockedCandidate(std::string_view dosPath);
  Resolved lockedResolve(std::string_view dosPath);
  // A directory that a component of a path led to, and the directory it was found in as it was
  // just before (no inode: not to be kept by).
  struct Subdirectory {
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
  };
  // The host name of the directory that component led to in hostDir, when it was looked up
  // before and hostDir's names have not changed since; empty otherwise. now is hostDir as it
  // is, for noteSubdirectory after a lookup.
  std::string knownSubdirectory(const std::string& hostDir, const std::string& component,
                                Subdirectory& now);
  // kind: what findInDirectory saw of found.name, or 0 to look again.
  void noteSubdirectory(const std::string& hostDir, const std::string& component,
                        Subdirectory found, unsigned kind = 0);
  std::unordered_map<std::string, Subdirectory> subdirectories_;  // by hostDir/component

  std::uint8_t defaultArea_[128] = {};
  TransferArea area_ = defaultArea_;
  std::map<std::string, std::shared_ptr<const Directory>> directories_;
  // The DOS names of a host directory's last reading: its host names in order, their DOS
  // names, and the count of held names (below) they were worked out with.
  struct DosNames {
    std::vector<std::string> hostNames;
    std::vector<std::string> dosNames;
    std::size_t heldCount = 0;
  };
  std::map<std::string, DosNames> dosNamesOf_;
  // Host directory -> the DOS names its listings gave to files, by host name, and the other
  // way round. They hold until the run ends: a DOS name a listing gave leads to that host
  // name, or to nothing once it is gone, and no other name of the directory takes it.
  // Looked up by a string_view without a copy of it.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  using NameMap = std::unordered_map<std::string, std::string, NameHash, std::equal_to<>>;
  struct HeldNames {
    std::unordered_map<std::string, std::string> dosOf;  // host name -> DOS name
    NameMap hostOf;                                      // DOS name -> host name
    // The reading whose matches were held last, and those matches.
    std::weak_ptr<const Directory> lastListing;
    std::vector<std::uint32_t> lastEntries;
    bool ownNamesOnly = true;  // every DOS name held is its file's host name as it stands
  };
  std::map<std::string, HeldNames> held_;  // its nodes stay where they are
  void holdListedNames(const std::string& hostDir,
                       const std::shared_ptr<const Directory>& directory,
                       const std::vector<std::uint32_t>& entries);
  // The host name held for component (a DOS name, any case) in hostDir, or nullptr.
  const std::string* heldHostName(const std::string& hostDir, std::string_view component) const;
  static const std::string* heldHostName(const HeldNames& held, std::string_view component);
  // DOS directory part of a file's path -> the host directory it led to, with the names held
  // there (every open of a file looks them up).
  struct ResolvedDir {
    std::string hostDir;
    const HeldNames* held = nullptr;
  };
  std::unordered_map<std::string, ResolvedDir, NameHash, std::equal_to<>> resolvedDirs_;
  // A search's matches: the listing it took and the positions of its entries found.
  struct Found {
    std::shared_ptr<const Directory> directory;
    std::vector<std::uint32_t> entries;
  };
  std::map<std::uint32_t, Found> searches_;
  // The DOS date and time (date << 16 | time) of each modification time a search has shown:
  // a list is counted, then filled, and one listing may serve several searches, so most
  // conversions to local time are asked again.
  std::unordered_map<std::int64_t, std::uint32_t> foundStamps_;
  std::uint16_t findError_ = 18;
  int readError_ = 0;  // errno of the last reading of a directory that failed
  std::uint32_t nextSearch_ = 1;
  std::map<int, bool> probes_;  // handles of openForReading
  // A directory's last listing with sizes, and when it was taken.
  struct Listing {
    std::shared_ptr<const Directory> directory;
    std::chrono::steady_clock::time_point taken;
  };
  bool stillAsRead(const std::string& hostDir, const Directory& directory);
  std::shared_ptr<const Directory> listingOf(const std::string& hostDir);
  std::map<std::string, Listing> listings_;
  std::chrono::milliseconds listingLifetime_ = defaultListingLifetime;
  // The binary calls may come from several threads at once (see DosServices). What they
  // share is guarded, for as short a time as can be: the lookup caches (read by every open,
  // written only by a lookup that misses them) and the open files, in shards by handle so
  // that readers of different files seldom wait for one another. The system calls run
  // outside the locks.
  std::shared_mutex lookupLock_;
  // Open binary files, and what the open learnt of each until it is read from.
  struct BinaryShard {
    std::mutex lock;
    struct OpenFile {
      std::optional<FileInfo> info;  // what the open learnt, until the file is read from
      // A small file the open found with every block allocated: data from 0 to this length,
      // so that nextData needs no system call for it (-1: ask the file system).
      FileSize denseLength = -1;
    };
    std::map<int, OpenFile> open;
  };
  std::array<BinaryShard, 16> binaries_;
  BinaryShard& shardOf(int handle) {
    return binaries_[static_cast<std::size_t>(handle) % binaries_.size()];
  }
  // The host path that createText(path) writes in place of (an existing file of that name, in
  // any case, or where a new one would go), or the failure that refuses the name.
  struct TextTarget {
    std::string path;
    std::optional<FatalError> error;
  };
  TextTarget textTarget(std::string_view path);
  std::map<int, std::unique_ptr<TextFile>> texts_;
  mode_t umask_ = 022;
  std::function<void()> beforeTextCreate_;
};

}  // namespace dupsnoop::platform::host
