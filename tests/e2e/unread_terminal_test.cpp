// The built program on a terminal that reads nothing more (a frozen window, a pty whose other
// side nobody reads): its writes wait for good, and an end signal still ends the run by that
// signal, with the terminal's modes put back.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

// Whether the terminal takes more output now: false once its buffer is full.
bool takesMore(int slave) {
  pollfd ready{slave, POLLOUT, 0};
  return poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
}

struct Frozen {
  int exitCode = -1;
  bool filled = false;         // a write of the program was seen waiting for the terminal
  bool modesRestored = false;  // canonical mode and echo on again after the end
};

// The program at its first prompt on an 80 x 25 terminal; once the prompt is drawn nobody
// reads the terminal, and the terminal changes its height to and fro (each change a SIGWINCH
// and a whole screen drawn again) until it takes no more output, and a few times more, so that
// the redraws wait for room. Then `signal`.
Frozen endOnAFrozenTerminal(int signal) {
  winsize size{25, 80, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    std::string binary = DUPSNOOP_BINARY;
    char* argv[] = {binary.data(), nullptr};
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    execv(binary.c_str(), argv);
    _exit(127);
  }
  Frozen run;
  std::string output;
  char chunk[4096];
  for (int k = 0; k < 3000 && output.find(" => ") == std::string::npos; ++k) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 10) == 1) {
      ssize_t n = read(master, chunk, sizeof chunk);
      if (n <= 0) break;
      output.append(chunk, static_cast<std::size_t>(n));
    }
  }
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  for (int k = 0, after = 0; k < 3000 && after < 5; ++k) {
    size.ws_row = k % 2 == 0 ? 26 : 25;
    ioctl(master, TIOCSWINSZ, &size);
    usleep(10000);
    if (slave >= 0 && !takesMore(slave)) run.filled = true;
    if (run.filled) ++after;
  }
  if (slave >= 0) close(slave);
  kill(pid, signal);
  int status = 0;
  pid_t ended = 0;
  for (int k = 0; k < 3000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++k) usleep(10000);
  if (ended == pid) {
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  termios modes{};
  if (tcgetattr(master, &modes) == 0)
    run.modesRestored = (modes.c_lflag & ICANON) != 0 && (modes.c_lflag & ECHO) != 0;
  close(master);
  return run;
}

TEST(UnreadTerminal, AnEndSignalEndsTheRunAndPutsTheModesBack) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal);
    Frozen run = endOnAFrozenTerminal(signal);
    EXPECT_TRUE(run.filled) << "no write of the program was seen waiting for the terminal";
    EXPECT_EQ(run.exitCode, 128 + signal);
    EXPECT_TRUE(run.modesRestored);
  }
}

}  // namespace
}  // namespace dupsnoop::e2e
