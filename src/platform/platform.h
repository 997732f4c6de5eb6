#pragma once

#include <string>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/line_input.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "platform/types.h"

namespace dupsnoop::platform {

// Everything the program reaches the machine through. Only main builds the host's.
struct Platform {
  Screen& screen;
  LineInput& keyboard;
  DosServices& dos;
  Machine& machine;
};

// Prints prompt at the cursor and reads the answer.
std::string promptLine(Platform& platform, std::string_view prompt);

// The one way out for a failure the program does not handle: shows the failure's name and
// the path on the screen, then has the machine report it and end the run with a non-zero code.
[[noreturn]] void fatalError(Platform& platform, FatalError error, std::string_view path);

}  // namespace dupsnoop::platform
