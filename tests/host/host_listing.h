#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/host_dos.h"

namespace dupsnoop::platform::host {

// One file as a directory search on the host returns it.
struct Listed {
  std::string name;
  std::uint64_t size;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// A whole directory search through the host's find first / find next, in the order it gives,
// with the size's high 32 bits from the buffer's reserved bytes.
inline std::vector<Listed> listing(HostDos& dos, const std::string& pattern) {
  std::uint8_t buffer[findBufferSize];
  std::memset(buffer, ' ', sizeof buffer);
  TransferArea previous = dos.getTransferArea();
  std::vector<Listed> found;
  dos.setTransferArea(buffer);
  bool carry = dos.findFirst(pattern, findAttributes);
  while (!carry) {
    std::uint64_t size = 0;
    for (int b = 3; b >= 0; --b) size = (size << 8) | buffer[findSizeHighOffset + b];
    for (int b = 3; b >= 0; --b) size = (size << 8) | buffer[findSizeOffset + b];
    found.push_back({reinterpret_cast<const char*>(buffer + findNameOffset), size});
    carry = dos.findNext();
  }
  dos.setTransferArea(previous);
  return found;
}

// Runs check as an ordinary user: in a child that gives up the superuser's rights when the
// tests run as root, so that permissions bind. True when check passed.
inline bool asOrdinaryUser(const std::function<bool()>& check) {
  if (geteuid() != 0) return check();
  pid_t pid = fork();
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace dupsnoop::platform::host
