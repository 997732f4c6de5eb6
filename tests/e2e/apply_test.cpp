// The round trip on real directories: a run writes its report, the report is edited with sed
// as a user would, and `--apply` carries it out, or refuses it, or skips what it must.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/tmux_run.h"

namespace dupsnoop::e2e {
namespace {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Edits the file in place with sed, as a user would.
void sed(const std::string& script, const std::string& file) {
  std::string command = "sed -i -e " + quoted(script) + " " + quoted(file);
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in dir, as the host has them.
std::set<std::string> namesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

bool says(const Outcome& outcome, const std::string& text) {
  return outcome.out.find(text) != std::string::npos || outcome.err.find(text) != std::string::npos;
}

std::string shown(const Outcome& outcome) {
  return "exit " + std::to_string(outcome.exitCode) + "\n" + outcome.out + outcome.err;
}

// Puts DEL in place of every "???" marker and ERASE in place of every "***" one.
constexpr const char* markSourceAndTargetCopies = "s/^ *??? /DEL /; s/^ *\\*\\*\\* /ERASE /";

// S/A.TXT and its copy T/B.TXT, and the report OUT.BAT of a run on them with both of them
// marked to go (one is always kept); false when the run fails.
bool writeAPairAndItsReportMarked(TempDir& dir) {
  dir.write("S/A.TXT", "alpha");
  dir.write("T/B.TXT", "alpha");
  if (runPiped({"S", "T", "OUT.BAT"}, "", dir.path()).exitCode != 0) return false;
  sed(markSourceAndTargetCopies, dir.path() + "/OUT.BAT");
  return true;
}

bool bothKept(const TempDir& dir) {
  return fs::exists(dir.path() + "/T/B.TXT") && fs::exists(dir.path() + "/S/A.TXT");
}

TEST(ApplyEndToEnd, ARunItsReportEditedADryRunAndTheDeletions) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", std::string("alpha\0", 6));  // a copy by the rule: an extra 00h byte
  // Three long names with aliases AVERYL~1 to ~3, listed in one block: two of them go.
  for (const char* name : {"averylongname_b.txt", "averylongname_c.txt", "averylongname_d.txt"})
    dir.write(std::string("S/") + name, "twin");
  dir.write("S/BIG.DAT", std::string(3000, 'x'));
  dir.write("T/C.TXT", std::string(3000, 'x') + std::string(100, '\0'));
  dir.write("T/D.TXT", "other");
  dir.write("T/E.TXT", "other");
  dir.write("T/SOLO.TXT", "single");
  Outcome run = runPiped({"S", "T", "OUT.BAT"}, "", dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::string report = dir.path() + "/OUT.BAT";
  ASSERT_TRUE(fs::exists(report));
  const std::string written = readFile(report);
  sed(markSourceAndTargetCopies, report);

  Outcome dry = runPiped({"--apply", "OUT.BAT", "--dry-run"}, "", dir.path());
  EXPECT_EQ(dry.exitCode, 0) << shown(dry);
  EXPECT_TRUE(says(dry, "delete S\\B.TXT (line ")) << shown(dry);
  EXPECT_TRUE(says(dry, "), 6 bytes, a copy of S\\A.TXT")) << shown(dry);
  EXPECT_TRUE(says(dry, "delete T\\C.TXT")) << shown(dry);
  EXPECT_TRUE(says(dry, "4 files to delete, 3114 bytes to free; 0 delete lines skipped."))
      << shown(dry);
  EXPECT_TRUE(says(dry, "Dry run: nothing was deleted."));
  // Without a terminal and without --yes nothing is deleted either.
  Outcome unconfirmed = runPiped({"--apply", "OUT.BAT"}, "y\n", dir.path());
  EXPECT_EQ(unconfirmed.exitCode, 1) << shown(unconfirmed);
  EXPECT_TRUE(says(unconfirmed, "Give --yes")) << shown(unconfirmed);
  EXPECT_EQ(namesIn(dir.path() + "/S").size(), 6u);
  EXPECT_EQ(namesIn(dir.path() + "/T").size(), 4u);

  Outcome applied = runPiped({"--apply", "OUT.BAT", "--yes"}, "", dir.path());
  EXPECT_EQ(applied.exitCode, 0) << shown(applied);
  EXPECT_TRUE(says(applied,
                   "Done: 4 files deleted, 3114 bytes freed; all 4 delete lines "
                   "carried out."))
      << shown(applied);
  // Each group keeps the file whose block listed the others: one of each.
  std::set<std::string> source = namesIn(dir.path() + "/S");
  EXPECT_TRUE(source.contains("A.TXT"));
  EXPECT_FALSE(source.contains("B.TXT"));
  EXPECT_TRUE(source.contains("BIG.DAT"));
  EXPECT_EQ(source.size(), 3u) << "one of the three long names stays";
  EXPECT_EQ(namesIn(dir.path() + "/T"), (std::set<std::string>{"D.TXT", "E.TXT", "SOLO.TXT"}));
  EXPECT_EQ(readFile(dir.path() + "/S/A.TXT"), "alpha");
  EXPECT_EQ(readFile(dir.path() + "/S/BIG.DAT"), std::string(3000, 'x'));
  // Nothing else changed: no file made, the report as edited.
  EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"OUT.BAT", "S", "T"}));
  EXPECT_NE(readFile(report), written);

