#include "platform/host/host_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/ascii.h"
#include "platform/cp437.h"
#include "platform/host/dos_date.h"
#include "platform/host/dos_names.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_machine.h"
#include "platform/host/pending_files.h"
#include "platform/host/terminal_session.h"
#include "platform/shares.h"

namespace dupsnoop::platform::host {

namespace {

constexpr std::size_t writeBufferLimit = 64 * 1024;
constexpr std::size_t searchesKept = 16;
constexpr std::uint8_t archiveAttribute = 0x20;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The position of the last separator in a DOS path, or npos.
std::size_t lastSeparator(std::string_view dosPath) {
  for (std::size_t i = dosPath.size(); i > 0; --i)
    if (isSeparator(dosPath[i - 1])) return i - 1;
  return std::string_view::npos;
}

// Whether a DOS path or a name of one holds what no DOS name holds: a NUL (the host's calls end
// a name there) or a wildcard ("?" also stands in for a character of the command line without a
// code page 437 form). Such a path names no file, even where a host name is spelt so.
bool holdsNoName(std::string_view text) {
  return text.find_first_of(std::string_view("\0?*", 3)) != std::string_view::npos;
}

std::string join(const std::string& dir, const std::string& name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  path.append(dir);
  if (path.empty() || path.back() != '/') path.push_back('/');
  return path.append(name);
}

// A change of a directory's names sets its modification and change time to the file system's
// clock, which moves in ticks: well above any file system's, in nanoseconds.
constexpr std::int64_t clockTick = 50'000'000;

bool isDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileInfo infoOf(const struct stat& st) {
  return {
      static_cast<FileSize>(st.st_size),
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      nanoseconds(st.st_mtim), nanoseconds(st.st_ctim), static_cast<std::uint64_t>(st.st_nlink)};
}

// What the directory itself says; a change of its names changes one of these.
struct Stamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified = 0;
  std::int64_t changed = 0;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

// Changed within a tick before the wall-clock time given (nanoseconds): such a directory may
// change again and keep its times, so nothing read of it then is kept.
bool changedWithinTick(const Stamp& stamp, std::int64_t wall) {
  return stamp.modified >= wall - clockTick || stamp.changed >= wall - clockTick;
}

bool stampOf(const std::string& path, Stamp& stamp) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  stamp = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
           nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
  return true;
}

void putLittleEndian(std::uint8_t* at, std::uint64_t value, int bytes) {
  for (int b = 0; b < bytes; ++b) at[b] = static_cast<std::uint8_t>(value >> (8 * b));
}

std::uint32_t getLittleEndian32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int b = 3; b >= 0; --b) value = (value << 8) | at[b];
  return value;
}

// The pattern's directory part (with its separator) and its last component.
void splitPattern(std::string_view pattern, std::string& dir, std::string& last) {
  std::size_t cut = lastSeparator(pattern);
  if (cut == std::string_view::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  dir = cut == std::string_view::npos ? "" : std::string(pattern.substr(0, cut + 1));
  last = std::string(cut == std::string_view::npos ? pattern : pattern.substr(cut + 1));
}

// Whether path lies in the trees of devices and processes (/dev, /proc), or any link on the
// way to it leads there. Names there are terminals, the program's own streams, other
// processes' files: never a file to probe or replace, though a link there (/dev/stdout while
// the output goes to a log) may end at a regular file.
bool reachesSystemTree(const std::string& path) {
  auto inTree = [](const std::string& p) {
    return p == "/dev" || p == "/proc" || p.starts_with("/dev/") || p.starts_with("/proc/");
  };
  std::string at;  // the absolute path walked so far, without links; empty for the root
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) return false;
    at = cwd;
    if (at == "/") at.clear();
  }
  std::vector<std::string> rest;  // the names still to walk, the next one last
  auto push = [&rest](std::string_view p) {
    std::vector<std::string> names;
    std::size_t from = 0;
    while (from <= p.size()) {
      std::size_t to = std::min(p.find('/', from), p.size());
      if (to > from) names.emplace_back(p.substr(from, to - from));
      from = to + 1;
    }
    rest.insert(rest.end(), names.rbegin(), names.rend());
  };
  push(path);
  constexpr int mostLinks = 40;
  int links = 0;
  while (!rest.empty()) {
    std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      at.erase(std::min(at.rfind('/'), at.size()));
      continue;
    }
    std::string next = at + "/" + name;
    if (inTree(next)) return true;
    struct stat st {};
    char target[PATH_MAX];
    ssize_t length = -1;
    if (lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && links < mostLinks)
      length = readlink(next.c_str(), target, sizeof target);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
      at = std::move(next);
      continue;
    }
    ++links;
    if (target[0] == '/') at.clear();
    push(std::string_view(target, static_cast<std::size_t>(length)));
  }
  return false;
}

// The kernel's own file systems (processes, devices and drivers, control groups, ...): their
// "regular files" are views of the kernel's state whose listed size says nothing of what a read
// gives (0 for a /proc file that reads as a page of text), so no such file is any file's
// duplicate, or a file at all in a listing.
bool isKernelFileSystem(const struct statfs& fs) {
  switch (static_cast<std::uint64_t>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case BINFMTFS_MAGIC: return true;
    default: return false;
  }
}

// Whether what fd (a directory, or a name opened with O_PATH) lies on is one of those.
bool onKernelFileSystem(int fd) {
  struct statfs fs {};
  return fstatfs(fd, &fs) == 0 && isKernelFileSystem(fs);
}

IoError writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fatalErrorFromErrno(errno);
    if (n == 0) return FatalError::DiskFull;
    done += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// The most that a file written over in place may hold before: all of it is kept in memory to
// be put back. A larger one is not written over.
constexpr off_t mostWrittenOver = off_t{16} << 20;

