// The host console on a real pseudo terminal: the program's side runs in a child process,
// as the program would, and the test plays the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/host/host_console.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_line_input.h"
#include "platform/host/host_machine.h"
#include "platform/host/terminal_renderer.h"
#include "platform/host/terminal_session.h"
#include "platform/platform.h"

namespace dupsnoop::platform::host {
namespace {

struct PtyRun {
  std::string output;
  int status = 0;
  bool modesRestored = false;
  std::string answers;  // what the child wrote to its answer pipe
};

// What the terminal receives of bytes written with its CR LF mapping on.
std::string onTerminal(const std::string& bytes) {
  std::string mapped;
  for (char c : bytes) mapped += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return mapped;
}

bool keyMode(int master) {
  termios modes{};
  return tcgetattr(master, &modes) == 0 && (modes.c_lflag & (ICANON | ECHO)) == 0;
}

bool waitForKeyMode(int master) {
  for (int i = 0; i < 500; ++i) {
    if (keyMode(master)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string drain(int fd) {
  std::string bytes;
  char chunk[4096];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

// Runs program in a child on an 80 x 25 pseudo terminal while drive plays the keyboard.
// program gets a pipe to write answers to; it must end the process itself.
PtyRun runOnPty(const std::function<void(int answers)>& program,
                const std::function<void(int master, pid_t child)>& drive) {
  int answerPipe[2];
  EXPECT_EQ(pipe(answerPipe), 0);
  int master = -1;
  winsize size{25, 80, 0, 0};
  pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    close(answerPipe[0]);
    program(answerPipe[1]);
    _exit(99);
  }
  close(answerPipe[1]);
  PtyRun run;
  std::thread reader([&] { run.output = drain(master); });
  drive(master, pid);
  waitpid(pid, &run.status, 0);
  reader.join();
  run.modesRestored = !keyMode(master);
  run.answers = drain(answerPipe[0]);
  close(answerPipe[0]);
  close(master);
  return run;
}

// The program's side: the console of a colour terminal with keys edited, as main builds it.
struct ProgramSide {
  HostConsole console{DisplayChoice{true, false, true}};
  HostDos dos;
  HostMachine machine{0x21, "", [this] { console.finish(); }};
  Screen screen;
  TerminalLineInput keyboard{STDIN_FILENO, [this] { console.flush(); }};
  Platform platform{screen, keyboard, dos, machine};

  ProgramSide() {
    watchEndSignals([this] { console.finish(); });
    console.attach(screen);
    screen.setColours(14, 1);
    screen.clearScreen();
    screen.printText("Working");
    screen.endLine();
  }
};

void blockSignalsThenRun(const std::function<void(ProgramSide&)>& body) {
  blockEndSignals();
  static ProgramSide* side = new ProgramSide;  // lives until the process ends
  body(*side);
}

TEST(TerminalConsole, FatalErrorLeavesTheMessageOnScreenAndTheTerminalUsable) {
  PtyRun run = runOnPty(
      [](int) {
        blockSignalsThenRun(
            [](ProgramSide& side) { fatalError(side.platform, FatalError::DiskFull, "R.TXT"); });
      },
      [](int, pid_t) {});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_TRUE(run.modesRestored);
  EXPECT_NE(run.output.find("Disk full: R.TXT"), std::string::npos);
  std::string tail = onTerminal(endBytes() + "dupsnoop: Disk full: R.TXT\n");
  EXPECT_TRUE(run.output.ends_with(tail)) << run.output.substr(run.output.size() - 60);
  EXPECT_EQ(run.output.find("\x1b[?1049h"), std::string::npos);
}

TEST(TerminalConsole, EndSignalsRestoreTheTerminalAndEndByTheSignal) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds back signals sent to the process and ends it itself";
#endif
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
    PtyRun run = runOnPty(
        [](int) {
          blockSignalsThenRun([](ProgramSide& side) {
            side.screen.printText(" => ");
            side.keyboard.readLine(side.screen);
            side.machine.terminate(0);
          });
        },
        [signal](int master, pid_t child) {
          ASSERT_TRUE(waitForKeyMode(master));
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          if (signal == SIGINT)
            EXPECT_EQ(write(master, "ab\x03", 3), 3);  // Ctrl-C typed while editing
          else
            kill(child, signal);
        });
    ASSERT_TRUE(WIFSIGNALED(run.status)) << signal;
    EXPECT_EQ(WTERMSIG(run.status), signal);
    EXPECT_TRUE(run.modesRestored) << signal;
    EXPECT_TRUE(run.output.ends_with(onTerminal(endBytes()))) << signal;
  }
}

TEST(TerminalConsole, TypedLinesAreEditedAndKeysTypedAheadKept) {
  PtyRun run = runOnPty(
      [](int answers) {
        blockSignalsThenRun([answers](ProgramSide& side) {
          for (int i = 0; i < 3; ++i) {
            side.screen.printText(" => ");
            std::string answer = side.keyboard.readLine(side.screen);
            answer = "[" + answer + "]";
            EXPECT_EQ(write(answers, answer.data(), answer.size()),
                      static_cast<ssize_t>(answer.size()));
          }
          side.machine.terminate(0);
        });
      },
      [](int master, pid_t) {
        ASSERT_TRUE(waitForKeyMode(master));
        std::string keys =
            "abc\x1b[D\x1b[DX\x1b[F!\r"
            "second\r\n"
            "dropped\x1b";
        EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        std::this_thread::sleep_for(
            std::chrono::milliseconds(200));  // the lone Esc clears the line
        EXPECT_EQ(write(master, "\xc3\xa4\r", 3), 3);
      });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.answers, "[aXbc!][second][\x84]");  // typed UTF-8, answered in code page 437
  EXPECT_TRUE(run.modesRestored);
  EXPECT_TRUE(run.output.ends_with(onTerminal(endBytes())));
}

// A terminal left non-blocking by a program run before on it: the keys are waited for, not
// taken for a terminal gone (which answered "" at once and ended the run).
TEST(TerminalConsole, ATerminalLeftNonBlockingIsWaitedFor) {
  PtyRun run = runOnPty(
      [](int answers) {
        blockSignalsThenRun([answers](ProgramSide& side) {
          fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
          side.screen.printText(" => ");
          std::string answer = side.keyboard.readLine(side.screen);
          answer = "[" + answer + "]";
          EXPECT_EQ(write(answers, answer.data(), answer.size()),
                    static_cast<ssize_t>(answer.size()));
          side.machine.terminate(0);
        });
      },
      [](int master, pid_t) {
        ASSERT_TRUE(waitForKeyMode(master));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(master, "ab", 2), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(master, "c\r", 2), 2);
      });
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_EQ(run.answers, "[abc]");
}

// The drawing thread cannot be started (no threads left to the process): the run ends
// through the fatal error path with the terminal as it was, not by an uncaught exception.
TEST(TerminalConsole, ADrawingThreadThatCannotStartEndsTheRunWithTheTerminalRestored) {
  PtyRun run = runOnPty(
      [](int) {
        blockEndSignals();
        static HostConsole console{DisplayChoice{true, false, true}};
        static HostDos dos;
        static HostMachine machine{0x21, "", [] { console.finish(); }};
        static Screen screen;
        static TerminalLineInput keyboard{STDIN_FILENO, [] { console.flush(); }};
        static Platform platform{screen, keyboard, dos, machine};
        std::optional<FatalError> failed =
            console.attach(screen, [](std::function<void()>) -> std::thread {
              throw std::system_error(
                  std::make_error_code(std::errc::resource_unavailable_try_again));
            });
        if (!failed) _exit(98);
        fatalError(platform, *failed, "");
      },
      [](int, pid_t) {});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  EXPECT_TRUE(run.modesRestored);
  EXPECT_TRUE(run.output.ends_with(onTerminal(endBytes() + "dupsnoop: Out of memory\n")))
      << run.output;
}

// The program's side, run on a terminal of the size given under a session leader that ignores
// SIGHUP (as a shell that passes it on to its jobs only a moment later seems to): the program
// writes "ready" once it is under way, and the terminal is then closed. How the leader ends:
// the program's exit code, or 128 plus the signal that ended it.
int exitOnTerminalClosedUnder(winsize size, void (*program)()) {
  int master = -1;
  pid_t leader = forkpty(&master, nullptr, nullptr, &size);
  if (leader == 0) {
    signal(SIGHUP, SIG_IGN);
    pid_t child = fork();
    if (child == 0) {
      signal(SIGHUP, SIG_DFL);
      blockEndSignals();
      program();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    _exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
  }
  std::string shown;
  char chunk[256];
  while (shown.find("ready") == std::string::npos) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    ssize_t n = read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_NE(shown.find("ready"), std::string::npos) << shown;
  close(master);
  int status = 0;
  if (waitpid(leader, &status, 0) != leader || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Writes "ready" and reads an answer, keys edited or in the terminal's own line mode; exits 0
// for an empty one.
void answerOnTerminal(bool edited) {
  watchEndSignals([] {});
  static KeyMode keys;
  if (edited && !keys.enter(STDIN_FILENO)) _exit(2);
  static Screen screen;
  static TerminalLineInput typed{STDIN_FILENO, [] {}};
  static PipedLineInput lines{STDIN_FILENO, [] {}};
  if (write(STDOUT_FILENO, "ready", 5) != 5) _exit(3);
  std::string answer = edited ? typed.readLine(screen) : lines.readLine(screen);
  _exit(answer.empty() ? 0 : 4);
}

// The terminal is closed (its window shut, its connection lost) while an answer is awaited:
// the run ends by SIGHUP, as the hangup's signal ends it, also when the read finds the terminal
// closed before any SIGHUP has come (none comes here). Both ways of typing: keys edited, and
// the terminal's own line mode (TERM=dumb).
TEST(TerminalConsole, ATerminalClosedAtAPromptEndsTheRunByHangup) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds back signals sent to the process and ends it itself";
#endif
  EXPECT_EQ(exitOnTerminalClosedUnder({25, 80, 0, 0}, [] { answerOnTerminal(true); }), 128 + SIGHUP)
      << "keys edited";
  EXPECT_EQ(exitOnTerminalClosedUnder({25, 80, 0, 0}, [] { answerOnTerminal(false); }),
            128 + SIGHUP)
      << "line mode";
}

// The transcript goes to a terminal too small for the screen (or one that cannot draw), and the
// terminal is closed while the run prints: the write fails before any SIGHUP has come (none
// comes here, as above), and the run ends by SIGHUP all the same, not as a failed device.
TEST(TerminalConsole, ATerminalClosedUnderTheTranscriptEndsTheRunByHangup) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds back signals sent to the process and ends it itself";
#endif
  int code = exitOnTerminalClosedUnder({20, 60, 0, 0}, [] {
    static HostConsole console{DisplayChoice{}};
    watchEndSignals([] { console.finishAtSignal(); });
    static Screen screen;
    console.attach(screen);
    screen.printText("ready");
    screen.endLine();
    console.flush();
    // Printing on until a write fails.
    for (int k = 0; k < 2000 && !console.outputFailure(); ++k) {
      screen.printText("a pair found");
      screen.endLine();
      console.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    _exit(console.outputFailure() ? 5 : 0);
  });
  EXPECT_EQ(code, 128 + SIGHUP);
}

TEST(ProgressText, NamesThePassAndCountsFilesAndMegabytes) {
  struct Case {
    PassProgress progress;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {{'B', 120, 3008, 12'345'678, 197'000'000}, "Pass B: 120/3008 files, 12.3/197.0 MB"},
           {{'A', 0, 0, 0, 0}, "Pass A: 0/0 files, 0.0/0.0 MB"},
           {{'C', 5, 5, 4'000'000'000'000, 4'000'000'000'000},
            "Pass C: 5/5 files, 4000000.0/4000000.0 MB"}}) {
    EXPECT_EQ(progressText(c.progress), c.text);
  }
}

// The transcript goes to a file and standard error is a terminal: progress is written there,
// each over the one before, no oftener than a few times a second, and cleared at the end;
// the transcript never has it. Lines printed since the last progress are written at the next
// one, and the progress shown is taken down before them, so that where both reach one terminal
// the lines start on a line of their own; the progress after them is shown afresh.
TEST(TerminalConsole, ProgressBesideATranscriptGoesToStandardErrorAndIsCleared) {
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    DisplayChoice choice;
    choice.progressOnError = true;
    HostConsole console(choice);
    Screen screen;
    console.attach(screen);
    screen.printText("the transcript");
    screen.endLine();
    console.showProgress({'A', 1, 40, 1'000'000, 40'000'000});  // writes the line instead
    console.showProgress({'A', 2, 40, 2'000'000, 40'000'000});
    console.showProgress({'A', 3, 40, 3'000'000, 40'000'000});  // too soon: not shown
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    console.showProgress({'B', 3, 4, 0, 500'000});
    screen.printText("a pair");
    screen.endLine();
    console.showProgress({'B', 4, 4, 0, 500'000});  // takes the progress down for the line
    console.showProgress({'C', 1, 2, 0, 0});        // at once: none is shown
    console.clearProgress();
    screen.printText("done");
    console.finish();
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  std::string transcript = drain(out[0]);
  std::string progress = drain(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(transcript, "the transcript\na pair\ndone\n");
  std::string first = "Pass A: 2/40 files, 2.0/40.0 MB";
  std::string second = "Pass B: 3/4 files, 0.0/0.5 MB";
  std::string third = "Pass C: 1/2 files, 0.0/0.0 MB";
  EXPECT_EQ(progress, "\r" + first + "\r" + second +
                          std::string(first.size() - second.size(), ' ') + "\r" +
                          std::string(first.size(), ' ') + "\r" + "\r" + third + "\r" +
                          std::string(third.size(), ' ') + "\r");
}

// A transcript to a pipe shows the pairs as the passes find them: what was printed before a
// progress of the passes is on the pipe then, while the run goes on, and not only at its end.
TEST(TerminalConsole, ATranscriptToAPipeIsWrittenAtEachProgressOfThePasses) {
  int out[2], go[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    close(go[1]);
    dup2(out[1], STDOUT_FILENO);
    HostConsole console(DisplayChoice{});
    Screen screen;
    console.attach(screen);
    screen.printText(" FILE = A\\ONE.TXT");
    screen.endLine();
    console.showProgress({'A', 1, 40, 1'000'000, 40'000'000});
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(2);  // the run goes on until the test has looked
    screen.printText(" DUP  = B\\ONE.TXT");
    screen.endLine();
    console.finish();
    _exit(0);
  }
  close(out[1]);
  close(go[0]);
  const std::string first = " FILE = A\\ONE.TXT\n";
  std::string shown;
  char chunk[256];
  while (shown.size() < first.size()) {
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(shown, first);
  EXPECT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  shown += drain(out[0]);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(shown, first + " DUP  = B\\ONE.TXT\n");
}

}  // namespace
}  // namespace dupsnoop::platform::host