  // Again: everything is gone already, and says so.
  Outcome again = runPiped({"--apply", "OUT.BAT", "--yes"}, "", dir.path());
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_TRUE(says(again, "skip   T\\C.TXT (line ")) << shown(again);
  EXPECT_TRUE(says(again, "): it is no longer there")) << shown(again);
}

struct Refusal {
  std::string what;
  std::function<void(TempDir&, const std::string& report)> change;
  int exitCode;
  std::string reason;
  std::size_t sourceGone = 0, targetGone = 0;  // files that do go
};

TEST(ApplyEndToEnd, EachSkipAndRefusalDeletesNothingItShouldNotAndSaysWhy) {
  const std::vector<Refusal> cases = {
      {"the copy changed since the report",
       [](TempDir& dir, const std::string&) { dir.write("T/B.TXT", "alphz"); }, 1,
       "skip   T\\B.TXT (line 3): it is no longer a copy of S\\A.TXT: their contents differ now", 1,
       0},
      {"the kept file is gone",
       [](TempDir& dir, const std::string&) { fs::remove(dir.path() + "/S/A.TXT"); }, 1,
       "the file it is kept against, S\\A.TXT, is no longer there", 1, 0},
      {"the kept file is marked too",
       [](TempDir&, const std::string& report) {
         sed("s/^REM Source file - S\\\\A.TXT/DEL S\\\\A.TXT/", report);
       },
       1, "the file it is kept against, S\\A.TXT, is marked for deletion too", 1, 0},
      {"an alias that now leads elsewhere",
       [](TempDir& dir, const std::string&) { dir.write("S/averylongname_a.txt", "twin-copy"); }, 1,
       "(line 7): its alias may lead to another file now", 0, 1},
      {"a hard link to the kept file",
       [](TempDir& dir, const std::string&) {
         fs::remove(dir.path() + "/T/B.TXT");
         fs::create_hard_link(dir.path() + "/S/A.TXT", dir.path() + "/T/B.TXT");
       },
       1, "it is the same file as S\\A.TXT, the file it is kept against", 1, 0},
      {"a symbolic link in the copy's place",
       [](TempDir& dir, const std::string&) {
         std::string elsewhere = dir.write("X/B.TXT", "alpha");
         fs::remove(dir.path() + "/T/B.TXT");
         fs::create_symlink(elsewhere, dir.path() + "/T/B.TXT");
       },
       1,
       "skip   T\\B.TXT (line 3): it cannot be deleted: its name is a symbolic link (or no "
       "regular file of its own), and a link is never deleted in place of its file",
       1, 0},
      // Told in the plan: a dry run would otherwise promise it.
      {"a read-only copy",
       [](TempDir& dir, const std::string&) {
         fs::permissions(dir.path() + "/T/B.TXT", fs::perms::owner_read | fs::perms::group_read);
       },
       1, "skip   T\\B.TXT (line 3): it cannot be deleted: it is read-only (for this user)", 1, 0},
      {"a directory in the copy's place",
       [](TempDir& dir, const std::string&) {
         fs::remove(dir.path() + "/T/B.TXT");
         fs::create_directory(dir.path() + "/T/B.TXT");
       },
       1, "skip   T\\B.TXT (line 3): it is no regular file, or it cannot be reached", 1, 0},
      {"a FIFO in the copy's place",
       [](TempDir& dir, const std::string&) {
         fs::remove(dir.path() + "/T/B.TXT");
         ASSERT_EQ(mkfifo((dir.path() + "/T/B.TXT").c_str(), 0644), 0);
       },
       1, "skip   T\\B.TXT (line 3): it is no regular file, or it cannot be reached", 1, 0},
      {"a foreign command",
       [](TempDir&, const std::string& report) { sed("4a COPY S\\\\A.TXT S\\\\Z.TXT", report); }, 2,
       "OUT.BAT is refused and nothing is deleted: line 5: it is a command other than DEL or "
       "ERASE (COPY)"},
      {"a redirection", [](TempDir&, const std::string& report) { sed("3s/$/ > NUL/", report); }, 2,
       "line 3: it holds a redirection or a pipe"},
      {"a file that is not a report",
       [](TempDir& dir, const std::string&) {
         dir.write("OUT.BAT", "DEL T\\B.TXT\r\nDEL S\\AVERYL~2.TXT\r\n");
       },
       2, "it is not a report of this program: it has no separator line"},
  };
  for (const Refusal& c : cases) {
    // S holds A.TXT and two long names that are copies of each other; T holds B.TXT, a copy of
    // A.TXT. The report lists T\B.TXT on line 3 under A.TXT, and one long name on line 7 under
    // the other; both are marked.
    TempDir dir;
    dir.write("S/A.TXT", "alpha");
    dir.write("S/averylongname_b.txt", "twin-copy");
    dir.write("S/averylongname_c.txt", "twin-copy");
    dir.write("T/B.TXT", "alpha");
    ASSERT_EQ(runPiped({"S", "T", "OUT.BAT"}, "", dir.path()).exitCode, 0);
    std::string report = dir.path() + "/OUT.BAT";
    sed(markSourceAndTargetCopies, report);
    c.change(dir, report);
    std::set<std::string> source = namesIn(dir.path() + "/S");
    std::set<std::string> target = namesIn(dir.path() + "/T");
    Outcome applied = runPiped({"--apply", "OUT.BAT", "--yes"}, "", dir.path());
    EXPECT_EQ(applied.exitCode, c.exitCode) << c.what << "\n" << shown(applied);
    EXPECT_TRUE(says(applied, c.reason)) << c.what << "\n" << shown(applied);
    // S\A.TXT stays where the change left it, and one of the long names always does.
    std::set<std::string> after = namesIn(dir.path() + "/S");
    EXPECT_EQ(after.contains("A.TXT"), source.contains("A.TXT")) << c.what;
    EXPECT_TRUE(after.contains("averylongname_b.txt") || after.contains("averylongname_c.txt"))
        << c.what;
    EXPECT_EQ(after.size(), source.size() - c.sourceGone) << c.what;
    EXPECT_EQ(namesIn(dir.path() + "/T").size(), target.size() - c.targetGone) << c.what;
  }
}

