#pragma once

#include <cstdint>
#include <cstring>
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

}  // namespace dupsnoop::platform::host
