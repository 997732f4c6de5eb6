// The signal watcher that starts late: signals wait for it, blocked, and are taken when it
// starts or at the end of the run, as it would have taken them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/pending_files.h"
#include "platform/host/terminal_session.h"

namespace dupsnoop::platform::host {
namespace {

struct ChildEnd {
  int status = 0;
  std::string said;  // what the child's end action wrote
};

// Runs body in a child process with the end signals blocked and a watcher prepared whose end
// action writes "ended" to a pipe; the child exits with 0 when body returns. The signals of
// ignoredAtStart are ignored before that, as the program may have been started with them.
template <typename Body>
ChildEnd inChild(Body body, std::initializer_list<int> ignoredAtStart = {}) {
  int said[2];
  if (pipe(said) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
    for (int s : ignoredAtStart) signal(s, SIG_IGN);
    blockEndSignals();
    SignalActions actions;
    const int to = said[1];
    actions.end = [to] { (void)!write(to, "ended", 5); };
    prepareSignalWatch(std::move(actions));
    body();
    _exit(0);
  }
  close(said[1]);
  ChildEnd end;
  char buffer[64];
  ssize_t n;
  while ((n = read(said[0], buffer, sizeof buffer)) > 0)
    end.said.append(buffer, static_cast<std::size_t>(n));
  close(said[0]);
  waitpid(pid, &end.status, 0);
  return end;
}

TEST(SignalWatch, ASignalThatCameEarlyIsTakenWhenTheWatcherIsDueOrAtTheEnd) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds back signals sent to the process and ends it itself";
#endif
  // Due: the watcher's thread starts and takes the signal that waits.
  ChildEnd due = inChild([] {
    kill(getpid(), SIGTERM);  // for the process, as from outside
    std::this_thread::sleep_for(2 * watcherDelay);
    startSignalWatchWhenDue();
    std::this_thread::sleep_for(std::chrono::seconds(5));
  });
  ASSERT_TRUE(WIFSIGNALED(due.status));
  EXPECT_EQ(WTERMSIG(due.status), SIGTERM);
  EXPECT_EQ(due.said, "ended");

  // Not due yet: nothing takes it until the end of the run takes what waits.
  ChildEnd atEnd = inChild([] {
    kill(getpid(), SIGINT);
    startSignalWatchWhenDue();
    takeWaitingSignals();
  });
  ASSERT_TRUE(WIFSIGNALED(atEnd.status));
  EXPECT_EQ(WTERMSIG(atEnd.status), SIGINT);
  EXPECT_EQ(atEnd.said, "ended");

  // Nothing waiting: the end goes on.
  ChildEnd quiet = inChild([] { takeWaitingSignals(); });
  ASSERT_TRUE(WIFEXITED(quiet.status));
  EXPECT_EQ(WEXITSTATUS(quiet.status), 0);
  EXPECT_EQ(quiet.said, "");
}

// A signal the running watcher has just taken, or is about to, when the run ends: the end
// waits for it and the run ends by it, never with 0 beside it. Many times over, as the race it
// guards against is a matter of microseconds.
TEST(SignalWatch, TheEndOfARunWaitsForTheSignalTheWatcherHolds) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds back signals sent to the process and ends it itself";
#endif
  for (int k = 0; k < 100; ++k) {
    ChildEnd end = inChild([k] {
      if (!startSignalWatch()) _exit(2);
      kill(getpid(), SIGTERM);
      // The end comes a little later each time, across the moment the watcher takes it.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(k);
      while (std::chrono::steady_clock::now() < until) {
      }
      takeWaitingSignals();
    });
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "run " << k << " ended with " << end.status;
    EXPECT_EQ(WTERMSIG(end.status), SIGTERM);
    EXPECT_EQ(end.said, "ended");
  }
}