// Two applies at once, of a report of S and T and one of T and S, each with its copy of a
// pair marked, each deleted its copy, and neither was left. Each apply now holds both files of
// a deletion (an advisory lock, flock) while it checks them and deletes the one: a file that
// another holds so is left as it is, and goes once the other has let it go.
TEST(ApplyEndToEnd, AFileHeldByAnotherApplyIsLeftAsItIs) {
  for (const std::string held : {"S/A.TXT", "T/B.TXT"}) {
    TempDir dir;
    ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
    int fd = open((dir.path() + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << held;
    ASSERT_EQ(flock(fd, LOCK_EX), 0) << held;
    Outcome applied = runPiped({"--apply", "OUT.BAT", "--yes"}, "", dir.path());
    EXPECT_EQ(applied.exitCode, 1) << held << "\n" << shown(applied);
    const std::string reason =
        held == "S/A.TXT" ? "Skipped T\\B.TXT: the file it is kept against, S\\A.TXT, is held by "
                            "another program now"
                          : "Skipped T\\B.TXT: it is held by another program now";
    EXPECT_TRUE(says(applied, reason)) << held << "\n" << shown(applied);
    EXPECT_TRUE(bothKept(dir)) << held;
    close(fd);
    Outcome again = runPiped({"--apply", "OUT.BAT", "--yes"}, "", dir.path());
    EXPECT_EQ(again.exitCode, 0) << held << "\n" << shown(again);
    EXPECT_FALSE(fs::exists(dir.path() + "/T/B.TXT")) << held;
    EXPECT_TRUE(fs::exists(dir.path() + "/S/A.TXT")) << held;
  }
}

// A file the file system keeps whoever asks (immutable or append-only, chattr +i or +a), or one
// in a directory that keeps its names so, cannot be deleted, root's permissions
// notwithstanding: the plan says so, and a dry run promised these deletions, which then failed.
TEST(ApplyEndToEnd, AnImmutableOrAppendOnlyFileOrDirectoryIsToldInThePlan) {
  struct Case {
    std::string what;
    std::string path;  // whose flags are set
    int flags;
    std::string reason;
  };
  const std::string fileKept =
      "skip   T\\B.TXT (line 3): it cannot be deleted: it is immutable or append-only";
  const std::string directoryKept =
      "skip   T\\B.TXT (line 3): it cannot be deleted: its directory does not let this user "
      "delete it";
  const std::vector<Case> cases = {
      {"an append-only file", "T/B.TXT", FS_APPEND_FL, fileKept},
      {"an immutable file", "T/B.TXT", FS_IMMUTABLE_FL, fileKept},
      {"an append-only directory", "T", FS_APPEND_FL, directoryKept},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
    const std::string flagged = dir.path() + "/" + c.path;
    if (!setAttributeFlags(flagged, c.flags, true))
      GTEST_SKIP() << "the file system's attribute flags cannot be set here (" << c.what << ")";
    Outcome dry = runPiped({"--apply", "OUT.BAT", "--dry-run"}, "", dir.path());
    Outcome applied = runPiped({"--apply", "OUT.BAT", "--yes"}, "", dir.path());
    const bool kept = bothKept(dir);
    ASSERT_TRUE(setAttributeFlags(flagged, c.flags, false)) << c.what;
    EXPECT_EQ(dry.exitCode, 1) << c.what << "\n" << shown(dry);
    EXPECT_TRUE(says(dry, c.reason)) << c.what << "\n" << shown(dry);
    EXPECT_TRUE(says(dry, "0 files to delete, 0 bytes to free; 1 delete line skipped."))
        << c.what << "\n"
        << shown(dry);
    EXPECT_EQ(applied.exitCode, 1) << c.what << "\n" << shown(applied);
    EXPECT_TRUE(says(applied, c.reason)) << c.what << "\n" << shown(applied);
    EXPECT_TRUE(kept) << c.what;
  }
}

// A report renamed to a name that code page 437 cannot write is reached by its alias; given by
// its host name, whose characters became "?", it is not found, with a word of why, and never
// taken for a file whose name holds "?" itself.
TEST(ApplyEndToEnd, AReportNamedOutsideCodePage437IsReachedByItsAlias) {
  TempDir dir;
  ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
  fs::rename(dir.path() + "/OUT.BAT", dir.path() + "/\u5831\u544a.bat");
  Outcome named = runPiped({"--apply", "\u5831\u544a.bat", "--dry-run"}, "", dir.path());
  EXPECT_EQ(named.exitCode, 2) << shown(named);
  EXPECT_TRUE(says(named,
                   "cannot read the report ??.bat: File not found (a character of its name has no "
                   "code page 437 form and stands as ?: give the file's 8.3 alias, such as "
                   "FILE~1.BAT, or rename it)"))
      << shown(named);
  Outcome aliased = runPiped({"--apply", "FILE~1.BAT", "--dry-run"}, "", dir.path());
  EXPECT_EQ(aliased.exitCode, 0) << shown(aliased);
  EXPECT_TRUE(says(aliased, "delete T\\B.TXT (line 3), 5 bytes, a copy of S\\A.TXT"))
      << shown(aliased);
  // Nor does the name given lead to another report whose host name is spelt with those "?".
  fs::copy_file(dir.path() + "/\u5831\u544a.bat", dir.path() + "/??.bat");
  Outcome spelt = runPiped({"--apply", "\u5831\u544a.bat", "--dry-run"}, "", dir.path());
  EXPECT_EQ(spelt.exitCode, 2) << shown(spelt);
  EXPECT_TRUE(says(spelt, "cannot read the report ??.bat: File not found")) << shown(spelt);
  EXPECT_TRUE(bothKept(dir));
}

TEST(ApplyEndToEnd, OnATerminalThePlanIsShownAndOneQuestionAsked) {
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  for (const std::string answer : {"n", "y", "C-c"}) {
    TempDir dir;
    ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
    // Ctrl-C gives the question up: nothing deleted, and the end of a program Ctrl-C ends.
    const bool interrupt = answer == "C-c";
    TerminalOutcome run =
        interrupt ? runInTerminalControlled({"--apply", "OUT.BAT"}, {{answer}, 0}, dir.path())
                  : runInTerminal({"--apply", "OUT.BAT"}, {answer}, dir.path());
    std::string screen;
    for (const std::string& row : run.rows) screen += row + "\n";
    EXPECT_NE(screen.find("delete T\\B.TXT (line 3), 5 bytes, a copy of S\\A.TXT"),
              std::string::npos)
        << screen;
    const std::string asked = interrupt ? "Delete 1 file? [y/N]" : "Delete 1 file? [y/N] " + answer;
    EXPECT_NE(screen.find(asked), std::string::npos) << screen;
    EXPECT_TRUE(run.echoRestored);
    if (interrupt) {
      EXPECT_EQ(run.exitCode, 128 + SIGINT) << screen;
      EXPECT_NE(screen.find("Nothing was deleted."), std::string::npos) << screen;
      EXPECT_TRUE(fs::exists(dir.path() + "/T/B.TXT"));
    } else if (answer == "y") {
      EXPECT_EQ(run.exitCode, 0) << screen;
      EXPECT_FALSE(fs::exists(dir.path() + "/T/B.TXT"));
    } else {
      EXPECT_EQ(run.exitCode, 1) << screen;
      EXPECT_NE(screen.find("Nothing was deleted."), std::string::npos) << screen;
      EXPECT_TRUE(fs::exists(dir.path() + "/T/B.TXT"));
    }
    EXPECT_TRUE(fs::exists(dir.path() + "/S/A.TXT"));
  }
}

// Standard output a pipe whose reader has gone before the program writes: it ends by SIGPIPE,
// as a run does, quietly, and deletes nothing, its plan never seen.
TEST(ApplyEndToEnd, APipeClosedByItsReaderEndsItBySigpipeBeforeAnyDeletion) {
  TempDir dir;
  ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
  const std::string errors = dir.path() + "/errors.txt";
  const std::string command = "cd " + quoted(dir.path()) + " && exec " + quoted(DUPSNOOP_BINARY) +
                              " --apply OUT.BAT --yes 2>" + quoted(errors);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  close(out[0]);  // the reader gone before anything is written
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[1]);
    signal(SIGPIPE, SIG_DFL);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << status;
  EXPECT_EQ(readFile(errors), "");
  EXPECT_TRUE(bothKept(dir));
}

// A signal sent while the question waits (kill, a terminal that hangs up) ends the program by
// that signal, as it ends a run: nothing deleted, and the terminal's modes put back first.
TEST(ApplyEndToEnd, ASignalAtTheQuestionPutsTheTerminalBack) {
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
    TerminalOutcome run = runInTerminalControlled({"--apply", "OUT.BAT"}, {{}, signal}, dir.path());
    EXPECT_EQ(run.exitCode, 128 + signal);
    EXPECT_TRUE(run.echoRestored);
    EXPECT_TRUE(bothKept(dir));
  }
}

