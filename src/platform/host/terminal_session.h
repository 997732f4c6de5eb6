#pragma once

#include <functional>

namespace dupsnoop::platform::host {

// The signals that end a run from outside: Ctrl-C, Ctrl-\, SIGTERM, SIGHUP.
// Blocks them in the calling thread and every thread it starts later; call it first in main.
void blockEndSignals();
// A thread of its own takes any of them, calls cleanUp (restore the terminal, remove
// temporary files), then ends the process by that signal as if it had not been caught.
void watchEndSignals(std::function<void()> cleanUp);
// Ends the process by signal at once, through the watcher, from the program's own thread.
[[noreturn]] void endBySignal(int signal);

// The terminal's modes on a file descriptor, saved once and put back at the end.
class KeyMode {
 public:
  // Saves the modes and switches to keys one by one without echo (signals stay on, so
  // Ctrl-C still ends the run; Ctrl-Z does nothing). False when fd is not a terminal.
  bool enter(int fd);
  // Puts the saved modes back; does nothing when enter did not succeed.
  void restore();

 private:
  int fd_ = -1;
  bool saved_ = false;
  unsigned char modes_[128] = {};  // the saved termios
};

}  // namespace dupsnoop::platform::host
