#include "platform/host/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace dupsnoop::platform::host {

namespace {

// A signal of the program's own that the end of a run sends the running watcher: it comes to
// the watcher after every signal that waited when it was sent (the kernel hands out the
// standard signals before the realtime ones), so once the watcher has taken it, nothing that
// came during the run is left in its hands.
int endMarker() { return SIGRTMAX; }
// The signal with which the thread that carries out a stop, a continuation or a size change
// tells the watcher it is done (see takeBeside).
int doneMarker() { return SIGRTMAX - 1; }
bool isMarker(int signal) { return signal == endMarker() || signal == doneMarker(); }

// The end signals and Ctrl-Z that the process was started with ignored (by nohup, by a shell
// for a job it runs in the background, by `trap '' HUP`): they stay ignored, and so unblocked,
// since a blocked signal is kept for sigwait even while it is ignored. Found once, by
// blockEndSignals.
sigset_t& ignoredFromStart() {
  static sigset_t set = [] {
    sigset_t none;
    sigemptyset(&none);
    return none;
  }();
  return set;
}

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH})
    if (sigismember(&ignoredFromStart(), s) != 1) sigaddset(&set, s);
  sigaddset(&set, endMarker());
  sigaddset(&set, doneMarker());
  return set;
}

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
    if (sigismember(&ignoredFromStart(), s) != 1) sigaddset(&set, s);
  return set;
}

// Set once an end signal is being taken: the run ends by it, whichever thread was ending it
// otherwise.
std::atomic<bool> endingBySignal = false;

}  // namespace

bool signalWatched(int signal) {
  sigset_t set = watchedSignals();
  return sigismember(&set, signal) == 1;
}

void dieBySignal(int signal) {
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(signal, &standard, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);
}

bool ignoredNow(int signal) {
  struct sigaction now {};
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void blockEndSignals() {
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP})
    if (ignoredNow(s)) sigaddset(&ignoredFromStart(), s);
  sigset_t set = watchedSignals();
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// By SIGTSTP's own action: every thread at once, until a SIGCONT continues them (which then
// waits to be taken when blocked). The system refuses that stop in a process group that no
// shell's job control watches (orphaned): a SIGSTOP would leave the program stopped with
// nothing to continue it.
bool stopByTerminal() {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, SIGTSTP);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &standard, nullptr);
  // A Ctrl-Z pressed again meanwhile asks for the same stop: let through, it would stop the
  // process once more after the SIGCONT (which drops only the stops still waiting).
  const timespec now{};
  while (sigtimedwait(&one, nullptr, &now) == SIGTSTP) {
  }
  // Delivered to this thread, the only one that lets it through, before the call returns.
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &one, nullptr);
  sigset_t waiting;
  sigemptyset(&waiting);
  sigpending(&waiting);
  return sigismember(&waiting, SIGCONT) == 1;
}

