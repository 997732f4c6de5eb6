#pragma once

#include "platform/platform.h"

namespace dupsnoop::run {

// The whole run, from the banner to the end; it always ends the program through the platform.
[[noreturn]] void runProgram(platform::Platform& platform);

}  // namespace dupsnoop::run
