#include "platform/host/terminal_session.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <system_error>
#include <thread>

namespace dupsnoop::platform::host {

namespace {

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, s);
  return set;
}

}  // namespace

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

void blockEndSignals() {
  sigset_t set = watchedSignals();
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool watchSignals(SignalActions actions) {
  auto watch = [actions = std::move(actions)] {
    sigset_t set = watchedSignals();
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0) continue;
      switch (signal) {
        case SIGTSTP:
          if (actions.stop) actions.stop();
          // Stops every thread at once; a SIGCONT continues them and is then taken here.
          kill(getpid(), SIGSTOP);
          break;
        case SIGCONT:
          if (actions.resume) actions.resume();
          break;
        case SIGWINCH:
          if (actions.resize) actions.resize();
          break;
        default:
          if (actions.end) actions.end();
          dieBySignal(signal);
      }
    }
  };
  try {
    std::thread(std::move(watch)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void watchEndSignals(std::function<void()> cleanUp) {
  SignalActions actions;
  actions.end = std::move(cleanUp);
  watchSignals(std::move(actions));
}

void endBySignal(int signal) {
  kill(getpid(), signal);
  for (;;) pause();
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
  if (!saved_) return;
  termios saved{};
  std::memcpy(&saved, modes_, sizeof saved);
  tcsetattr(fd_, TCSANOW, &saved);
}

}  // namespace dupsnoop::platform::host
