#include "dosfs/path_checks.h"

#include <cstddef>

#include "platform/ascii.h"

namespace dupsnoop::dosfs {

namespace {

constexpr std::int16_t probeFound = -1;

}  // namespace

void normalizeDir(std::string& path) {
  if (path.empty()) return;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  path.push_back('\\');
}

// The services take counted strings, so the NUL that ends a DOS path is the service's business.
std::uint16_t probeFileDate(platform::DosServices& dos, std::string_view path) {
  platform::DosCall open = dos.openForReading(path);
  if (open.carry) return 0;
  std::uint16_t date = dos.getFileDate(open.ax);
  dos.closeHandle(open.ax);
  return date;
}

std::int16_t probePath(platform::DosServices& dos, std::string_view path) {
  if (probeFileDate(dos, path) != 0) return probeFound;
  platform::DosCall open = dos.openForReading(path);
  if (open.carry) return static_cast<std::int16_t>(open.ax);
  dos.closeHandle(open.ax);
  return 0;
}

bool fileExists(platform::DosServices& dos, std::string_view path) {
  return probePath(dos, path) == probeFound;
}

bool dirExists(platform::DosServices& dos, std::string_view path) {
  // An empty path is the root directory of the current drive.
  std::string probe = path.empty() ? std::string(1, '\\') : std::string(path);
  bool probesA = probe.back() == '\\';
  if (probesA) probe.push_back('A');
  std::int16_t result = probePath(dos, probe);
  // A file A, or no A in a directory that was found. "Access denied" for the A also means that
  // the open got inside the directory, to an A that it may not read as a file: a subdirectory
  // A, say. The directory is there all the same.
  return result == probeFound || result == platform::dosError::fileNotFound ||
         (probesA && result == platform::dosError::accessDenied);
}

bool isValidReportName(std::string_view name) {
  if (name.empty() || name.size() > 12) return false;
  std::size_t dots = 0;
  std::size_t dotPosition = 0;  // 1-based, of the last dot seen
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = platform::upperAscii(name[i]);
    if (validNameChars.find(c) == std::string_view::npos) return false;
    if (c == '.') {
      ++dots;
      dotPosition = i + 1;
    }
  }
  if (dots >= 2) return false;
  if (dots == 0) return name.size() <= 8;
  if (dotPosition == 1) return false;
  std::size_t base = dotPosition - 1;
  std::size_t extension = name.size() - dotPosition;
  return base <= 8 && extension <= 3;
}

}  // namespace dupsnoop::dosfs