// Signals that the run was started with ignored (nohup's SIGHUP, the SIGINT and SIGQUIT of a
// shell's background job) stay ignored: sent, they end nothing. Ending the run by one of them
// from the program's own thread still ends it, rather than waiting for a signal that never
// comes.
TEST(SignalWatch, SignalsIgnoredFromTheStartStayIgnored) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds back signals sent to the process and ends it itself";
#endif
  ChildEnd sent = inChild(
      [] {
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
          if (signalWatched(s)) _exit(2);
        if (!signalWatched(SIGTSTP) || !signalWatched(SIGCONT)) _exit(3);
        if (!startSignalWatch()) _exit(4);
        for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) kill(getpid(), s);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        takeWaitingSignals();
      },
      {SIGHUP, SIGINT, SIGQUIT, SIGTERM});
  ASSERT_TRUE(WIFEXITED(sent.status)) << sent.status;
  EXPECT_EQ(WEXITSTATUS(sent.status), 0);
  EXPECT_EQ(sent.said, "");

  ChildEnd ended = inChild([] { endBySignal(SIGINT); }, {SIGINT});
  ASSERT_TRUE(WIFSIGNALED(ended.status)) << ended.status;
  EXPECT_EQ(WTERMSIG(ended.status), SIGINT);
  EXPECT_EQ(ended.said, "ended");
}

// Ctrl-Z stops a run that a shell's job control watches, by SIGTSTP as the shell expects, and
// the SIGCONT after it resumes it; a Ctrl-Z pressed again while the first is being taken is
// the same stop, not a second one after the SIGCONT. Where nothing could continue it (a
// process group that no job control watches, as in a window or an ssh session started
// straight on the program) the system refuses the stop, and the run resumes at once instead of
// staying stopped for good.
TEST(SignalWatch, CtrlZStopsAJobAndIsRefusedWhereNothingCouldContinueIt) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer holds back signals sent to the process and ends it itself";
#endif
  struct Case {
    const char* name;
    bool orphaned;
    bool pressedTwice;
  };
  for (const Case& c : std::vector<Case>{{"a job", false, false},
                                         {"a job, Ctrl-Z pressed twice", false, true},
                                         {"no job control", true, false}}) {
    SCOPED_TRACE(c.name);
    int said[2];
    ASSERT_EQ(pipe(said), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(said[0]);
      // A session of its own leaves its group orphaned; a group of its own in this session is
      // a job that this process watches.
      if (c.orphaned ? setsid() < 0 : setpgid(0, 0) != 0) _exit(2);
      blockEndSignals();
      SignalActions actions;
      const int to = said[1];
      const bool again = c.pressedTwice;
      actions.stop = [to, again] {
        if (again) kill(getpid(), SIGTSTP);
        (void)!write(to, "stop ", 5);
      };
      actions.resume = [to] { (void)!write(to, "resume ", 7); };
      prepareSignalWatch(std::move(actions));
      if (!startSignalWatch()) _exit(3);
      kill(getpid(), SIGTSTP);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      takeWaitingSignals();
      _exit(0);
    }
    close(said[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    if (WIFSTOPPED(status)) {
      EXPECT_FALSE(c.orphaned) << "stopped with nothing to continue it";
      EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
      kill(pid, SIGCONT);
      ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
      if (WIFSTOPPED(status)) {
        ADD_FAILURE() << "stopped a second time";
        kill(pid, SIGCONT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
      }
    } else {
      EXPECT_TRUE(c.orphaned) << "a job that was not stopped";
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string words;
    char buffer[64];
    for (ssize_t n; (n = read(said[0], buffer, sizeof buffer)) > 0;)
      words.append(buffer, static_cast<std::size_t>(n));
    close(said[0]);
    EXPECT_EQ(words, "stop resume ");
  }
}

// The files of a run that is ending are removed, and none is made after that: a thread still
// writing a report beside the end of the run leaves nothing behind.
TEST(PendingFiles, NoTemporaryFileIsMadeOnceTheyAreRemoved) {
  char pattern[] = "/tmp/dupsnoop-pending-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  pid_t pid = fork();
  if (pid == 0) {
    std::string first = dir + "/.dupsnoop-XXXXXX";
    if (pendingFiles::makeTemporary(first, O_CLOEXEC) < 0) _exit(2);
    pendingFiles::removeAll();
    if (access(first.c_str(), F_OK) == 0) _exit(3);
    std::string second = dir + "/.dupsnoop-XXXXXX";
    errno = 0;
    const int fd = pendingFiles::makeTemporary(second, O_CLOEXEC);
    _exit(fd < 0 && errno == EINTR ? 0 : 4);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(rmdir(dir.c_str()), 0) << "a file was left in " << dir;
}

}  // namespace
}  // namespace dupsnoop::platform::host
