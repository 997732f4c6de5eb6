#pragma once

#include "platform/types.h"

namespace dupsnoop::platform::host {

// The failure of a host call, named as the program names it. ENOENT is "File not found"
// unless missingIsPath says a directory of the path is what is missing.
FatalError fatalErrorFromErrno(int error, bool missingIsPath = false);

}  // namespace dupsnoop::platform::host
