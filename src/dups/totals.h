#pragma once

#include "platform/types.h"

namespace dupsnoop::dups {

// Bytes held in duplicate files, and the disk space they waste in whole 2048-byte clusters.
struct Totals {
  FileSize duplicateBytes = 0;
  FileSize wastedBytes = 0;
};

}  // namespace dupsnoop::dups
