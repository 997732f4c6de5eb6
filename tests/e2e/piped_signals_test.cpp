// Signals that reach a piped run before its signal watcher is up: they wait, and are taken as
// the watcher would have taken them.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

namespace fs = std::filesystem;

TEST(PipedSignals, AnEndSignalThatCameDuringAShortRunEndsItByThatSignal) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", "alpha");
  dir.write("T/C.TXT", "other");
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Outcome run = runPipedWithSignalWaiting(signal, {"S", "T", ">"}, "", dir.path());
    EXPECT_EQ(run.exitCode, 128 + signal) << run.out << run.err;
    // The transcript is whole up to where the signal was taken: its last line is ended.
    ASSERT_FALSE(run.out.empty());
    EXPECT_TRUE(run.out.ends_with("\n")) << run.out;
  }
}

// Started with an end signal ignored (nohup's SIGHUP; the SIGINT and SIGQUIT that a shell
// ignores for a job it starts in the background; `trap '' TERM`), the run keeps it ignored: the
// signal ends nothing, and the report is written.
TEST(PipedSignals, AnEndSignalIgnoredFromTheStartEndsNothing) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", "alpha");
  dir.write("T/C.TXT", "other");
  const std::string whole = runPiped({"S", "T", "R.BAT"}, "", dir.path()).out;
  ASSERT_TRUE(whole.ends_with(" The number of bytes of wasted diskspace 2048 \n")) << whole;
  for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(signal);
    fs::remove(dir.path() + "/R.BAT");
    Outcome run = runPipedWithSignalIgnored(signal, {"S", "T", "R.BAT"}, "", dir.path());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, whole);
    EXPECT_TRUE(fs::exists(dir.path() + "/R.BAT"));
  }
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeDuplicates(TempDir& dir) {
  dir.write("S/A.TXT", "alpha");
  dir.write("S/B.TXT", "alpha");
  dir.write("T/C.TXT", "alpha");
  dir.write("OLD.BAT", "an older report");
}

// Whether the watcher takes the signal before the report is begun or only at the end is a
// matter of timing; either way the report is whole or not there (an older one as it was), and
// no temporary file is left.
TEST(PipedSignals, ARunEndedByASignalLeavesItsReportWholeOrNotWrittenAndNoTemporaryFile) {
  for (const std::string report : {"NEW.BAT", "OLD.BAT"}) {
    SCOPED_TRACE(report);
    TempDir plain;
    writeDuplicates(plain);
    ASSERT_EQ(runPiped({"S", "T", report}, "", plain.path()).exitCode, 0);
    const std::string whole = readFile(plain.path() + "/" + report);
    ASSERT_TRUE(whole.ends_with("END OF FILE " + report + "\r\n")) << whole;

    TempDir dir;
    writeDuplicates(dir);
    Outcome run = runPipedWithSignalWaiting(SIGTERM, {"S", "T", report}, "", dir.path());
    EXPECT_EQ(run.exitCode, 128 + SIGTERM) << run.out << run.err;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string().rfind(".dupsnoop-", 0), 0u)
          << "a temporary file was left: " << entry.path();
    }
    if (fs::exists(dir.path() + "/NEW.BAT")) {
      EXPECT_EQ(readFile(dir.path() + "/NEW.BAT"), whole);
    }
    const std::string old = readFile(dir.path() + "/OLD.BAT");
    if (report != "OLD.BAT") {
      EXPECT_EQ(old, "an older report");
    } else if (old != "an older report") {
      EXPECT_EQ(old, whole);
    }
  }
}

// Piped into a pager that is left waiting, the run fills the pipe and waits in a write; an
// end signal (the pager's reader pressing Ctrl-C, a SIGTERM) ends it all the same, at once:
// by that signal, with no report and no temporary file left.
TEST(PipedSignals, AnEndSignalEndsARunWaitingToWriteToAPipeThatIsNotRead) {
  TempDir dir;
  // Every file a copy of every other: thousands of pairs, far more than the pipe holds.
  for (int i = 0; i < 1000; ++i) {
    dir.write("S/F" + std::to_string(i), "same");
    dir.write("T/G" + std::to_string(i), "same");
  }
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Outcome run = runPipedUnreadThenSignalled(signal, {"S", "T", "R.BAT", ">"}, dir.path());
    EXPECT_EQ(run.exitCode, 128 + signal) << run.err;
    EXPECT_NE(run.out.find(" DUP  = T\\G"), std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string().rfind(".dupsnoop-", 0), 0u)
          << "a temporary file was left: " << entry.path();
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/R.BAT"));
  }
}

}  // namespace
}  // namespace dupsnoop::e2e