// The file at target opened to be written over, what it holds read into before; -1 with errno
// set when it cannot be (no permission to read it too, too large, no longer a regular file).
int openToWriteOver(const std::string& target, std::string& before) {
  int fd = open(target.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > mostWrittenOver) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  before.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < before.size()) {
    ssize_t n = pread(fd, before.data() + done, before.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  before.resize(done);
  // Read to its end: a file that grew meanwhile would be put back short.
  char more = 0;
  if (pread(fd, &more, 1, static_cast<off_t>(done)) != 0) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// Writes bytes over what the open file holds, from its start, and cuts it there; on a failure
// (a full disk, say) puts back what it held before. An end of the run by a signal waits for
// either to be over, so the file is never left half-written.
IoError writeOver(int fd, const std::string& bytes, const std::string& before) {
  IoError error;
  auto overwrite = [fd](const std::string& text) -> IoError {
    if (lseek(fd, 0, SEEK_SET) != 0) return fatalErrorFromErrno(errno);
    if (IoError failed = writeAll(fd, text)) return failed;
    if (ftruncate(fd, static_cast<off_t>(text.size())) != 0) return fatalErrorFromErrno(errno);
    if (fsync(fd) != 0) return fatalErrorFromErrno(errno);
    return std::nullopt;
  };
  bool written = pendingFiles::whileNotEnding([&] {
    error = overwrite(bytes);
    if (error) (void)overwrite(before);
  });
  if (!written) return FatalError::DeviceIoError;  // the run is ending: nothing was written
  return error;
}

}  // namespace

struct HostDos::Directory {
  Stamp stamp;
  std::int64_t takenWall = 0;                   // the wall clock as the reading began, nanoseconds
  std::chrono::steady_clock::time_point taken;  // the end of the reading
  std::vector<Entry> entries;                   // in the host's order
  bool ownNames = false;  // its DOS names owe nothing to names held by earlier listings
  // Lookups by name, made when the reading is first searched by name (a listing for a search
  // seldom is): the first entry of each upper-cased spelling and how many entries have it, and
  // the entry of each DOS name.
  struct Spelling {
    std::size_t first = 0;
    std::size_t count = 0;
  };
  mutable bool indexed = false;
  mutable std::unordered_map<std::string, Spelling> bySpelling;
  mutable std::unordered_map<std::string, std::size_t> byDosName;
  // A few lookups look at every entry; the lookups by name are made when more follow (the
  // checks of a path ask once or twice, a run of opens by DOS name asks for every file).
  static constexpr int lookupsUnindexed = 8;
  mutable int lookups = 0;

  void index() const {
    if (indexed) return;
    indexed = true;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      if (e.kind != Kind::Other) byDosName.emplace(e.dosName, i);
      auto [spelling, added] =
          bySpelling.try_emplace(platform::upperAscii(e.hostName), Spelling{i, 0});
      ++spelling->second.count;
    }
  }

  // The entry whose host name is upper (upper-cased) up to ASCII case, when exactly one is.
  std::optional<std::size_t> bySpellingOf(const std::string& upper) const {
    if (++lookups > lookupsUnindexed) index();
    if (indexed) {
      auto it = bySpelling.find(upper);
      if (it == bySpelling.end() || it->second.count != 1) return std::nullopt;
      return it->second.first;
    }
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!platform::equalUpToAsciiCase(entries[i].hostName, upper)) continue;
      if (found) return std::nullopt;
      found = i;
    }
    return found;
  }

  // The entry of a DOS name (upper case).
  std::optional<std::size_t> byDosNameOf(const std::string& upper) const {
    if (indexed) {
      auto it = byDosName.find(upper);
      if (it == byDosName.end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].kind != Kind::Other && entries[i].dosName == upper) return i;
    return std::nullopt;
  }
};

struct HostDos::TextFile {
  std::string temporary;
  std::string target;
  mode_t mode = 0644;
  // The owner of the file replaced, kept where this user may give it (root, or the group of a
  // user in it): a report that root writes again stays its user's to edit.
  std::optional<std::pair<uid_t, gid_t>> owner;
  std::string pending;
  // Written over the file itself, all at once when closed, because no new file can be made
  // beside it (its directory takes no new name); what it held is kept to be put back if the
  // writing fails.
  bool inPlace = false;
  std::string before;
};

namespace {

// The DOS error code of a directory that could not be read.
std::uint16_t dosErrorOfReading(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM: return 5;
    case EMFILE:
    case ENFILE: return 4;
    case ENOMEM: return 8;  // opendir's buffer, under a limit of address space
    default: return 31;
  }
}

}  // namespace

HostDos::HostDos() {
  umask_ = umask(0);
  umask(umask_);
  // Room in the process's table of descriptors for the files that reading side by side holds
  // open at once (a group of copies on each reader), made while the program is one thread:
  // once threads share the table, the kernel grows it only after every thread has left the old
  // one (an RCU grace period), and the open that grows it waits that long, again at each
  // doubling. The table never shrinks, so a descriptor placed that high and closed is enough.
  constexpr rlim_t descriptors = 256;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 3) {
    const auto highest = static_cast<int>(std::min(limit.rlim_cur, descriptors) - 1);
    if (int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, highest); fd >= 0) close(fd);
  }
}

HostDos::~HostDos() {
  for (auto& [fd, open] : probes_) close(fd);
  for (BinaryShard& shard : binaries_)
    for (auto& [fd, open] : shard.open) close(fd);
  while (!texts_.empty()) abandonText(texts_.begin()->first);
}

// ---- paths ----

// The kind, size and date of the entries at the positions given, each asked of the file
// system. A large directory is asked on several threads at once: each stat is a system call
// of its own, and thousands of them are most of the time a listing takes.
// A regular file on another device than its directory (reached through a link) is checked
// for the kernel's file systems; the directory itself was checked by the caller.
void HostDos::statEntries(int dirFd, std::uint64_t dirDevice, std::vector<Entry>& entries,
                          const std::vector<std::size_t>& positions) {
  constexpr std::size_t perThread = 128;
  constexpr std::size_t mostThreads = 8;
  auto processors = static_cast<std::size_t>(allowedProcessors());
  std::size_t threads = std::min({positions.size() / perThread, processors, mostThreads});
  forEachInShares(
      positions.size(), threads,
      [&](std::size_t k) {
        startSignalWatchWhenDue();  // a large directory on a slow disk can take a while
        Entry& entry = entries[positions[k]];
        struct stat st {};
        if (fstatat(dirFd, entry.hostName.c_str(), &st, 0) != 0) return;
        if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_dev) != dirDevice) {
          // O_PATH opens nothing for reading: no FIFO or device is ever waited for.
          int fd = openat(dirFd, entry.hostName.c_str(), O_PATH | O_CLOEXEC);
          const bool kernels = fd >= 0 && onKernelFileSystem(fd);
          if (fd >= 0) close(fd);
          if (kernels) return;
        }
        if (S_ISREG(st.st_mode)) entry.kind = Kind::File;
        if (S_ISDIR(st.st_mode)) entry.kind = Kind::Directory;
        entry.size = static_cast<FileSize>(st.st_size);
        entry.modified = st.st_mtim.tv_sec;
      },
      startPlacedThread);
}