// A question stopped under a shell, started in the background (`&`: it stops before it sets
// the terminal's modes) or stopped by SIGSTOP or SIGTSTP while it waits: the shell's `kill %1`
// (SIGTERM, then SIGCONT) ends it at once, not at `fg`: nothing deleted, the terminal as the
// shell has it.
TEST(ApplyEndToEnd, AStoppedQuestionEndsAtTheShellsKill) {
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  for (int stop : {0, SIGSTOP, SIGTSTP}) {
    const bool startedInBackground = stop == 0;
    SCOPED_TRACE(startedInBackground ? "started with &" : strsignal(stop));
    TempDir dir;
    ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
    TmuxRun run(
        {"--apply", "OUT.BAT"}, dir.path(), 80, 25,
        startedInBackground ? TmuxRun::Job::UnderShellInBackground : TmuxRun::Job::UnderShell);
    if (!startedInBackground) {
      ASSERT_TRUE(run.waitForText("Delete 1 file? [y/N]"));
      ASSERT_TRUE(run.waitForKeyRead());
      run.signal(stop);
    }
    ASSERT_TRUE(run.waitUntilStopped());
    EXPECT_TRUE(run.killFromTheShell()) << "still there";
    EXPECT_FALSE(run.keyMode());
    EXPECT_TRUE(bothKept(dir));
  }
}

