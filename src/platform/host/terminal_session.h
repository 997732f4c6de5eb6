#pragma once

#include <chrono>
#include <functional>

namespace dupsnoop::platform::host {

// The signals a run takes from outside: those that end it (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP),
// Ctrl-Z (SIGTSTP) and the SIGCONT after it, and SIGWINCH. Blocks them in the calling thread
// and every thread it starts later; call it first in main. Only the watcher takes them then,
// in a thread of its own, so what they do is ordinary code, never a signal handler's. Those of
// them that the process was started with ignored are left so (see signalWatched). SIGPIPE is
// blocked too: a write to a pipe nobody reads fails with EPIPE, and the run ends by SIGPIPE only
// once its files are cleaned up.
void blockEndSignals();
// Whether the watcher takes this signal: false for one that the process was started with
// ignored (nohup's SIGHUP, the SIGINT of a shell's background job), which stays ignored.
bool signalWatched(int signal);
// Whether the signal's disposition is, now, to be ignored.
bool ignoredNow(int signal);

// What the watcher does for each.
struct SignalActions {
  // Restore the terminal, remove temporary files; the process then ends by that signal as if
  // it had not been caught.
  std::function<void()> end;
  // Before the process stops: the terminal as it was before the run.
  std::function<void()> stop;
  // After it is continued, or at once when the system would not stop it (no job control):
  // the keyboard back in its mode, the whole screen drawn again.
  std::function<void()> resume;
  // The terminal's size changed.
  std::function<void()> resize;
};
// The watcher's thread is started only once the run has something to lose to a signal taken
// late, or has lasted watcherDelay: a short run with its transcript going to a file or a pipe
// ends before it would have started. Until then the signals wait, blocked, and are taken then,
// or at the end by takeWaitingSignals, in the order and with the actions the watcher would
// have taken them.
inline constexpr std::chrono::milliseconds watcherDelay{10};
// Keeps the actions and starts the clock of watcherDelay; no thread yet.
void prepareSignalWatch(SignalActions actions);
// Starts the watcher's thread now unless it runs (or none was prepared); false when it cannot
// be started. For a run about to wait for a key, or to leave a file behind it if ended.
bool startSignalWatch();
// Starts it when watcherDelay has passed since it was prepared; cheap enough for every open,
// read and printed line, and only a load once the watcher runs. Any thread may call it.
void startSignalWatchWhenDue();
// At the end of a run: the signals that came during it and are not taken yet, taken as the
// watcher would have (one that ends the run ends it here, by that signal). Without a watcher
// they are taken here; with one, this waits until the watcher has taken them all, the one it
// may be holding too.
void takeWaitingSignals();
// After the run's own end has put the terminal back: when an end signal is being taken
// meanwhile (it ended a write to a terminal that read nothing), waits for it to end the
// process, so that the run ends by that signal and not as it would have ended.
void awaitEndBySignal();
// prepareSignalWatch and startSignalWatch at once; false when the thread cannot be started.
bool watchSignals(SignalActions actions);
// The watcher with only an end action: stops and size changes are left as they are.
void watchEndSignals(std::function<void()> cleanUp);
// Ends the process by signal at once, through the watcher, from the program's own thread (or
// on that thread, with the watcher's end action, for a signal it does not take).
[[noreturn]] void endBySignal(int signal);
// Ends the process by signal as if it had not been caught, whatever its disposition was;
// nothing is cleaned up first.
[[noreturn]] void dieBySignal(int signal);
// Stops the process as Ctrl-Z stops it, from a thread that has SIGTSTP blocked (as every thread
// has while a watcher takes it), and returns once it is continued. Where no shell's job
// control could continue it (a window or an ssh session started straight on the program) the
// system refuses the stop and this returns at once. Whether the process was stopped, told
// only while SIGCONT is blocked too.
bool stopByTerminal();

// Whether fd is a terminal that another process group has in its foreground: the program is a
// job in the background (put there by `bg`, or continued by the SIGCONT that the shell's
// `kill %1` sends after its signal to a stopped job).
bool inBackground(int fd);
// Whether a job in the background would be stopped by this signal (SIGTTIN or SIGTTOU): it is
// not ignored, and the shell that started the job (the parent, or the parent of a wrapper in
// the job, in the same session and another process group) is there to continue it. Where it
// is not, the system refuses such stops.
bool backgroundStopPossible(int signal);
// Stops the job by signal as the system stops a job in the background at its terminal: every
// process of the process group (a wrapper script that waits for the program too, so that the
// shell sees the job stopped). This thread stops within the call, as a rule: when another
// thread of the program takes the signal, only a moment after.
void stopJob(int signal);
// While fd is a terminal that another process group has in its foreground and the system
// would stop the job by stopSignal (SIGTTIN before a read, SIGTTOU before a change of modes),
// the job stops itself by it, and once continued calls `continued` (which takes what came
// with the SIGCONT) before it looks again. A stop made here comes back to this code; one
// made by the system inside the read or the change would start it again and stop anew, before
// anything else could run.
void stopWhileInBackground(int fd, int stopSignal, const std::function<void()>& continued);
// Before the program's own thread reads its terminal. A job in the background that reads there
// is stopped by the system, and the read, once the job is continued, starts again and stops it
// anew before anything else runs: a signal sent with that SIGCONT (`kill %1`) would wait for
// `fg`. So a job in the background stops itself here, as the system would (SIGTTIN), and, once
// continued, has the watcher take what came with the SIGCONT first. Returns in the foreground,
// or at once where the system would not stop the job (the read then fails as it decides).
void waitUntilForeground(int fd);

// Before the program first sets the modes of its terminal on fd, with no watcher taking the
// end signals yet. A job in the background (started with `&`) stops itself here, as the
// change of modes would stop it (SIGTTOU), and a signal that ends the run sent meanwhile (the
// shell's `kill %1`, which continues the job after it) ends it at once: nothing of the
// terminal has been changed yet. Else the change, started again after each SIGCONT, stops the
// job anew with that signal blocked, and the run ends only at `fg`.
void waitForTerminalAtStart(int fd);

// Whether the terminal on fd has been hung up (its window closed, its connection gone): what
// a read that found nothing to read means then. Not for pipes, which show their end so too.
bool terminalHungUp(int fd);
// A read from the run's terminal found it hung up: the run ends as the terminal's SIGHUP ends
// it, whichever comes first; with SIGHUP ignored from the start, the caller goes on.
void endForHangup();

// The terminal's modes on a file descriptor, saved once and put back at the end.
class KeyMode {
 public:
  // Saves the modes and switches to keys one by one without echo (signals stay on, so
  // Ctrl-C still ends the run and Ctrl-Z stops it). False when fd is not a terminal.
  bool enter(int fd);
  // Puts the saved modes back; does nothing when enter did not succeed.
  void restore();
  // After a stop: the modes the shell left are saved anew and keys switched on again (unless
  // keys are on already).
  void reenter();

 private:
  int fd_ = -1;
  bool saved_ = false;
  unsigned char modes_[128] = {};  // the saved termios
};

}  // namespace dupsnoop::platform::host