std::shared_ptr<const HostDos::Directory> HostDos::readDirectory(const std::string& hostDir,
                                                                 bool withSizes,
                                                                 const Directory* namesFrom) {
  startSignalWatchWhenDue();
  auto directory = std::make_shared<Directory>();
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  directory->takenWall = nanoseconds(wall);
  if (!stampOf(hostDir, directory->stamp)) {
    readError_ = errno;
    return nullptr;
  }
  // Changed since the names were read: they are read again.
  if (namesFrom != nullptr && !(namesFrom->stamp == directory->stamp)) namesFrom = nullptr;
  std::vector<std::size_t> asked;  // the entries whose kind, size and date are asked of the file
  bool kernels = false;            // a directory of the kernel's file systems: none is a file
  auto add = [&](const char* name, unsigned char type) {
    Entry entry;
    entry.hostName = name;
    // A name lookup needs only the kind, which the directory itself tells of most entries.
    if (!withSizes && (type == DT_REG || type == DT_DIR))
      entry.kind = type == DT_REG ? Kind::File : Kind::Directory;
    else
      asked.push_back(directory->entries.size());
    directory->entries.push_back(std::move(entry));
  };
  // A directory that may be read but not searched (no x permission) gives its names and none
  // of their kinds: its files are there, and the listing fails as a directory that cannot be
  // read does, instead of finding no files in it.
  if (withSizes && faccessat(AT_FDCWD, hostDir.c_str(), X_OK, AT_EACCESS) != 0 && errno == EACCES) {
    readError_ = EACCES;
    return nullptr;
  }
  if (namesFrom != nullptr) {
    // The names and their order are those of the reading given; every entry is asked anew.
    int dirFd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
      readError_ = errno;
      return nullptr;
    }
    kernels = onKernelFileSystem(dirFd);
    directory->entries.reserve(namesFrom->entries.size());
    for (const Entry& e : namesFrom->entries) add(e.hostName.c_str(), DT_UNKNOWN);
    statEntries(dirFd, directory->stamp.device, directory->entries, asked);
    close(dirFd);
  } else {
    DIR* dir = opendir(hostDir.c_str());
    if (dir == nullptr) {
      readError_ = errno;
      return nullptr;
    }
    kernels = onKernelFileSystem(dirfd(dir));
    while (dirent* d = readdir(dir)) {
      startSignalWatchWhenDue();
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      add(d->d_name, d->d_type);
    }
    statEntries(dirfd(dir), directory->stamp.device, directory->entries, asked);
    closedir(dir);
  }
  if (kernels)
    for (Entry& e : directory->entries)
      if (e.kind == Kind::File) e.kind = Kind::Other;
  // DOS names for the files and directories; other entries have none.
  std::vector<std::string> names;
  for (const auto& e : directory->entries)
    if (e.kind != Kind::Other) names.push_back(e.hostName);
  // The DOS names depend on the host names and the names held by listings alone (and those
  // only grow in number): a directory read again without a change of either keeps the names
  // worked out before.
  DosNames& known = dosNamesOf_[hostDir];
  auto held = held_.find(hostDir);
  std::size_t heldCount = held == held_.end() ? 0 : held->second.dosOf.size();
  if (names != known.hostNames || heldCount != known.heldCount) {
    known.dosNames =
        held == held_.end() ? assignDosNames(names) : assignDosNames(names, held->second.dosOf);
    known.hostNames = std::move(names);
    known.heldCount = heldCount;
  }
  const std::vector<std::string>& dosNames = known.dosNames;
  directory->ownNames = heldCount == 0;
  std::size_t next = 0;
  for (Entry& e : directory->entries)
    if (e.kind != Kind::Other) e.dosName = dosNames[next++];
  directory->taken = std::chrono::steady_clock::now();
  directories_[hostDir] = directory;
  return directory;
}

// Whether the names of a directory are still those read. A change of them sets the
// directory's modification and change time to the file system's clock, which moves in ticks:
// a directory changed within a tick before its reading may change again and keep the same
// times, so such a reading is never taken as still holding.
bool HostDos::stillAsRead(const std::string& hostDir, const Directory& directory) {
  const Stamp& was = directory.stamp;
  if (changedWithinTick(was, directory.takenWall)) return false;
  Stamp now;
  return stampOf(hostDir, now) && now == was;
}

void HostDos::holdListedNames(const std::string& hostDir,
                              const std::shared_ptr<const Directory>& directory,
                              const std::vector<std::uint32_t>& entries) {
  std::lock_guard hold(lookupLock_);
  HeldNames& held = held_[hostDir];
  // The same reading searched again (a list is counted, then filled): its names are held.
  if (held.lastListing.lock() == directory && held.lastEntries == entries) return;
  held.lastListing = directory;
  held.lastEntries = entries;
  held.dosOf.reserve(held.dosOf.size() + entries.size());
  held.hostOf.reserve(held.hostOf.size() + entries.size());
  for (std::uint32_t i : entries) {
    const Entry& e = directory->entries[i];
    if (held.dosOf.contains(e.hostName) || held.hostOf.contains(e.dosName)) continue;
    held.dosOf.emplace(e.hostName, e.dosName);
    held.hostOf.emplace(e.dosName, e.hostName);
    if (e.dosName != e.hostName) held.ownNamesOnly = false;
  }
}

const std::string* HostDos::heldHostName(const std::string& hostDir,
                                         std::string_view component) const {
  auto dir = held_.find(hostDir);
  return dir == held_.end() ? nullptr : heldHostName(dir->second, component);
}

const std::string* HostDos::heldHostName(const HeldNames& held, std::string_view component) {
  if (held.hostOf.empty()) return nullptr;
  // A DOS name is short: upper-cased on the stack.
  char upper[16];
  std::string longer;
  std::string_view key;
  if (component.size() <= sizeof upper) {
    for (std::size_t i = 0; i < component.size(); ++i)
      upper[i] = platform::upperAscii(component[i]);
    key = std::string_view(upper, component.size());
  } else {
    longer = platform::upperAscii(component);
    key = longer;
  }
  auto it = held.hostOf.find(key);
  return it == held.hostOf.end() ? nullptr : &it->second;
}

