// DOS paths on the host's file system. The input's first line is a DOS path inside a fresh
// directory, each further line the host name of a file in it (a directory when it ends in
// "/"). Every DOS name of the directory leads to its own host entry, in any case; the
// directory's listing shows its files under exactly those names; and any path leads to an
// entry inside the directory, or to nothing with "file" or "path not found".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/host/dos_names.h"
#include "platform/host/host_dos.h"

namespace {

using namespace dupsnoop::platform;
using namespace dupsnoop::platform::host;
namespace fs = std::filesystem;

// The process's own temporary directory, removed when it ends. Kept in a plain array, which
// is still there when the function registered with atexit runs.
char scratchPath[4096];

const char* scratch() {
  if (scratchPath[0] == '\0') {
    std::string pattern = (fs::temp_directory_path() / "dupsnoop-fuzz-XXXXXX").string();
    FUZZ_CHECK(pattern.size() < sizeof scratchPath && mkdtemp(pattern.data()) != nullptr);
    std::memcpy(scratchPath, pattern.c_str(), pattern.size() + 1);
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(scratchPath, ignored);
    });
  }
  return scratchPath;
}

struct HostEntry {
  std::string name;
  bool directory = false;
};

std::vector<HostEntry> entriesOf(const std::vector<std::string>& lines) {
  std::vector<HostEntry> entries;
  std::set<std::string> seen;
  for (std::size_t i = 1; i < lines.size() && entries.size() < 8; ++i) {
    HostEntry entry{lines[i], false};
    if (!entry.name.empty() && entry.name.back() == '/') {
      entry.name.pop_back();
      entry.directory = true;
    }
    std::vector<std::string> valid = dupsnoop::fuzz::hostNames(entry.name, 1);
    if (valid.size() == 1 && valid[0] == entry.name && seen.insert(entry.name).second)
      entries.push_back(entry);
  }
  return entries;
}

// Makes the entries that the file system takes; each file holds its own name.
std::vector<HostEntry> make(const std::string& dir, const std::vector<HostEntry>& wanted) {
  std::vector<HostEntry> made;
  for (const HostEntry& entry : wanted) {
    std::string path = dir + "/" + entry.name;
    if (entry.directory) {
      if (mkdir(path.c_str(), 0755) == 0) made.push_back(entry);
      continue;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    bool written =
        write(fd, entry.name.data(), entry.name.size()) == static_cast<ssize_t>(entry.name.size());
    close(fd);
    if (written) made.push_back(entry);
  }
  return made;
}

std::string lowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

std::string contentsOf(HostDos& dos, const std::string& dosPath) {
  BinaryOpen open = dos.openBinary(dosPath);
  FUZZ_CHECK(open.status == BinaryOpen::Status::Opened);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(dos.binaryInfo(open.handle).length));
  FUZZ_CHECK(!dos.readAt(open.handle, 0, bytes));
  dos.closeBinary(open.handle);
  return std::string(bytes.begin(), bytes.end());
}

// The names and sizes the directory search shows.
std::map<std::string, std::uint32_t> listing(HostDos& dos, const std::string& dir) {
  std::map<std::string, std::uint32_t> found;
  std::uint8_t area[128] = {};
  dos.setTransferArea(area);
  for (bool done = dos.findFirst(dir + "\\*.*", findAttributes); !done; done = dos.findNext()) {
    const char* name = reinterpret_cast<const char*>(area + findNameOffset);
    std::uint32_t size = 0;
    std::memcpy(&size, area + findSizeOffset, sizeof size);
    FUZZ_CHECK(found.emplace(std::string(name, strnlen(name, 13)), size).second);
  }
  return found;
}

// A path that stays inside the directory: relative, and never above it.
bool staysInside(std::string_view path) {
  if (path.empty() || path[0] == '\\' || path[0] == '/' || (path.size() >= 2 && path[1] == ':'))
    return false;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    std::string_view part = path.substr(start, i - start);
    if (part == "..") --depth;
    if (!part.empty() && part != "." && part != "..") ++depth;
    if (depth < 0) return false;
    start = i + 1;
  }
  return true;
}

void checkAnyPath(HostDos& dos, const std::string& dir, const std::string& path) {
  std::string dosPath = dir + "\\" + path;
  for (bool trim : {false, true}) {
    HostDos::Resolved found = dos.resolve(dosPath, trim);
    FUZZ_CHECK(found.error == 0 || found.error == dosError::fileNotFound ||
               found.error == dosError::pathNotFound);
    if (found.error != 0) continue;
    FUZZ_CHECK(found.hostPath.compare(0, dir.size(), dir) == 0);
    struct stat st {};
    FUZZ_CHECK(lstat(found.hostPath.c_str(), &st) == 0);
  }
  DosCall probe = dos.openForReading(dosPath);
  HostDos::Resolved trimmed = dos.resolve(dosPath, true);
  if (trimmed.error != 0) FUZZ_CHECK(probe.carry && probe.ax == trimmed.error);
  if (!probe.carry) dos.closeHandle(probe.ax);
  BinaryOpen open = dos.openBinary(dosPath);
  if (open.status == BinaryOpen::Status::Opened) dos.closeBinary(open.handle);
  PathInfo stat = dos.statFile(dosPath);
  FUZZ_CHECK(stat.status == open.status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int runs = 0;
  std::vector<std::string> lines =
      dupsnoop::fuzz::lines(std::string_view(reinterpret_cast<const char*>(data), size));
  if (lines.empty()) return 0;
  std::string dir = std::string(scratch()) + "/" + std::to_string(++runs);
  FUZZ_CHECK(mkdir(dir.c_str(), 0755) == 0);
  std::vector<HostEntry> entries = make(dir, entriesOf(lines));

  std::vector<std::string> hostNames;
  for (const HostEntry& entry : entries) hostNames.push_back(entry.name);
  std::vector<std::string> dosNames = assignDosNames(hostNames);

  {
    HostDos dos;
    std::map<std::string, std::uint32_t> expectedListing;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const HostEntry& entry = entries[i];
      std::string hostPath = dir + "/" + entry.name;
      for (const std::string& spelling : {dosNames[i], lowerCase(dosNames[i])})
        FUZZ_CHECK(dos.resolve(dir + "\\" + spelling, true).hostPath == hostPath);
      if (entry.directory) continue;
      FUZZ_CHECK(contentsOf(dos, dir + "\\" + dosNames[i]) == entry.name);
      expectedListing[dosNames[i]] = static_cast<std::uint32_t>(entry.name.size());
    }
    FUZZ_CHECK(listing(dos, dir) == expectedListing);
    if (staysInside(lines[0])) checkAnyPath(dos, dir, lines[0]);
  }

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