namespace {

// What the watcher does with one signal; the same whether the watcher's thread takes it or the
// program's own thread finds it waiting at the end.
void take(const SignalActions& actions, int signal) {
  switch (signal) {
    case SIGTSTP:
      if (actions.stop) actions.stop();
      // Stopped as the terminal asked, or, where nothing could continue it (a terminal with no
      // shell's job control: started straight in a new window or by ssh), left running as
      // the system decides for a stop from the terminal.
      if (!stopByTerminal() && actions.resume) actions.resume();
      break;
    case SIGCONT:
      if (actions.resume) actions.resume();
      break;
    case SIGWINCH:
      if (actions.resize) actions.resize();
      break;
    default:
      endingBySignal.store(true);
      if (actions.end) actions.end();
      dieBySignal(signal);
  }
}

// Carries out the stops, continuations and size changes that the watcher takes, one at a time
// and in the order taken, on a thread of its own: they write to the terminal, and a terminal
// that reads nothing (a frozen window, a pty whose other side nobody reads) holds such a write
// up for good. Meanwhile the watcher takes the end signals, which end the run all the same.
class Beside {
 public:
  // Whether the thread runs (started at the first call); false when it cannot be started.
  bool start() {
    if (started_) return true;
    try {
      std::thread([this] { loop(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
    return true;
  }
  // From the watcher: the signal taken there, with the watcher's thread to tell when done.
  void hand(const SignalActions* actions, int signal, pthread_t watcher) {
    std::lock_guard hold(lock_);
    actions_ = actions;
    signal_ = signal;
    watcher_ = watcher;
    wake_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      const SignalActions* actions = nullptr;
      int signal = 0;
      pthread_t watcher{};
      {
        std::unique_lock hold(lock_);
        wake_.wait(hold, [this] { return signal_ != 0; });
        actions = actions_;
        signal = std::exchange(signal_, 0);
        watcher = watcher_;
      }
      take(*actions, signal);
      pthread_kill(watcher, doneMarker());
    }
  }

  bool started_ = false;  // only the watcher's thread asks
  std::mutex lock_;
  std::condition_variable wake_;
  const SignalActions* actions_ = nullptr;
  int signal_ = 0;
  pthread_t watcher_{};
};

// The watcher's way with a stop, a continuation or a size change: carried out beside it while
// it waits for that to be done, taking an end signal that comes meanwhile. Where no thread can
// be started for it, the watcher carries it out itself.
void takeBeside(Beside& beside, const SignalActions& actions, int signal) {
  if (!beside.start()) {
    take(actions, signal);
    return;
  }
  beside.hand(&actions, signal, pthread_self());
  sigset_t set = endSignals();
  sigaddset(&set, doneMarker());
  for (;;) {
    int taken = 0;
    if (sigwait(&set, &taken) != 0) continue;
    if (taken == doneMarker()) return;
    take(actions, taken);  // an end signal: the run ends here
  }
}

// The one watcher of the process: its actions, and whether its thread runs. Never destroyed,
// so that it is still there for an exit from any thread.
struct Watch {
  std::mutex lock;
  SignalActions actions;
  std::atomic<bool> started = false;
  std::atomic<std::int64_t> dueAt = 0;  // steady clock, nanoseconds; 0: no watcher prepared
  // End markers sent and taken, under lock.
  std::uint64_t markersSent = 0;
  std::uint64_t markersTaken = 0;
  std::condition_variable markerTaken;
};

Watch& theWatch() {
  static Watch* watch = new Watch;
  return *watch;
}

std::int64_t steadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t watcherDelayFromNow() {
  return steadyNow() + std::chrono::nanoseconds(watcherDelay).count();
}

}  // namespace

void prepareSignalWatch(SignalActions actions) {
  Watch& watch = theWatch();
  std::lock_guard hold(watch.lock);
  watch.actions = std::move(actions);
  watch.dueAt.store(watcherDelayFromNow());
}

bool startSignalWatch() {
  Watch& watch = theWatch();
  if (watch.started.load(std::memory_order_acquire)) return true;
  std::lock_guard hold(watch.lock);
  if (watch.started.load(std::memory_order_relaxed)) return true;
  if (watch.dueAt.load() == 0) return true;  // nothing to watch for
  auto loop = [&watch] {
    // Never destroyed: its thread waits on it until the process ends.
    static Beside* beside = new Beside;
    sigset_t set = watchedSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      if (signal == doneMarker()) continue;
      if (signal == endMarker()) {
        {
          std::lock_guard counting(watch.lock);
          ++watch.markersTaken;
        }
        watch.markerTaken.notify_all();
        continue;
      }
      if (signal == SIGTSTP || signal == SIGCONT || signal == SIGWINCH)
        takeBeside(*beside, watch.actions, signal);
      else
        take(watch.actions, signal);
    }
  };
  try {
    std::thread(loop).detach();
  } catch (const std::system_error&) {
    return false;
  }
  watch.started.store(true, std::memory_order_release);
  return true;
}

void startSignalWatchWhenDue() {
  Watch& watch = theWatch();
  if (watch.started.load(std::memory_order_relaxed)) return;
  const std::int64_t due = watch.dueAt.load(std::memory_order_relaxed);
  if (due == 0 || steadyNow() < due) return;
  // A thread that cannot be started now is tried again a while later.
  if (!startSignalWatch()) watch.dueAt.store(watcherDelayFromNow());
}

void takeWaitingSignals() {
  Watch& watch = theWatch();
  if (watch.dueAt.load() == 0) return;
  // Held throughout: no watcher starts meanwhile.
  std::unique_lock hold(watch.lock);
  if (watch.started.load()) {
    // The watcher runs, and may hold a signal it has just taken: the marker comes back once it
    // is done with that and with all that waits. One that ends the run ends it before.
    const std::uint64_t ticket = ++watch.markersSent;
    kill(getpid(), endMarker());
    watch.markerTaken.wait(hold, [&] { return watch.markersTaken >= ticket; });
    return;
  }
  sigset_t set = watchedSignals();
  const timespec now{};
  for (;;) {
    const int signal = sigtimedwait(&set, nullptr, &now);
    if (signal < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (!isMarker(signal)) take(watch.actions, signal);
  }
}

void awaitEndBySignal() {
  if (!endingBySignal.load()) return;
  for (;;) pause();
}

bool watchSignals(SignalActions actions) {
  prepareSignalWatch(std::move(actions));
  return startSignalWatch();
}

void watchEndSignals(std::function<void()> cleanUp) {
  SignalActions actions;
  actions.end = std::move(cleanUp);
  watchSignals(std::move(actions));
}

void endBySignal(int signal) {
  if (!signalWatched(signal)) {
    // Ignored from the start, the signal would never reach the watcher: the run ends here, as
    // the watcher would end it.
    SignalActions actions;
    {
      Watch& watch = theWatch();
      std::lock_guard hold(watch.lock);
      actions = watch.actions;
    }
    if (actions.end) actions.end();
    dieBySignal(signal);
  }
  startSignalWatch();
  kill(getpid(), signal);
  for (;;) pause();
}

bool inBackground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground > 0 && foreground != getpgrp();
}

namespace {

// The parent of another process, from the system's table of it; 0 when it cannot be told.
pid_t parentOf(pid_t pid) {
  if (pid == getpid()) return getppid();
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[1024];
  ssize_t n = 0;
  while ((n = read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  // pid (name) state ppid ...: the name may hold anything, the last ')' ends it.
  const char* end = std::strrchr(text, ')');
  if (end == nullptr) return 0;
  char state = 0;
  long parent = 0;
  if (std::sscanf(end + 1, " %c %ld", &state, &parent) != 2) return 0;
  return static_cast<pid_t>(parent);
}

}  // namespace

bool backgroundStopPossible(int signal) {
  if (ignoredNow(signal)) return false;
  // Job control can continue the process group while one of its processes has a parent in
  // another group of the same session (the shell that made the job): the system stops such a
  // group, and refuses to stop one without. Such a process is looked for up from this one, so
  // that a wrapper script that started the program in its own job counts too.
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  pid_t process = getpid();
  for (int depth = 0; depth < 64; ++depth) {
    const pid_t parent = parentOf(process);
    if (parent <= 0) return false;
    if (getpgid(parent) != group) return getsid(parent) == session;
    process = parent;
  }
  return false;
}

void stopJob(int signal) {
  // Sent to the group, the stop could reach this thread within the send and then once more
  // after the SIGCONT, from a second send: so it is held back here until the send is done, and
  // the stop comes either within the send (by another thread) or as it is let through.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &one, &before);
  kill(0, signal);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void stopWhileInBackground(int fd, int stopSignal, const std::function<void()>& continued) {
  while (inBackground(fd)) {
    // What came with the SIGCONT that left the job in the background (the end signal of the
    // shell's `kill %1` for a stopped job) is taken before anything else: a stop first would
    // hold it up until `fg`, as would one made while the watcher is ending the run by it.
    continued();
    if (!backgroundStopPossible(stopSignal)) return;
    if (endingBySignal.load()) {
      for (;;) pause();  // the watcher ends the run
    }
    stopJob(stopSignal);
    continued();
    // Never a busy loop, should the stop not have happened after all. A stop that another
    // thread took may reach this one only a moment after the send: what came with its SIGCONT
    // is taken once more before the next look.
    if (inBackground(fd)) poll(nullptr, 0, 50);
  }
}

void waitUntilForeground(int fd) { stopWhileInBackground(fd, SIGTTIN, takeWaitingSignals); }

void waitForTerminalAtStart(int fd) {
  stopWhileInBackground(fd, SIGTTOU, [] {
    sigset_t waiting;
    sigemptyset(&waiting);
    if (sigpending(&waiting) != 0) return;
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP})
      if (sigismember(&waiting, s) == 1) dieBySignal(s);
  });
}

bool terminalHungUp(int fd) {
  pollfd state{fd, POLLIN, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

void endForHangup() {
  if (signalWatched(SIGHUP)) endBySignal(SIGHUP);
}

bool KeyMode::enter(int fd) {
  static_assert(sizeof(termios) <= sizeof(modes_));
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) return false;
  std::memcpy(modes_, &saved, sizeof saved);
  fd_ = fd;
  saved_ = true;
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: keys typed ahead are kept, not flushed.
  return tcsetattr(fd, TCSANOW, &raw) == 0;
}

void KeyMode::reenter() {
  if (!saved_) return;
  // Continued without a stop of ours (SIGSTOP, or a SIGCONT alone), the keys may still be on:
  // saving those modes would leave the terminal in key mode at the end.
  termios now{};
  if (tcgetattr(fd_, &now) != 0 || (now.c_lflag & (ICANON | ECHO)) == 0) return;
  enter(fd_);
}

void KeyMode::restore() {
  // In the background the terminal's modes are the shell's (ours were put back at the stop
  // that took the job there), and setting them would stop the job.
  if (!saved_ || inBackground(fd_)) return;
  termios saved{};
  std::memcpy(&saved, modes_, sizeof saved);
  tcsetattr(fd_, TCSANOW, &saved);
}

}  // namespace dupsnoop::platform::host