std::string HostDos::findInDirectory(const std::string& hostDir, const std::string& component,
                                     bool byAlias, unsigned* kind) {
  struct stat st {};
  if (kind != nullptr) *kind = 0;
  auto seen = [&st, kind](std::string name) {
    if (kind != nullptr) *kind = st.st_mode & S_IFMT;
    return name;
  };
  if (byAlias) {
    // A name a listing gave leads to its file, and to nothing once that file is gone: never to
    // a file that came later under that name or took it as its alias.
    if (const std::string* held = heldHostName(hostDir, component))
      return lstat(join(hostDir, *held).c_str(), &st) == 0 ? seen(*held) : std::string();
  }
  if (lstat(join(hostDir, component).c_str(), &st) == 0) return seen(component);
  std::string wanted = platform::upperAscii(component);
  auto search = [&](const Directory& directory) -> std::string {
    if (std::optional<std::size_t> i = directory.bySpellingOf(wanted))
      return directory.entries[*i].hostName;
    if (!byAlias) return {};
    if (std::optional<std::size_t> i = directory.byDosNameOf(wanted))
      return directory.entries[*i].hostName;
    return {};
  };
  auto cached = directories_.find(hostDir);
  Stamp now;
  if (cached != directories_.end() && stampOf(hostDir, now) && now == cached->second->stamp) {
    if (std::string found = search(*cached->second); !found.empty()) return found;
    // Not there: so it is now too, unless the directory changed within a tick of the reading
    // (its stamp, just taken, is the reading's).
    if (!changedWithinTick(cached->second->stamp, cached->second->takenWall)) return {};
  }
  auto fresh = readDirectory(hostDir, /*withSizes=*/false);
  return fresh ? search(*fresh) : std::string();
}

// A directory that a name led to in hostDir, while hostDir's names stay as they were then:
// the same directory, found with one stat of hostDir. The stamp is taken before the lookup, so
// that a change during it never passes for no change. Only a directory of its own (no link,
// whose target may change while its directory does not) is kept, and only when hostDir had
// not changed within a tick before the stamp.
std::string HostDos::knownSubdirectory(const std::string& hostDir, const std::string& component,
                                       Subdirectory& now) {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  now = {};  // no inode: nothing found now is kept
  Stamp stamp;
  const std::string key = join(hostDir, component);
  if (!stampOf(hostDir, stamp) || changedWithinTick(stamp, nanoseconds(wall))) {
    subdirectories_.erase(key);
    return {};
  }
  now = Subdirectory{{}, stamp.device, stamp.inode, stamp.modified, stamp.changed};
  auto it = subdirectories_.find(key);
  if (it == subdirectories_.end()) return {};
  const Subdirectory& known = it->second;
  if (Stamp{known.device, known.inode, known.modified, known.changed} == stamp) return known.name;
  subdirectories_.erase(it);
  return {};
}

void HostDos::noteSubdirectory(const std::string& hostDir, const std::string& component,
                               Subdirectory found, unsigned kind) {
  if (found.inode == 0) return;  // no stamp to keep it by
  if (kind == 0) {
    struct stat st {};
    if (lstat(join(hostDir, found.name).c_str(), &st) != 0) return;
    kind = st.st_mode & S_IFMT;
  }
  if (kind != S_IFDIR) return;
  subdirectories_[join(hostDir, component)] = std::move(found);
}

HostDos::Resolved HostDos::resolve(std::string_view dosPath, bool trimLastComponent) {
  std::string host = ".";
  std::size_t i = 0;
  // A drive letter and colon: the root when a separator follows, else the current directory
  // (of the one drive there is).
  if (dosPath.size() >= 2 && dosPath[1] == ':') i = 2;
  if (i < dosPath.size() && isSeparator(dosPath[i])) host = "/";
  std::vector<std::string> parts;
  std::string part;
  for (; i <= dosPath.size(); ++i) {
    if (i == dosPath.size() || isSeparator(dosPath[i])) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(dosPath[i]);
    }
  }
  bool lastIsName = !dosPath.empty() && !isSeparator(dosPath.back());
  if (trimLastComponent && lastIsName && !parts.empty()) {
    std::string& last = parts.back();
    last.erase(last.find_last_not_of(' ') + 1);
    if (last.empty()) {
      parts.pop_back();
      lastIsName = false;
    }
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // A name that holds a NUL or a wildcard is no name.
    if (holdsNoName(parts[k]))
      return {{}, k + 1 == parts.size() ? dosError::fileNotFound : dosError::pathNotFound};
    // Program text is code page 437; the host's names are UTF-8.
    parts[k] = cp437ToUtf8(dosComponent(parts[k]));
  }
  // The directory of a file's path is looked up once and then taken from the cache for as
  // long as the file's exact name is found in it, which is what the lookup below would give
  // first: the comparison opens thousands of paths of a few directories, and each component
  // costs several lookups.
  std::size_t cut = lastSeparator(dosPath);
  bool cacheable = lastIsName && cut != std::string_view::npos && !parts.empty() &&
                   parts.back() != "." && parts.back() != "..";
  std::string dirKey = cacheable ? std::string(dosPath.substr(0, cut + 1)) : std::string();
  if (cacheable) {
    if (auto it = resolvedDirs_.find(dirKey); it != resolvedDirs_.end()) {
      const std::string* held = heldHostName(*it->second.held, parts.back());
      std::string candidate = join(it->second.hostDir, held ? *held : parts.back());
      struct stat st {};
      if (lstat(candidate.c_str(), &st) == 0) return {candidate, 0};
      resolvedDirs_.erase(it);
    }
  }
  for (std::size_t k = 0; k < parts.size(); ++k) {
    bool last = k + 1 == parts.size();
    if (last && cacheable) resolvedDirs_[dirKey] = ResolvedDir{host, &held_[host]};
    // Every name before a separator is a directory, the last one too when the path ends in one.
    const bool directory = !last || !lastIsName;
    const bool dots = parts[k] == "." || parts[k] == "..";
    Subdirectory stamped;
    if (directory && !dots) {
      if (std::string known = knownSubdirectory(host, parts[k], stamped); !known.empty()) {
        host = join(host, known);
        continue;
      }
    }
    unsigned kind = 0;
    std::string name = dots ? parts[k] : findInDirectory(host, parts[k], true, &kind);
    if (name.empty() && last && lastIsName) return {join(host, parts[k]), dosError::fileNotFound};
    if (name.empty()) return {{}, dosError::pathNotFound};
    if (directory && !dots) {
      stamped.name = name;
      noteSubdirectory(host, parts[k], std::move(stamped), kind);
    }
    host = join(host, name);
    // A directory of its own, as the lookup just saw it, needs no second look; a link is
    // followed to see where it leads.
    if (directory && kind != S_IFDIR && !isDirectory(host)) return {{}, dosError::pathNotFound};
  }
  return {host, 0};
}

