#include "platform/host/pending_files.h"

#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <set>

namespace dupsnoop::platform::host::pendingFiles {

namespace {

// Never destroyed, so that it is still there for an exit from any thread.
struct Registry {
  std::mutex lock;
  std::set<std::string> paths;
};

Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

}  // namespace

int makeTemporary(std::string& pattern, int flags) {
  std::lock_guard guard(registry().lock);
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
}

}  // namespace dupsnoop::platform::host::pendingFiles
