#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace dupsnoop::e2e {

// What a piped run of the program left behind. exitCode is 128 + the signal when it was killed.
struct Outcome {
  std::string out;
  std::string err;
  int exitCode;
};

// Runs the built program with args, stdout and stderr to pipes and input written to its stdin
// (which is then closed), in cwd (empty: the current directory). The environment is this
// process's with TERM=dumb and NO_COLOR removed, then the `env` entries ("NAME=value") on top.
// A run that takes more than 60 s is killed.
Outcome runPiped(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "", const std::vector<std::string>& env = {});

// runPiped with the program's address space limited to addressSpaceBytes (through prlimit),
// for runs that meet the end of memory.
Outcome runPipedWithin(std::size_t addressSpaceBytes, const std::vector<std::string>& args,
                       const std::string& input = "", const std::string& cwd = "");

// runPiped under the limits given as prlimit options ("--nofile=16", ...).
Outcome runPipedLimited(const std::vector<std::string>& limits,
                        const std::vector<std::string>& args, const std::string& input = "",
                        const std::string& cwd = "");

// runPiped with `signal` already waiting for the program as it starts: blocked, and sent
// before the program is executed (a blocked signal stays pending across the exec).
Outcome runPipedWithSignalWaiting(int signal, const std::vector<std::string>& args,
                                  const std::string& input = "", const std::string& cwd = "");
// runPipedWithSignalWaiting with the program started with the signal ignored too, as nohup
// starts it with SIGHUP.
Outcome runPipedWithSignalIgnored(int signal, const std::vector<std::string>& args,
                                  const std::string& input = "", const std::string& cwd = "");

// runPiped with nobody reading the program's standard output until the program has filled
// the pipe (so that its next write waits), then `signal` sent to it; the pipe is read only
// once the program has ended. A program that has not ended 60 s after the signal is killed.
Outcome runPipedUnreadThenSignalled(int signal, const std::vector<std::string>& args,
                                    const std::string& cwd = "");

// A fresh temporary directory, removed with everything below it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file (making its parent directories) and returns its full path.
  std::string write(const std::string& relative, const std::string& contents);
  // Makes a directory (and its parents) and returns its full path.
  std::string mkdir(const std::string& relative);

 private:
  std::string path_;
};

// Sets or clears the file system's attribute flags of path, a file or a directory
// (FS_IOC_SETFLAGS, as chattr does: FS_IMMUTABLE_FL, FS_APPEND_FL); false where they cannot be
// set: not root, or a file system without them.
bool setAttributeFlags(const std::string& path, int flags, bool on);

// The end of a run in a real 80 x 25 terminal: the 25 rows the program drew (UTF-8, trailing
// spaces removed) and where it left the terminal's cursor, counted in the same rows and
// columns (1-based): a clean end leaves it at row 26, column 1, the terminal having scrolled
// once to make room. exitCode is -1 when the program did not end within 60 s.
struct TerminalOutcome {
  std::vector<std::string> rows;
  int exitCode;
  int cursorRow = 0;
  int cursorColumn = 0;
  // The terminal's modes after the end: false when the program left it in raw mode.
  bool echoRestored = false;
};

// Runs the program in tmux on a terminal of 80 x 25 (TERM as tmux sets it, NO_COLOR unset,
// then the `env` entries), typing each of lines followed by Enter once the program waits for
// input (its terminal in key mode and, where /proc tells, the program blocked reading its
// standard input, the screen settled), and returns when the program has ended. Each call uses
// a tmux server of its own, so calls may run in parallel.
TerminalOutcome runInTerminal(const std::vector<std::string>& args,
                              const std::vector<std::string>& lines = {},
                              const std::string& cwd = "",
                              const std::vector<std::string>& env = {});

// Whether tmux can be run here; terminal tests skip themselves when it cannot.
bool terminalAvailable();

// What to do, instead of typing lines, once the program waits for its first key: send keys
// (tmux key names such as "C-c", one after the other), then the signal when it is not 0, then,
// once the program waits for a key again, keysAfter (sent again while it goes on waiting: keys
// typed while it set its terminal's modes may have been dropped). The program starts with the
// signals of ignored ignored, as under nohup.
struct TerminalControl {
  std::vector<std::string> keys;
  int signal = 0;
  std::vector<std::string> keysAfter = {};
  std::vector<int> ignored = {};
};
TerminalOutcome runInTerminalControlled(const std::vector<std::string>& args,
                                        const TerminalControl& control,
                                        const std::string& cwd = "");

// Runs the program in tmux as runInTerminal does, without typing anything, in short slices:
// between two slices the program is stopped and watch is shown the 25 rows the terminal shows
// (trailing spaces removed), until it returns true or the program ends. A look taken while the
// program was stopped in the middle of drawing a frame is not shown.
using ScreenWatch = std::function<bool(const std::vector<std::string>& rows)>;
TerminalOutcome runInTerminalWatched(const std::vector<std::string>& args, const ScreenWatch& watch,
                                     const std::string& cwd = "");

}  // namespace dupsnoop::e2e