// ---- directory search ----

TransferArea HostDos::getTransferArea() { return area_; }

void HostDos::setTransferArea(TransferArea area) { area_ = area; }

bool HostDos::writeFound(std::uint32_t search, std::uint32_t position) {
  auto it = searches_.find(search);
  if (it == searches_.end()) return true;
  const Found& found = it->second;
  if (position >= found.entries.size()) {
    searches_.erase(it);
    return true;
  }
  const Entry& entry = found.directory->entries[found.entries[position]];
  std::memset(area_, 0, findBufferSize);
  putLittleEndian(area_, search, 4);
  putLittleEndian(area_ + 4, position + 1, 4);
  auto size = static_cast<std::uint64_t>(entry.size);
  putLittleEndian(area_ + findSizeHighOffset, size >> 32, 4);
  area_[21] = archiveAttribute;
  constexpr std::size_t mostStamps = 1 << 16;
  if (foundStamps_.size() >= mostStamps) foundStamps_.clear();
  auto [known, fresh] = foundStamps_.try_emplace(entry.modified, 0);
  if (fresh) {
    DosStamp stamp = dosStampOf(entry.modified);
    known->second = std::uint32_t{stamp.date} << 16 | stamp.time;
  }
  putLittleEndian(area_ + 22, known->second & 0xFFFFu, 2);
  putLittleEndian(area_ + 24, known->second >> 16, 2);
  putLittleEndian(area_ + findSizeOffset, size & 0xFFFFFFFFu, 4);
  std::memcpy(area_ + findNameOffset, entry.dosName.data(),
              std::min<std::size_t>(entry.dosName.size(), 12));
  return false;
}

// The directory's listing with sizes: the one taken moments ago while the directory stays
// as it was then, otherwise read now.
std::shared_ptr<const HostDos::Directory> HostDos::listingOf(const std::string& hostDir) {
  auto now = std::chrono::steady_clock::now();
  if (auto it = listings_.find(hostDir); it != listings_.end()) {
    const Listing& listing = it->second;
    if (now - listing.taken <= listingLifetime_ && stillAsRead(hostDir, *listing.directory))
      return listing.directory;
    listings_.erase(it);
  }
  // The same directory under another spelling, listed moments ago and still as it was then,
  // when the DOS names of neither owe anything to names held by earlier listings: its listing
  // is the one a reading now would give ("D" and ".\D" as the two directories list it once).
  if (auto held = held_.find(hostDir); held == held_.end() || held->second.dosOf.empty()) {
    for (const auto& [otherDir, listing] : listings_) {
      if (listing.directory->ownNames && now - listing.taken <= listingLifetime_ &&
          stillAsRead(hostDir, *listing.directory)) {
        Listing same = listing;
        listings_[hostDir] = same;
        return same.directory;
      }
    }
  }
  // A name lookup read the directory moments ago and its names still stand: they are the
  // names a reading now would give, so only the sizes and dates are asked.
  std::shared_ptr<const Directory> names;
  if (auto it = directories_.find(hostDir); it != directories_.end() &&
                                            now - it->second->taken <= listingLifetime_ &&
                                            stillAsRead(hostDir, *it->second)) {
    names = it->second;
  }
  auto directory = readDirectory(hostDir, /*withSizes=*/true, names.get());
  // Its age counts from the end of the reading, which for a large directory takes a while.
  if (directory) listings_[hostDir] = Listing{directory, directory->taken};
  return directory;
}

bool HostDos::findFirst(std::string_view pattern, std::uint16_t) {
  std::string dirPart, namePattern;
  splitPattern(pattern, dirPart, namePattern);
  namePattern = platform::upperAscii(namePattern);
  findError_ = 18;
  if (namePattern.empty()) return true;
  Resolved dir = resolve(dirPart.empty() ? "." : std::string_view(dirPart), false);
  if (dir.error != 0 || !isDirectory(dir.hostPath)) {
    findError_ = 3;
    return true;
  }
  auto directory = listingOf(dir.hostPath);
  if (!directory) {
    findError_ = dosErrorOfReading(readError_);
    return true;
  }
  Found found{directory, {}};
  for (std::size_t i = 0; i < directory->entries.size(); ++i) {
    const Entry& e = directory->entries[i];
    if (e.kind == Kind::File && matchesPattern(e.dosName, namePattern))
      found.entries.push_back(static_cast<std::uint32_t>(i));
  }
  holdListedNames(dir.hostPath, directory, found.entries);
  std::uint32_t id = nextSearch_++;
  searches_[id] = std::move(found);
  while (searches_.size() > searchesKept) searches_.erase(searches_.begin());
  return writeFound(id, 0);
}

bool HostDos::findNext() {
  findError_ = 18;
  return writeFound(getLittleEndian32(area_), getLittleEndian32(area_ + 4));
}

// ---- probes ----

DosCall HostDos::openForReading(std::string_view path) {
  Resolved found = resolve(path, true);
  // Devices and processes are no files, whether a name there exists or not.
  if ((found.error == 0 || found.error == dosError::fileNotFound) &&
      reachesSystemTree(found.hostPath))
    return {true, dosError::accessDenied};
  if (found.error != 0) return {true, found.error};
  struct stat st {};
  if (stat(found.hostPath.c_str(), &st) != 0) {
    if (errno == ENOENT) return {true, dosError::fileNotFound};  // a dangling link
    if (errno == ENOTDIR) return {true, dosError::pathNotFound};
    return {true, dosError::accessDenied};
  }
  if (!S_ISREG(st.st_mode)) return {true, dosError::accessDenied};
  int fd = open(found.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {true, dosError::fileNotFound};
    if (errno == EMFILE || errno == ENFILE) return {true, dosError::tooManyOpenFiles};
    return {true, dosError::accessDenied};
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fd > 0xFFFF) {
    close(fd);
    return {true, dosError::accessDenied};
  }
  probes_[fd] = true;
  return {false, static_cast<std::uint16_t>(fd)};
}

