#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/machine.h"

namespace dupsnoop::platform::host {

// The command tail of a host run: the arguments, each from UTF-8 to code page 437, joined by
// single spaces, every "/" a "\", cut at the first CR.
std::string commandTailOf(const std::vector<std::string>& arguments);

// The processors this process may run on, at least 1 (a container or taskset may allow fewer
// than the machine has).
int allowedProcessors();

// A thread that works beside the calling one, started on another processor that this process
// may run on (the next one in turn), and free from its first step on to move as the system
// decides. Left to itself the system puts a new thread beside its starter, and while the
// starter keeps busy it waits there for milliseconds with other processors idle. On one
// processor, or where the placing fails, as std::thread; throws as std::thread does.
std::thread startPlacedThread(std::function<void()> body);

// Gives every thread started from now on a stack of its own size rather than the default (the
// soft stack limit, 8 MiB on most systems): the program's other threads need little, and under
// a limit of address space (ulimit -v) eight readers' default stacks would leave the passes
// too little. Called before the first thread starts.
void useSmallThreadStacks();

// The text on standard error after a fatal error: "dupsnoop: <message>: <path>", the path in
// UTF-8 with its control characters as visible glyphs.
std::string failureLine(FatalError error, std::string_view path);

// The machine of a host run. Both ends first have finishOutput show the last screen and put
// the terminal back, and remove any temporary file still pending.
class HostMachine : public Machine {
 public:
  // Free storage reported by a host: a fixed amount that always gives the largest blocks.
  static constexpr std::uint32_t hostFreeStorage = 65535u * 4u;

  HostMachine(std::uint8_t equipment, std::string tail, std::function<void()> finishOutput);

  // Where the run's output failed to be written, if it did: a normal end then becomes the
  // end after that failure (its message on standard error, exit code 1).
  // A pipe whose reader has gone (readerGone) ends the run quietly by SIGPIPE instead, once the
  // output is finished and pending files are removed.
  void setOutputCheck(std::function<std::optional<FatalError>()> check,
                      std::function<bool()> readerGone = {}) {
    outputCheck_ = std::move(check);
    readerGone_ = std::move(readerGone);
  }
  // Ends the run at once when its output failed or its reader has gone; else returns.
  void checkOutput();
  // Where progress is shown: show is given each progress (as often as the passes call it) and
  // clear is called when they are over.
  void setProgressDisplay(std::function<void(const PassProgress&)> show,
                          std::function<void()> clear) {
    showProgress_ = std::move(show);
    clearProgress_ = std::move(clear);
  }

  std::uint8_t equipmentByte() override { return equipment_; }
  std::string commandTail() override { return tail_; }
  std::uint32_t freeStorage() override { return hostFreeStorage; }
  int processors() override { return allowedProcessors(); }
  std::thread startThread(std::function<void()> body) override {
    return startPlacedThread(std::move(body));
  }
  std::int64_t monotonicMilliseconds() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void showProgress(const PassProgress& progress) override;
  void clearProgress() override {
    if (clearProgress_) clearProgress_();
  }

 protected:
  void endProgram(int exitCode) override;
  void endAfterFailure(FatalError error, std::string_view path) override;

 private:
  std::uint8_t equipment_;
  std::string tail_;
  std::function<void()> finishOutput_;
  [[noreturn]] void endForGoneReader();

  std::function<std::optional<FatalError>()> outputCheck_;
  std::function<bool()> readerGone_;
  std::function<void(const PassProgress&)> showProgress_;
  std::function<void()> clearProgress_;
};

}  // namespace dupsnoop::platform::host
