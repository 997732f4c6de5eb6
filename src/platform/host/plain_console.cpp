#include "platform/host/plain_console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "platform/cp437.h"
#include "platform/host/host_errors.h"
#include "platform/host/terminal_renderer.h"
#include "platform/host/terminal_session.h"

namespace dupsnoop::platform::host {
namespace {

constexpr char backspace = 0x08;
constexpr char erase = 0x7F;
constexpr char interrupt = 0x03;  // Ctrl-C
constexpr char endOfText = 0x04;  // Ctrl-D

// The signals that end a program or stop it, sent while the question waits (by kill, or by a
// terminal that hangs up), taken by a thread of their own with sigwait while the terminal's
// modes are changed: the modes are put back before the program ends or stops. The question's
// thread goes on waiting for its keys. A signal the program was started with ignored
// (nohup's SIGHUP) stays ignored: blocked, sigwait would take it all the same.
class QuestionSignals {
 public:
  QuestionSignals(const termios& saved, const termios& keys)
      : saved_(saved), keys_(keys), taken_(signals()), doneIgnored_(ignoredNow(done)) {
    if (pipe2(continued_, O_CLOEXEC | O_NONBLOCK) != 0) continued_[0] = continued_[1] = -1;
    if (pthread_sigmask(SIG_BLOCK, &taken_, &before_) != 0) return;
    blocked_ = true;
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
    }
  }
  ~QuestionSignals() {
    if (watcher_.joinable()) {
      over_ = true;
      pthread_kill(watcher_.native_handle(), done);
      watcher_.join();
    }
    // A signal that came meanwhile is taken as it would have been without the question.
    if (blocked_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    for (int fd : continued_)
      if (fd >= 0) close(fd);
  }

  // Readable once the program has been stopped and continued meanwhile: the shell's lines
  // (its "Stopped", the command line that fg shows) stand where the question was. -1: none.
  int continuedFd() const { return continued_[0]; }
  // Whether it was, the news taken.
  bool takeContinued() const {
    char bytes[16];
    bool any = false;
    while (continued_[0] >= 0 && read(continued_[0], bytes, sizeof bytes) > 0) any = true;
    return any;
  }
  QuestionSignals(const QuestionSignals&) = delete;
  QuestionSignals& operator=(const QuestionSignals&) = delete;

  // The signals that wait, taken here by the question's own thread as the watcher takes them:
  // continued in the background, the question stops itself again before its read, and what
  // came with the SIGCONT (the end signal of the shell's `kill %1`) is not to wait for `fg`.
  void takeWaiting() const {
    if (!blocked_) return;
    sigset_t set = taken_;
    sigdelset(&set, done);
    const timespec now{};
    for (int signal; (signal = sigtimedwait(&set, nullptr, &now)) > 0;) take(signal);
  }

 private:
  // Sent to the watcher alone when the question is over; sent by anyone else before, it
  // ends the program as it would have without the question.
  static constexpr int done = SIGUSR2;

  static sigset_t signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP})
      if (!ignoredNow(signal)) sigaddset(&set, signal);
    sigaddset(&set, done);
    return set;
  }

  void watch() const {
    for (;;) {
      int signal = 0;
      if (sigwait(&taken_, &signal) != 0) continue;
      if (signal == done && over_) return;
      if (signal == done && doneIgnored_) continue;
      take(signal);
    }
  }

  void take(int signal) const {
    // In the background (stopped, then continued by the shell's `kill %1`) the modes are the
    // shell's, and setting them would stop the program before it ends.
    if (!inBackground(STDIN_FILENO)) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    if (signal != SIGTSTP) {
      writeFully(STDOUT_FILENO, "\n");
      dieBySignal(signal);
    }
    // Stopped as Ctrl-Z stops a program (at once where nothing could continue it); then
    // the keys are read as before (continued in the background, once the question is in the
    // foreground again: it sets them before its read).
    stopByTerminal();
    if (inBackground(STDIN_FILENO)) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &keys_);
    // Continued in the foreground (fg): the question is asked again. Not in the background,
    // where the shell's `kill %1` continues the program only for its end signal: woken then,
    // the question would stop itself again beside that end.
    if (continued_[1] >= 0) (void)!write(continued_[1], "c", 1);
  }

  termios saved_;
  termios keys_;
  const sigset_t taken_;
  const bool doneIgnored_;
  sigset_t before_{};
  bool blocked_ = false;
  std::atomic<bool> over_ = false;
  int continued_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace

