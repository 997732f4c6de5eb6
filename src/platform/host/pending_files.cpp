#include "platform/host/pending_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

namespace dupsnoop::platform::host::pendingFiles {

namespace {

// Never destroyed, so that it is still there for an exit from any thread.
struct Registry {
  std::mutex lock;
  std::set<std::string> paths;
  bool closed = false;  // removeAll has run: the run is ending, no file is made any more
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

int makeTemporary(std::string& pattern, int flags) {
  std::lock_guard guard(registry().lock);
  // A signal's end ran beside the thread making the file: the file would outlive the run.
  if (registry().closed) {
    errno = EINTR;
    return -1;
  }
  int fd = mkostemp(pattern.data(), flags);
  if (fd >= 0) registry().paths.insert(pattern);
  return fd;
}

void forget(const std::string& path) {
  std::lock_guard guard(registry().lock);
  registry().paths.erase(path);
}

void removeAll() {
  std::lock_guard guard(registry().lock);
  for (const auto& path : registry().paths) unlink(path.c_str());
  registry().paths.clear();
  registry().closed = true;
}

bool whileNotEnding(const std::function<void()>& write) {
  std::lock_guard guard(registry().lock);
  if (registry().closed) return false;
  write();
  return true;
}

}  // namespace dupsnoop::platform::host::pendingFiles