std::uint16_t HostDos::getFileDate(std::uint16_t handle) {
  struct stat st {};
  if (!probes_.contains(handle) || fstat(handle, &st) != 0) return 0;
  return dosDateOf(st.st_mtim.tv_sec);
}

void HostDos::closeHandle(std::uint16_t handle) {
  if (probes_.erase(handle) > 0) close(handle);
}

// ---- binary reading ----

std::string HostDos::cachedCandidate(std::string_view dosPath) const {
  std::size_t cut = lastSeparator(dosPath);
  if (cut == std::string_view::npos || holdsNoName(dosPath)) return {};
  std::string_view last = dosPath.substr(cut + 1);
  last = dosComponent(last.substr(0, last.find_last_not_of(' ') + 1));
  if (last.empty() || last == "." || last == "..") return {};
  auto it = resolvedDirs_.find(dosPath.substr(0, cut + 1));
  if (it == resolvedDirs_.end()) return {};
  const std::string& hostDir = it->second.hostDir;
  // A name a listing gave leads to its own file (when that one is gone, the open fails and
  // the full lookup tells so). Where every name held is its file's own host name, a name
  // without small letters is the host name that the held one would give, if it is held.
  const HeldNames& held = *it->second.held;
  const bool asSpelt = held.ownNamesOnly && std::none_of(last.begin(), last.end(), [](char c) {
                         return c >= 'a' && c <= 'z';
                       });
  if (!asSpelt)
    if (const std::string* name = heldHostName(held, last)) return join(hostDir, *name);
  return join(hostDir, cp437ToUtf8(last));
}

// The lookups of the calls that may come from several threads: the caches read together,
// written one at a time.
std::string HostDos::lockedCandidate(std::string_view dosPath) {
  std::shared_lock hold(lookupLock_);
  return cachedCandidate(dosPath);
}

HostDos::Resolved HostDos::lockedResolve(std::string_view dosPath) {
  std::lock_guard hold(lookupLock_);
  return resolve(dosPath, true);
}

BinaryOpen HostDos::openBinary(std::string_view path) {
  startSignalWatchWhenDue();
  // The exact name in a directory looked up before is what the lookup would find first; only
  // when it is not there is the path looked up component by component.
  int fd = -1;
  if (std::string candidate = lockedCandidate(path); !candidate.empty()) {
    fd = open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT && errno != ENOTDIR)
      return {BinaryOpen::Status::Failed, -1, fatalErrorFromErrno(errno)};
  }
  if (fd < 0) {
    Resolved found = lockedResolve(path);
    if (found.error != 0) return {BinaryOpen::Status::Missing, -1, FatalError::FileNotFound};
    fd = open(found.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return {BinaryOpen::Status::Missing, -1, FatalError::FileNotFound};
    return {BinaryOpen::Status::Failed, -1, fatalErrorFromErrno(errno)};
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {BinaryOpen::Status::Failed, -1, FatalError::PathFileAccessError};
  }
  // O_NONBLOCK has no effect on a regular file, so it is left set. Read-ahead is asked for
  // where the file is large enough for it to matter.
  if (st.st_size >= 256 * 1024) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  BinaryShard& shard = shardOf(fd);
  std::lock_guard hold(shard.lock);
  // No hole in a file whose blocks hold its whole length. Only a small one is taken so once
  // and for all: if it shrinks, the reads past its new end are few.
  constexpr off_t denseLimit = 16 * 1024 * 1024;
  bool dense = st.st_size <= denseLimit && static_cast<off_t>(st.st_blocks) * 512 >= st.st_size;
  shard.open[fd] = {infoOf(st), dense ? static_cast<FileSize>(st.st_size) : FileSize{-1}};
  return {BinaryOpen::Status::Opened, fd, FatalError::DeviceIoError};
}

FileInfo HostDos::binaryInfo(int handle) {
  // Asked right after the open, before any read: what the open's own fstat saw.
  {
    BinaryShard& shard = shardOf(handle);
    std::lock_guard hold(shard.lock);
    if (auto it = shard.open.find(handle); it != shard.open.end() && it->second.info) {
      FileInfo info = *it->second.info;
      it->second.info.reset();
      return info;
    }
  }
  struct stat st {};
  if (fstat(handle, &st) != 0) return {};
  return infoOf(st);
}