HostPlainConsole::HostPlainConsole()
    : onTerminal_(isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1) {}

void HostPlainConsole::print(std::string_view line) {
  // After a line lost, the lines that follow it would read as if nothing were missing.
  if (outputLost_) return;
  if (writeFully(STDOUT_FILENO, displayText(line) + "\n")) return;
  // A reader that has gone: the program ends by SIGPIPE (SIGPIPE is blocked meanwhile), once
  // what was deleted is told on standard error.
  readerGone_ = errno == EPIPE;
  outputLost_ = fatalErrorFromErrno(errno);
}

void HostPlainConsole::warn(std::string_view line) {
  (void)writeFully(STDERR_FILENO, displayText(line) + "\n");  // nowhere else to tell it
}

PlainConsole::Answer HostPlainConsole::ask(std::string_view question) {
  if (!onTerminal_) return {};
  writeFully(STDOUT_FILENO, displayText(question));
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return {};
  // Started in the background: stopped before the change of modes, so that an end signal
  // sent meanwhile ends the program at once, the signals not yet taken by the watcher.
  waitForTerminalAtStart(STDIN_FILENO);
  termios keys = saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  const QuestionSignals signals(saved, keys);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &keys);
  Answer got{std::string(), false};
  std::optional<std::string>& answer = got.text;
  for (;;) {
    // Waited for in poll, not in the read: continued in the background (stopped, then the
    // shell's `kill %1`), a read would stop the program again at once, before the signal sent
    // with that SIGCONT is taken. In the background it stops itself before the read instead.
    pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {signals.continuedFd(), POLLIN, 0}};
    if (poll(ready, 2, -1) < 0 && errno == EINTR) continue;
    stopWhileInBackground(STDIN_FILENO, SIGTTIN, [&signals] { signals.takeWaiting(); });
    // Continued in the foreground after a stop: the question again, with what was typed of
    // its answer, over the line it stood on or on the fresh line the shell left.
    if (signals.takeContinued()) {
      std::string again(1, '\r');
      again.append(displayText(question)).append(*answer);
      writeFully(STDOUT_FILENO, again);
      if ((ready[0].revents & POLLIN) == 0) continue;
    }
    // Back from a stop the question did not make (SIGSTOP) or finished in the background, the
    // terminal has the shell's modes: the keys are set again.
    termios now{};
    if (!inBackground(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &now) == 0 &&
        (now.c_lflag & (ICANON | ECHO | ISIG)) != 0)
      tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == interrupt || (c == endOfText && answer->empty())) {
      answer.reset();
      got.interrupted = n > 0 && c == interrupt;
      break;
    }
    if (c == '\r' || c == '\n') break;
    // The terminal's own keys for a stop (Ctrl-Z) and a quit (Ctrl-\), read as bytes while its
    // signal keys are off: they do what they do elsewhere, through the signals they stand for.
    if ((saved.c_lflag & ISIG) != 0 && c != 0 && c != static_cast<char>(_POSIX_VDISABLE)) {
      if (c == static_cast<char>(saved.c_cc[VSUSP])) {
        kill(getpid(), SIGTSTP);
        continue;
      }
      if (c == static_cast<char>(saved.c_cc[VQUIT])) {
        kill(getpid(), SIGQUIT);
        continue;
      }
    }
    if (c == backspace || c == erase) {
      if (!answer->empty()) {
        answer->pop_back();
        writeFully(STDOUT_FILENO, "\b \b");
      }
      continue;
    }
    // The answer is a word of ASCII letters; anything else typed is not echoed raw.
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) continue;
    answer->push_back(c);
    writeFully(STDOUT_FILENO, std::string_view(&c, 1));
  }
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  writeFully(STDOUT_FILENO, "\n");
  return got;
}

}  // namespace dupsnoop::platform::host
