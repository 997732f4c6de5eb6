#include "platform/host/terminal_session.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace dupsnoop::platform::host {

namespace {

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&set, s);
  return set;
}

}  // namespace

void blockEndSignals() {
  sigset_t set = endSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchEndSignals(std::function<void()> cleanUp) {
  std::thread([cleanUp = std::move(cleanUp)] {
    sigset_t set = endSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    cleanUp();
    // End as the signal would have ended the process had nobody caught it.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, signal);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(signal);
    _exit(128 + signal);
  }).detach();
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
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  // TCSANOW: keys typed ahead are kept, not flushed.
  return tcsetattr(fd, TCSANOW, &raw) == 0;
}

void KeyMode::restore() {
  if (!saved_) return;
  termios saved{};
  std::memcpy(&saved, modes_, sizeof saved);
  tcsetattr(fd_, TCSANOW, &saved);
}

}  // namespace dupsnoop::platform::host
