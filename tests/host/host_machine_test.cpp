/*
 * Checks the decisions and endings of a run on the host: which display it uses, the command tail
 * it sees, the text and exit code of a failure, where progress goes and where a new thread starts.
 * Pure decisions are tables of cases compared in a loop, with the row named in the message where
 * the value alone would not tell. The machine takes its effects as callbacks, so the tests pass
 * lambdas that leave a mark and then check the order of the marks. Endings stop the process, so
 * they run in the child of a death test. The processor test changes the affinity of the test's own
 * thread and has to put it back.
 */
#include "platform/host/host_machine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host/display_choice.h"
#include "platform/host/host_errors.h"

namespace dupsnoop::platform::host {
namespace {

// Drawing, colour and key editing are separate results: with input piped the screen is still drawn
// in colour but keys are not edited, while a terminal of 79 columns is not drawn on yet keeps
// editing.
TEST(DisplayChoice, DecidedOnceFromTheFacts) {
  struct Case {
    const char* name;
    DisplayFacts facts;
    bool draw, monochrome, edit;
  };
  // Rows that give no size rely on the defaults of the facts, which must not count as too small:
  // the first row expects drawing without naming one.
  std::vector<Case> cases{
      {"a colour terminal", {true, true, "xterm-256color", ""}, true, false, true},
      {"NO_COLOR", {true, true, "xterm", "1"}, true, true, true},
      {"empty NO_COLOR counts as unset", {true, true, "xterm", ""}, true, false, true},
      {"unknown terminal type", {true, true, "unknown", ""}, true, true, true},
      {"no terminal type", {true, true, "", ""}, true, true, true},
      {"dumb terminal: a transcript", {true, true, "dumb", ""}, false, true, false},
      {"output piped", {false, true, "xterm", ""}, false, true, false},
      {"input piped", {true, false, "xterm", ""}, true, false, false},
      {"both piped", {false, false, "dumb", ""}, false, true, false},
      {"80 x 25 exactly", {true, true, "xterm", "", 80, 25}, true, false, true},
      {"a large terminal", {true, true, "xterm", "", 200, 60}, true, false, true},
      {"79 columns: a transcript", {true, true, "xterm", "", 79, 50}, false, true, true},
      {"24 rows: a transcript, typed through the line editor",
       {true, true, "xterm", "", 132, 24},
       false,
       true,
       true},
      {"a size it does not tell", {true, true, "xterm", "", 0, 0}, true, false, true},
  };
  for (const Case& c : cases) {
    DisplayChoice choice = chooseDisplay(c.facts);
    EXPECT_EQ(choice.drawOnTerminal, c.draw) << c.name;
    EXPECT_EQ(choice.monochrome, c.monochrome) << c.name;
    EXPECT_EQ(choice.editKeys, c.edit) << c.name;
    // Both bits of 0x30 must be set for monochrome; a byte with one of them, such as 0x21, counts
    // as colour.
    EXPECT_EQ((choice.equipmentByte() & 0x30) == 0x30, c.monochrome) << c.name;
    // Too small is expected just where the size is what prevents drawing. At 79 x 50 on an xterm
    // it is true; with output piped or a dumb terminal it is false, although nothing is drawn
    // there either.
    EXPECT_EQ(choice.tooSmall, c.facts.outputIsTerminal && c.facts.term != "dumb" && !c.draw)
        << c.name;
  }
}

// Each argument from UTF-8 to code page 437: a C1 control, like any character without a byte,
// becomes "?".
TEST(HostMachine, CommandTailIsTheArgumentsJoinedAndCutAtCr) {
  struct Case {
    std::vector<std::string> arguments;
    std::string tail;
  };
  // Slashes turn into backslashes, and one space stands between arguments even when one is empty,
  // hence " x". Two UTF-8 bytes of an accented letter become the single byte 0x82. The literal
  // with 0x9b is split because a following b would be read as another hex digit of the escape. A
  // CR drops the rest of its argument and the arguments after it.
  for (const Case& c : std::vector<Case>{{{}, ""},
                                         {{"C:\\SRC"}, "C:\\SRC"},
                                         {{"photos/", "/data/b/"}, "photos\\ \\data\\b\\"},
                                         {{"a", "b", "report.txt"}, "a b report.txt"},
                                         {{"with space", ">"}, "with space >"},
                                         {{"", "x"}, " x"},
                                         {{"caf\xc3\xa9", "\xe2\x95\x90"}, "caf\x82 \xcd"},
                                         {{"a\xc2\x9b"
                                           "b"},
                                          "a?b"},
                                         {{"cut\rhere", "gone"}, "cut"}}) {
    EXPECT_EQ(commandTailOf(c.arguments), c.tail);
  }
}

TEST(HostMachine, ReportsAFixedFreeStorageThatGivesTheLargestBlocks) {
  HostMachine machine(0x21, "tail", nullptr);
  // The bound is strict: 33792 is the smallest value that passes.
  EXPECT_GT(machine.freeStorage(), 33791u);
  EXPECT_EQ(machine.equipmentByte(), 0x21);
  EXPECT_EQ(machine.commandTail(), "tail");
}

// With an empty path the colon and space before it go too, so the line ends right after the
// message.
TEST(HostMachine, FailureLineNamesTheFailureAndThePath) {
  EXPECT_EQ(failureLine(FatalError::DiskFull, "REPORT.TXT"), "dupsnoop: Disk full: REPORT.TXT\n");
  EXPECT_EQ(failureLine(FatalError::OutOfMemory, ""), "dupsnoop: Out of memory\n");
  // The name is shown as code page 437 in UTF-8: 0x82 becomes an accented e, and the escape byte
  // 0x1b becomes a left arrow. The "[2J" after it is thus plain text and cannot clear the
  // terminal.
  EXPECT_EQ(failureLine(FatalError::BadFileName, "caf\x82\x1b[2J"),
            "dupsnoop: Bad file name: caf\xc3\xa9\xe2\x86\x90[2J\n");
}

TEST(HostMachineDeathTest, EndsShowTheLastScreenFirstAndExitWithTheirCodes) {
  // The fast style forks the child and runs the statement there directly, without starting the
  // test program again.
  GTEST_FLAG_SET(death_test_style, "fast");
  auto end = [](bool failure) {
    // The mark goes to stderr because that is the stream a death test matches its pattern against.
    HostMachine machine(0x31, "", [] { std::fputs("[screen finished]", stderr); });
    // abortRun must not return: if it did, terminate(3) would follow and the exit code would be 3
    // instead of 1.
    if (failure) machine.abortRun(FatalError::PermissionDenied, "R.TXT");
    machine.terminate(3);
  };
  EXPECT_EXIT(end(false), ::testing::ExitedWithCode(3), "\\[screen finished\\]");
  EXPECT_EXIT(end(true), ::testing::ExitedWithCode(1),
              "\\[screen finished\\]dupsnoop: Permission denied: R.TXT");
}

// Output that was lost turns a normal end into the end after that failure, and progress shown
// while the passes run ends the run at once.
TEST(HostMachineDeathTest, AnOutputFailureIsNoSuccess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  auto end = [](bool midway) {
    HostMachine machine(0x31, "", [] { std::fputs("[screen finished]", stderr); });
    // The check reports a full disk each time it is asked, so even terminate(0) has to end with
    // code 1 and the failure line.
    machine.setOutputCheck([] { return std::optional<FatalError>(FatalError::DiskFull); });
    if (midway) machine.showProgress(PassProgress{});
    machine.terminate(0);
  };
  EXPECT_EXIT(end(false), ::testing::ExitedWithCode(1), "\\[screen finished\\]dupsnoop: Disk full");
  EXPECT_EXIT(end(true), ::testing::ExitedWithCode(1), "\\[screen finished\\]dupsnoop: Disk full");
  // A reader that has gone: quietly, by SIGPIPE, once the screen is finished, and whatever
  // SIGPIPE's disposition was.
  auto gone = [](bool midway) {
    // SIGPIPE is ignored beforehand, so the child can die by it only if the ending first restores
    // the signal's default action.
    signal(SIGPIPE, SIG_IGN);
    HostMachine machine(0x31, "", [] { std::fputs("[screen finished]", stderr); });
    // The second callback says that the reader has gone, and it outranks the failure from the
    // first: no "Disk full" line may appear.
    machine.setOutputCheck([] { return std::optional<FatalError>(FatalError::DiskFull); },
                           [] { return true; });
    if (midway) machine.showProgress(PassProgress{});
    machine.terminate(0);
  };
  // The anchors at both ends make any output besides the mark a failure, and the child must die by
  // the signal, not exit with a code.
  EXPECT_EXIT(gone(false), ::testing::KilledBySignal(SIGPIPE), "^\\[screen finished\\]$");
  EXPECT_EXIT(gone(true), ::testing::KilledBySignal(SIGPIPE), "^\\[screen finished\\]$");
}

TEST(HostMachine, ProgressGoesToTheDisplayGiven) {
  HostMachine machine(0x21, "", nullptr);
  machine.showProgress(PassProgress{});  // nowhere to show it yet: nothing happens
  std::string seen;
  // The first callback appends the pass letter and the second, for clearing, a dot, so "AB."
  // proves both the calls and their order.
  machine.setProgressDisplay([&](const PassProgress& p) { seen += p.pass; }, [&] { seen += '.'; });
  machine.showProgress(PassProgress{'A', 1, 2, 3, 4});
  machine.showProgress(PassProgress{'B', 1, 2, 3, 4});
  machine.clearProgress();
  EXPECT_EQ(seen, "AB.");
}

// A placed thread starts on another processor than its starter and then may run on every
// processor its starter may: it is never left tied to one. On one processor it is an ordinary
// thread.
TEST(HostMachine, PlacedThreadsStartElsewhereAndAreLeftFree) {
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  // With one processor the count of two is skipped; with two, the last count repeats the second.
  for (std::size_t allowedCount : {std::size_t{1}, std::size_t{2}, cpus.size()}) {
    if (allowedCount > cpus.size()) continue;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    for (std::size_t i = 0; i < allowedCount; ++i) CPU_SET(cpus[i], &allowed);
    // The limit is set on this thread before it starts others, since a new thread inherits its
    // starter's mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    int elsewhere = 0;
    for (int k = 0; k < 8; ++k) {
      const int starter = sched_getcpu();
      int first = -1;
      cpu_set_t seen;
      CPU_ZERO(&seen);
      // Both values are taken inside the thread, so the mask must already be free when its body
      // runs. The join below makes them fit to read here.
      std::thread thread = startPlacedThread([&] {
        first = sched_getcpu();
        sched_getaffinity(0, sizeof seen, &seen);
      });
      thread.join();
      EXPECT_TRUE(CPU_EQUAL(&seen, &allowed)) << allowedCount << " processors";
      EXPECT_TRUE(CPU_ISSET(first, &allowed)) << first;
      if (first != starter) ++elsewhere;
    }
    // The starter may move meanwhile: most, not all, need to have started elsewhere.
    if (allowedCount > 1) {
      // Six of the eight starts must land elsewhere, which leaves room for two where the starter
      // itself moved.
      EXPECT_GE(elsewhere, 6) << allowedCount << " processors";
    }
  }
  // Later tests in this process would otherwise inherit a narrowed mask.
  sched_setaffinity(0, sizeof all, &all);
}

// ENOENT stands twice because the flag decides whether a file or a path is reported missing;
// ENOTDIR means a missing path even with the flag off.
TEST(HostErrors, HostErrorsMapToTheProgramsFailures) {
  struct Case {
    int error;
    bool missingIsPath;
    FatalError fatal;
  };
  for (const Case& c : std::vector<Case>{{ENOENT, false, FatalError::FileNotFound},
                                         {ENOENT, true, FatalError::PathNotFound},
                                         {ENOTDIR, false, FatalError::PathNotFound},
                                         {EACCES, false, FatalError::PermissionDenied},
                                         {EPERM, false, FatalError::PermissionDenied},
                                         {EROFS, false, FatalError::PermissionDenied},
                                         {EISDIR, false, FatalError::PathFileAccessError},
                                         {EMFILE, false, FatalError::TooManyFiles},
                                         {ENFILE, false, FatalError::TooManyFiles},
                                         {ENOSPC, false, FatalError::DiskFull},
                                         {EDQUOT, false, FatalError::DiskFull},
                                         {EIO, false, FatalError::DeviceIoError},
                                         {ENAMETOOLONG, false, FatalError::BadFileName},
                                         {EINVAL, false, FatalError::BadFileName},
                                         {EILSEQ, false, FatalError::BadFileName},
                                         {ENOMEM, false, FatalError::OutOfMemory}}) {
    EXPECT_EQ(fatalErrorFromErrno(c.error, c.missingIsPath), c.fatal) << c.error;
  }
}

}  // namespace
}  // namespace dupsnoop::platform::host
