// The built program on pseudo terminals of several sizes: the 80 x 25 screen is drawn only
// where it fits; a smaller terminal gets the plain transcript, lines one under the other.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

struct PtyOutcome {
  std::string output;
  int exitCode = -1;
};

// Runs the program with args on a terminal of the given size, TERM=xterm, its input the same
// terminal, and collects what it writes until it ends (at most 30 s). Each time a prompt
// " => " has been written since the last answer, the next of answers is typed, with Enter.
PtyOutcome runOnTerminalOf(unsigned short columns, unsigned short rows,
                           const std::vector<std::string>& args,
                           const std::vector<std::string>& answers = {}) {
  winsize size{rows, columns, 0, 0};
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    std::vector<char*> argv;
    std::string binary = DUPSNOOP_BINARY;
    argv.push_back(binary.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv("TERM", "xterm", 1);
    unsetenv("NO_COLOR");
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  PtyOutcome run;
  std::size_t typed = 0;
  std::size_t answeredAt = 0;  // where the output stood when the last answer was typed
  char chunk[4096];
  for (int waited = 0; waited < 3000;) {
    pollfd ready{master, POLLIN, 0};
    int r = poll(&ready, 1, 10);
    if (r == 0) {
      ++waited;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid = -1;
        break;
      }
      continue;
    }
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;  // the child has ended and closed the terminal
    run.output.append(chunk, static_cast<std::size_t>(n));
    if (typed < answers.size() && run.output.find(" => ", answeredAt) != std::string::npos) {
      std::string line = answers[typed++] + "\r";
      if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) break;
      answeredAt = run.output.size();
    }
  }
  if (pid > 0) {
    int status = 0;
    for (int k = 0; k < 100 && waitpid(pid, &status, WNOHANG) != pid; ++k) usleep(10000);
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  }
  close(master);
  return run;
}

TEST(TerminalSize, TheScreenIsDrawnOnlyWhereItFits) {
  TempDir dir;
  std::string empty = dir.mkdir("EMPTY");
  struct Case {
    unsigned short columns, rows;
    bool drawn;
  };
  for (const Case& c : std::vector<Case>{
           {80, 25, true}, {120, 40, true}, {79, 25, false}, {80, 24, false}, {40, 12, false}}) {
    PtyOutcome run = runOnTerminalOf(c.columns, c.rows, {empty, empty});
    SCOPED_TRACE(::testing::Message() << c.columns << " x " << c.rows);
    EXPECT_NE(run.output.find("has NO files to process"), std::string::npos) << run.output;
    // Drawing places the cursor (ESC [ row ; column H); the transcript has no escapes at all.
    bool placed = run.output.find("\x1b[") != std::string::npos;
    EXPECT_EQ(placed, c.drawn);
    if (!c.drawn) {
      EXPECT_NE(run.output.find("PROGRAM TERMINATED"), std::string::npos);
    }
  }
}

// Answers typed on a terminal too small to draw on: the prompt shows before the answer is
// typed, and the terminal's echo of the answer is the only one.
TEST(TerminalSize, OnASmallTerminalThePromptComesFirstAndEachAnswerShowsOnce) {
  PtyOutcome run = runOnTerminalOf(60, 20, {}, {"XYZZY", ""});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  std::size_t first = run.output.find(" => XYZZY");
  EXPECT_NE(first, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("XYZZY", first + 9), std::string::npos) << "the answer written twice:\n"
                                                                    << run.output;
  EXPECT_NE(run.output.find("PROGRAM ENDED BY OPERATOR"), std::string::npos);
}

}  // namespace
}  // namespace dupsnoop::e2e
