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
#include <string>
#include <thread>

#include "platform/host/pending_files.h"
#include "platform/host/terminal_session.h"

namespace dupsnoop::platform::host {
namespace {

struct ChildEnd {
  int status = 0;
  std::string said;  // what the child's end action wrote
};

// Runs body in a child process with the end signals blocked and a watcher prepared whose end
// action writes "ended" to a pipe; the child exits with 0 when body returns.
template <typename Body>
ChildEnd inChild(Body body) {
  int said[2];
  if (pipe(said) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(said[0]);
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