IoError HostDos::readAt(int handle, FileSize offset, std::span<std::uint8_t> into) {
  startSignalWatchWhenDue();
  {
    BinaryShard& shard = shardOf(handle);
    std::lock_guard hold(shard.lock);
    if (auto it = shard.open.find(handle); it != shard.open.end()) it->second.info.reset();
  }
  std::size_t done = 0;
  while (done < into.size()) {
    ssize_t n = pread(handle, into.data() + done, into.size() - done,
                      static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fatalErrorFromErrno(errno);
    if (n == 0) break;  // the end of the file: the rest reads as 00h
    done += static_cast<std::size_t>(n);
  }
  std::fill(into.begin() + static_cast<std::ptrdiff_t>(done), into.end(), std::uint8_t{0});
  return std::nullopt;
}

void HostDos::closeBinary(int handle) {
  std::size_t erased = 0;
  {
    BinaryShard& shard = shardOf(handle);
    std::lock_guard hold(shard.lock);
    erased = shard.open.erase(handle);
  }
  if (erased > 0) close(handle);
}

PathInfo HostDos::statFile(std::string_view path) {
  startSignalWatchWhenDue();
  struct stat st {};
  int result = -1;
  if (std::string candidate = lockedCandidate(path); !candidate.empty()) {
    result = stat(candidate.c_str(), &st);
    if (result != 0 && errno != ENOENT && errno != ENOTDIR) return {BinaryOpen::Status::Failed, {}};
  }
  if (result != 0) {
    Resolved found = lockedResolve(path);
    if (found.error != 0) return {BinaryOpen::Status::Missing, {}};
    result = stat(found.hostPath.c_str(), &st);
  }
  if (result != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {BinaryOpen::Status::Missing, {}};
    return {BinaryOpen::Status::Failed, {}};
  }
  if (!S_ISREG(st.st_mode)) return {BinaryOpen::Status::Failed, {}};
  return {BinaryOpen::Status::Opened, infoOf(st)};
}

std::optional<FileIdentity> HostDos::directoryIdentity(std::string_view path) {
  Resolved found = lockedResolve(path);
  struct stat st {};
  if (found.error != 0 || stat(found.hostPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::nullopt;
  return infoOf(st).identity;
}

// A read of one byte that must not wait: it fails with EAGAIN when the page holding offset is
// not in the page cache (and starts it on its way from the disk). File systems that cannot
// read so refuse the flag.
std::optional<bool> HostDos::readWouldWait(int handle, FileSize offset) {
  std::uint8_t byte = 0;
  iovec into{&byte, 1};
  for (;;) {
    if (preadv2(handle, &into, 1, static_cast<off_t>(offset), RWF_NOWAIT) >= 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    return std::nullopt;
  }
}

// The holes of a sparse file, and all beyond its current end, as the file system tells them.
DataRun HostDos::nextData(int handle, FileSize offset) {
  {
    BinaryShard& shard = shardOf(handle);
    std::lock_guard hold(shard.lock);
    if (auto it = shard.open.find(handle); it != shard.open.end() && it->second.denseLength >= 0) {
      FileSize length = it->second.denseLength;
      return offset >= length ? DataRun{offset, offset} : DataRun{offset, length};
    }
  }
  off_t begin = lseek(handle, static_cast<off_t>(offset), SEEK_DATA);
  if (begin < 0) {
    if (errno == ENXIO) return {offset, offset};  // nothing but holes up to the end
    struct stat st {};  // a file system that cannot tell: everything up to the end is data
    if (fstat(handle, &st) != 0 || st.st_size <= offset) return {offset, offset};
    return {offset, static_cast<FileSize>(st.st_size)};
  }
  off_t end = lseek(handle, begin, SEEK_HOLE);
  if (end < begin) {
    struct stat st {};
    end = fstat(handle, &st) == 0 ? st.st_size : begin;
  }
  return {static_cast<FileSize>(begin), static_cast<FileSize>(end)};
}

// ---- text output ----

HostDos::TextTarget HostDos::textTarget(std::string_view path) {
  std::string dirPart, name;
  splitPattern(path, dirPart, name);
  name.erase(name.find_last_not_of(' ') + 1);
  name = std::string(dosComponent(name));
  if (name.empty() || name == "." || name == ".." || holdsNoName(name))
    return {{}, FatalError::BadFileName};
  name = cp437ToUtf8(name);
  Resolved dir = resolve(dirPart.empty() ? "." : std::string_view(dirPart), false);
  if (dir.error != 0 || !isDirectory(dir.hostPath)) return {{}, FatalError::PathNotFound};
  // An existing file of that name, in any case, is the one replaced; never one that the name
  // only reaches as its alias: that file's own name is another.
  std::string existing = findInDirectory(dir.hostPath, name, /*byAlias=*/false);
  return {join(dir.hostPath, existing.empty() ? name : existing), std::nullopt};
}

std::optional<FileIdentity> HostDos::replacedFile(std::string_view path) {
  TextTarget found = textTarget(path);
  struct stat st {};
  if (found.error || reachesSystemTree(found.path) || stat(found.path.c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return infoOf(st).identity;
}

TextCreate HostDos::createText(std::string_view path) {
  if (beforeTextCreate_) beforeTextCreate_();
  TextTarget found = textTarget(path);
  if (found.error) return {-1, found.error};
  std::string target = std::move(found.path);
  if (reachesSystemTree(target)) return {-1, FatalError::PathFileAccessError};
  auto file = std::make_unique<TextFile>();
  file->mode = 0666 & ~umask_;
  bool replacing = false;
  struct stat link {};
  if (lstat(target.c_str(), &link) == 0) {
    struct stat st {};
    bool followed = stat(target.c_str(), &st) == 0;
    if (followed && S_ISDIR(st.st_mode)) return {-1, FatalError::PathFileAccessError};
    if (followed && !S_ISREG(st.st_mode)) return {-1, FatalError::PathFileAccessError};
    if (followed) {
      // Read-only as DOS sees it: no write permission, or no write bit at all.
      if (access(target.c_str(), W_OK) != 0 || (st.st_mode & 0222) == 0)
        return {-1, FatalError::PermissionDenied};
      file->mode = st.st_mode & 07777;
      file->owner = {st.st_uid, st.st_gid};
      replacing = true;
      if (S_ISLNK(link.st_mode)) {
        char real[PATH_MAX];
        if (realpath(target.c_str(), real) != nullptr) target = real;
      }
    }
  }
  std::string targetDir = target.substr(0, target.find_last_of('/') + 1);
  std::string temporary = (targetDir.empty() ? std::string("./") : targetDir) + ".dupsnoop-XXXXXX";
  // A file left half-written by Ctrl-C is removed by the signal watcher, which must run first.
  if (!startSignalWatch()) return {-1, FatalError::OutOfMemory};
  int fd = pendingFiles::makeTemporary(temporary, O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EPERM) && replacing) {
    // A writable file in a directory that takes no new name (another user's, or one kept
    // immutable): the file is written over, as DOS replaces a file.
    if (int over = openToWriteOver(target, file->before); over >= 0) {
      file->inPlace = true;
      file->target = target;
      texts_[over] = std::move(file);
      return {over, std::nullopt};
    }
    errno = EACCES;
  }
  if (fd < 0) return {-1, fatalErrorFromErrno(errno, true)};
  file->temporary = temporary;
  file->target = target;
  texts_[fd] = std::move(file);
  return {fd, std::nullopt};
}

IoError HostDos::writeLine(int handle, std::string_view line) {
  auto it = texts_.find(handle);
  if (it == texts_.end()) return FatalError::DeviceIoError;
  std::string& pending = it->second->pending;
  pending.append(line).append("\r\n");
  if (pending.size() < writeBufferLimit || it->second->inPlace) return std::nullopt;
  IoError error = writeAll(handle, pending);
  pending.clear();
  return error;
}

IoError HostDos::closeText(int handle) {
  auto it = texts_.find(handle);
  if (it == texts_.end()) return FatalError::DeviceIoError;
  TextFile& file = *it->second;
  if (file.inPlace) {
    IoError error = writeOver(handle, file.pending, file.before);
    if (close(handle) != 0 && !error) error = fatalErrorFromErrno(errno);
    texts_.erase(it);
    return error;
  }
  IoError error = writeAll(handle, file.pending);
  // The owner first: a change of owner may clear the set-id bits that the mode then sets.
  if (!error && file.owner) {
    auto [uid, gid] = *file.owner;
    if (fchown(handle, uid, gid) != 0 && fchown(handle, static_cast<uid_t>(-1), gid) != 0) {
      // Not this user's to give: the file is the user's own, as any new file would be.
    }
  }
  if (!error && fchmod(handle, file.mode) != 0) error = fatalErrorFromErrno(errno);
  if (!error && fsync(handle) != 0) error = fatalErrorFromErrno(errno);
  if (close(handle) != 0 && !error) error = fatalErrorFromErrno(errno);
  if (!error && rename(file.temporary.c_str(), file.target.c_str()) != 0)
    error = fatalErrorFromErrno(errno);
  if (error) {
    unlink(file.temporary.c_str());
  } else {
    // The new name is durable once its directory is.
    std::string dir = file.target.substr(0, file.target.find_last_of('/') + 1);
    int dirFd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      fsync(dirFd);
      close(dirFd);
    }
  }
  pendingFiles::forget(file.temporary);
  texts_.erase(it);
  return error;
}

void HostDos::abandonText(int handle) {
  auto it = texts_.find(handle);
  if (it == texts_.end()) return;
  close(handle);  // written over in place: nothing is written before the close
  if (it->second->inPlace) {
    texts_.erase(it);
    return;
  }
  unlink(it->second->temporary.c_str());
  pendingFiles::forget(it->second->temporary);
  texts_.erase(it);
}

// ---- deleting ----

namespace {

// Whether the file system keeps the name at hostPath (not what a link leads to) whoever
// asks, root too: an immutable or append-only file (chattr +i, +a). Also true of a directory
// whose names stay so. False when the file system cannot tell.
bool keptByItsAttributes(const std::string& hostPath) {
  struct statx found {};
  if (statx(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &found) != 0) return false;
  constexpr std::uint64_t keeping = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  return (found.stx_attributes_mask & found.stx_attributes & keeping) != 0;
}

// What refuses the deletion of the name at hostPath itself (not what a link leads to), st
// filled by its lstat; Deletable when the name is a regular file that may be written and,
// with expected, still that file. Read-only as DOS sees it: no write bit at all, or no
// permission to write it.
DeleteCheck fileRefusal(const std::string& hostPath, const std::optional<FileIdentity>& expected,
                        struct stat& st) {
  if (lstat(hostPath.c_str(), &st) != 0)
    return errno == ENOTDIR ? DeleteCheck::PathMissing : DeleteCheck::Missing;
  if (!S_ISREG(st.st_mode)) return DeleteCheck::NotItsOwnFile;
  if (expected && !(infoOf(st).identity == *expected)) return DeleteCheck::OtherFile;
  if ((st.st_mode & 0222) == 0) return DeleteCheck::ReadOnly;
  if (keptByItsAttributes(hostPath)) return DeleteCheck::Unremovable;
  // On a file system mounted read-only no name goes, whatever the file's own permissions.
  if (access(hostPath.c_str(), W_OK) != 0)
    return errno == EROFS ? DeleteCheck::DirectoryRefuses : DeleteCheck::ReadOnly;
  return DeleteCheck::Deletable;
}

std::string directoryOfHostPath(const std::string& hostPath) {
  std::size_t cut = hostPath.find_last_of('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? std::string("/") : hostPath.substr(0, cut);
}

}  // namespace

DosCall HostDos::deleteFile(std::string_view path, std::optional<FileIdentity> expected) {
  Resolved found = lockedResolve(path);
  if (found.error != 0) return {true, found.error};
  struct stat st {};
  switch (fileRefusal(found.hostPath, expected, st)) {
    case DeleteCheck::Deletable: break;
    case DeleteCheck::Missing: return {true, dosError::fileNotFound};
    case DeleteCheck::PathMissing: return {true, dosError::pathNotFound};
    default: return {true, dosError::accessDenied};
  }
  if (unlink(found.hostPath.c_str()) != 0) {
    if (errno == ENOENT) return {true, dosError::fileNotFound};
    if (errno == ENOTDIR) return {true, dosError::pathNotFound};
    return {true, dosError::accessDenied};
  }
  // The directory's names have changed: nothing read of it before is taken again.
  std::string hostDir = directoryOfHostPath(found.hostPath);
  std::lock_guard hold(lookupLock_);
  directories_.erase(hostDir);
  listings_.erase(hostDir);
  return {false, 0};
}

DeleteCheck HostDos::deleteCheck(std::string_view path, std::optional<FileIdentity> expected) {
  Resolved found = lockedResolve(path);
  if (found.error != 0)
    return found.error == dosError::fileNotFound ? DeleteCheck::Missing : DeleteCheck::PathMissing;
  struct stat st {};
  if (DeleteCheck file = fileRefusal(found.hostPath, expected, st); file != DeleteCheck::Deletable)
    return file;
  // A name goes only where its directory may be written and searched, and, in a directory
  // with the sticky bit (/tmp), only by the owner of the file or of the directory.
  const std::string hostDir = directoryOfHostPath(found.hostPath);
  struct stat dir {};
  if (access(hostDir.c_str(), W_OK | X_OK) != 0 || stat(hostDir.c_str(), &dir) != 0 ||
      keptByItsAttributes(hostDir))
    return DeleteCheck::DirectoryRefuses;
  const uid_t user = geteuid();
  if ((dir.st_mode & S_ISVTX) != 0 && user != 0 && user != st.st_uid && user != dir.st_uid)
    return DeleteCheck::DirectoryRefuses;
  return DeleteCheck::Deletable;
}

// An exclusive lock of the whole file (flock), asked without waiting: every apply of this
// program asks it of both files of a deletion, so that no two of them delete the two copies
// of one file, each kept against the other. A lock that the file system does not take holds
// nothing, and the checks of the deletion decide alone, as they would without it.
FileHold HostDos::holdFile(std::string_view path, const FileIdentity& expected) {
  Resolved found = lockedResolve(path);
  if (found.error != 0) return {};
  int fd = open(found.hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !(infoOf(st).identity == expected)) {
    close(fd);
    return {};
  }
  int locked = 0;
  while ((locked = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (locked == 0) return {HoldStatus::Held, fd};
  const bool elsewhere = errno == EWOULDBLOCK;
  close(fd);
  return {elsewhere ? HoldStatus::HeldElsewhere : HoldStatus::NotHeld, -1};
}

void HostDos::releaseFile(int handle) {
  if (handle >= 0) close(handle);  // the lock goes with the descriptor
}

}  // namespace dupsnoop::platform::host
