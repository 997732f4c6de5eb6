#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/types.h"

namespace dupsnoop::platform {

// How far the duplicate passes are with the reading of file contents: shown beside the 80x25
// screen (a window title, a row below the screen, standard error), never on it, and never in
// the transcript or the report.
struct PassProgress {
  char pass = 'C';             // 'A', 'B' or 'C'
  std::int64_t filesDone = 0;  // of the files whose contents the pass has to read
  std::int64_t filesToRead = 0;
  std::int64_t bytesDone = 0;  // of the bytes of those files
  std::int64_t bytesToRead = 0;
};

// What the program asks of the machine besides files and the screen.
class Machine {
 public:
  virtual ~Machine() = default;

  // The low byte of the BIOS equipment word: bits 4 and 5 both set for a monochrome display.
  virtual std::uint8_t equipmentByte() = 0;
  // The raw command tail: the arguments joined with single spaces, cut at the first CR or NUL.
  virtual std::string commandTail() = 0;
  // Free bytes of the storage pool for texts and buffers.
  virtual std::uint32_t freeStorage() = 0;
  // A clock that only goes forward, in milliseconds from an arbitrary start; used to tell how
  // old a remembered fact about a file is. A machine without a clock keeps it at 0.
  virtual std::int64_t monotonicMilliseconds() { return 0; }
  // The processors that the program may keep busy at once, reading files side by side.
  virtual int processors() { return 1; }
  // Starts a thread that works beside the one starting it (as std::thread does, and throwing
  // as it does). A machine that can place threads starts it on another processor: left to
  // itself, a system may first put it beside its busy starter, where it waits for
  // milliseconds while a processor stands idle.
  virtual std::thread startThread(std::function<void()> body) {
    return std::thread(std::move(body));
  }
  // How far the passes are; called often, so a machine shows it no oftener than it can be
  // read. A machine without anywhere to show it ignores it.
  virtual void showProgress(const PassProgress& /*progress*/) {}
  // The passes are over: whatever showProgress put up is taken down again.
  virtual void clearProgress() {}
  // Ends the program; the screen keeps what it shows.
  [[noreturn]] void terminate(int exitCode) {
    endProgram(exitCode);
    std::abort();
  }
  // Ends the program after a failure it does not handle. The message is already on the
  // screen; this reports it on standard error and exits with a non-zero code.
  [[noreturn]] void abortRun(FatalError error, std::string_view path) {
    endAfterFailure(error, path);
    std::abort();
  }

 protected:
  // Neither returns.
  virtual void endProgram(int exitCode) = 0;
  virtual void endAfterFailure(FatalError error, std::string_view path) = 0;
};

}  // namespace dupsnoop::platform