// The terminal's stop and quit keys at the question do what they do elsewhere, though the
// question reads its keys with the terminal's signal keys off: Ctrl-Z stops it under a shell,
// `fg` brings the question back to take its answer; Ctrl-\ ends the program by SIGQUIT. The
// terminal's modes are put back, and nothing is deleted that was not confirmed.
TEST(ApplyEndToEnd, CtrlZAndCtrlBackslashAtTheQuestionStopAndQuit) {
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
  {
    TmuxRun run({"--apply", "OUT.BAT"}, dir.path(), 80, 25, TmuxRun::Job::UnderShell);
    ASSERT_TRUE(run.waitForText("Delete 1 file? [y/N]"));
    ASSERT_TRUE(run.waitForKeyRead());
    run.type("n");
    ASSERT_TRUE(run.waitForText("Delete 1 file? [y/N] n"));
    run.keys({"C-z"});
    ASSERT_TRUE(run.waitUntilStopped()) << "Ctrl-Z stopped nothing";
    EXPECT_FALSE(run.keyMode());
    run.typeLine("fg");
    ASSERT_TRUE(run.waitForKeyRead());
    // The question stands again where the cursor is, under the shell's lines, with what was
    // typed of its answer.
    std::string cursorLine;
    for (int tries = 0; tries < 100; ++tries) {
      std::vector<std::string> rows = run.rows();
      int row = run.cursorRow();
      cursorLine = row >= 1 && row <= static_cast<int>(rows.size()) ? rows[row - 1] : "";
      if (cursorLine == "Delete 1 file? [y/N] n") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(cursorLine, "Delete 1 file? [y/N] n");
    run.keys({"Enter"});
    EXPECT_TRUE(run.waitUntilGone());
    EXPECT_FALSE(run.keyMode());
  }
  EXPECT_TRUE(fs::exists(dir.path() + "/T/B.TXT"));
  TerminalOutcome quit = runInTerminalControlled({"--apply", "OUT.BAT"}, {{"C-\\"}}, dir.path());
  EXPECT_EQ(quit.exitCode, 128 + SIGQUIT);
  EXPECT_TRUE(quit.echoRestored);
  EXPECT_TRUE(bothKept(dir));
}

// A stop sent while the question waits where no shell's job control could continue it (a
// window or an ssh session started straight on the program; here a pane whose only shell
// runs it without job control) stops nothing, and a signal the program was started with
// ignored (nohup's SIGHUP) ends nothing: the question still takes its answer.
TEST(ApplyEndToEnd, AtTheQuestionAStopNoOneCouldContinueAndAnIgnoredSignalLeaveItAsking) {
  if (!terminalAvailable()) GTEST_SKIP() << "tmux is not installed";
  struct Case {
    int signal;
    std::vector<int> ignored;
  };
  for (const Case& c : {Case{SIGTSTP, {}}, Case{SIGHUP, {SIGHUP}}, Case{SIGTERM, {SIGTERM}}}) {
    SCOPED_TRACE(strsignal(c.signal));
    TempDir dir;
    ASSERT_TRUE(writeAPairAndItsReportMarked(dir));
    TerminalControl control;
    control.signal = c.signal;
    control.keysAfter = {"n", "Enter"};
    control.ignored = c.ignored;
    TerminalOutcome run = runInTerminalControlled({"--apply", "OUT.BAT"}, control, dir.path());
    EXPECT_EQ(run.exitCode, 1) << "not asked to the end";  // the deletion was not confirmed
    EXPECT_TRUE(run.echoRestored);
    EXPECT_TRUE(bothKept(dir));
  }
}

}  // namespace
}  // namespace dupsnoop::e2e
