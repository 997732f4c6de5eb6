// Standard streams at their edges: output that cannot be written does not pass for a success,
// and input that never ends a line still gets answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace dupsnoop::e2e {
namespace {

enum class Output { Full, Closed, ReaderGone, ReaderGoneSigpipeIgnored, ReaderLeaves, Collected };

// How much of standard output a ReaderLeaves reader takes before it closes its end of the pipe.
constexpr std::size_t readerTakes = 4096;

// Runs the program with args, input on its standard input (or the file inputPath, opened for
// reading), standard error collected, and standard output on /dev/full, closed, a pipe whose
// reader has gone, a pipe whose reader takes its first readerTakes bytes and then closes it
// (as `head -c` does), or collected.
Outcome runWithOutput(Output output, const std::vector<std::string>& args, const std::string& input,
                      const char* inputPath = nullptr, const std::string& cwd = "") {
  int in[2], err[2], out[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  // Nobody reads standard output.
  if (output != Output::Collected && output != Output::ReaderLeaves) close(out[0]);
  pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(inputPath != nullptr ? open(inputPath, O_RDONLY) : in[0], 0);
    dup2(err[1], 2);
    if (output == Output::Full) {
      int full = open("/dev/full", O_WRONLY);
      dup2(full, 1);
    } else if (output == Output::Closed) {
      close(1);
    } else {
      dup2(out[1], 1);
    }
    signal(SIGPIPE, output == Output::ReaderGoneSigpipeIgnored ? SIG_IGN : SIG_DFL);
    // A run that reads without end is stopped (its search of what it holds, again and again,
    // keeps the memory it takes by then small).
    alarm(30);
    setenv("TERM", "dumb", 1);
    std::vector<std::string> copies = args;
    std::vector<char*> argv{const_cast<char*>(DUPSNOOP_BINARY)};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(DUPSNOOP_BINARY, argv.data());
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  close(out[1]);
  Outcome outcome{{}, {}, -1};
  char chunk[4096];
  if (output == Output::ReaderLeaves) {
    for (ssize_t n; outcome.out.size() < readerTakes &&
                    (n = read(out[0], chunk, readerTakes - outcome.out.size())) > 0;)
      outcome.out.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
  }
  if (output == Output::Collected) {
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
      outcome.out.append(chunk, static_cast<std::size_t>(n));
    close(out[0]);
  }
  for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
    outcome.err.append(chunk, static_cast<std::size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

TEST(OutputFailure, AnUnwritableTranscriptEndsThroughTheFatalErrorPath) {
  TempDir dir;
  std::string empty = dir.mkdir("EMPTY");
  struct Case {
    const char* what;
    Output output;
    std::vector<std::string> args;
    std::string input;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a full disk, the whole run without a question",
       Output::Full,
       {empty, empty},
       "",
       "dupsnoop: Disk full\n"},
      {"a full disk, at the first prompt", Output::Full, {}, "\n", "dupsnoop: Disk full\n"},
      {"closed, the whole run", Output::Closed, {empty, empty}, "", "dupsnoop: Device I/O error\n"},
      {"closed, at the first prompt", Output::Closed, {}, "\n", "dupsnoop: Device I/O error\n"},
  };
  for (const Case& c : cases) {
    Outcome run = runWithOutput(c.output, c.args, c.input);
    EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.err;
    EXPECT_EQ(run.err, c.message) << c.what;
  }
}

// A reader that stops reading is no failure to report: the run ends quietly by SIGPIPE, also
// when it was started with SIGPIPE ignored, in the middle of a run or at a prompt.
TEST(OutputFailure, APipeClosedByItsReaderEndsQuietly) {
  TempDir dir;
  std::string empty = dir.mkdir("EMPTY");
  for (Output output : {Output::ReaderGone, Output::ReaderGoneSigpipeIgnored}) {
    for (const auto& [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{empty, empty}, ""}, {{}, "\n"}}) {
      Outcome run = runWithOutput(output, args, input);
      EXPECT_EQ(run.exitCode, 128 + SIGPIPE) << args.size() << run.err;
      EXPECT_EQ(run.err, "");
    }
  }
}

// Answers typed on a terminal (standard input a pseudo-terminal), the transcript to a pipe
// whose reader takes its first bytes and then leaves, while the run waits at its first
// question: the run ends by SIGPIPE without anything typed. A run that has not ended 60 s
// after the reader left is killed (and its exit code then tells SIGKILL).
TEST(OutputFailure, AReaderThatLeavesWhileAnAnswerIsTypedEndsTheRun) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  int out[2], err[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(terminal.c_str(), O_RDWR | O_NOCTTY);
    dup2(in, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    signal(SIGPIPE, SIG_DFL);
    setenv("TERM", "dumb", 1);
    execl(DUPSNOOP_BINARY, DUPSNOOP_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // The first bytes of the title: the run is under way; then the reader leaves.
  char first[16];
  ASSERT_EQ(read(out[0], first, sizeof first), static_cast<ssize_t>(sizeof first));
  close(out[0]);
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 6000 && !ended; ++waited) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string errors;
  char chunk[4096];
  for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;)
    errors.append(chunk, static_cast<std::size_t>(n));
  close(err[0]);
  close(master);
  ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status) << errors;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE) << errors;
  EXPECT_EQ(errors, "");
}

std::string readFileAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A reader that leaves while the last pass prints its pairs ends the run before the report is
// written: the run ends by SIGPIPE, so an earlier report stays as it was and no new one is
// made. The source holds enough copies that the pairs of the last pass (the source within
// itself) are many times what the reader takes and the pipe holds; the target holds one file,
// so the passes before it print almost nothing.
TEST(OutputFailure, AReaderThatLeavesDuringTheLastPassLeavesTheReportAsItWas) {
  TempDir dir;
  for (int i = 0; i < 3600; ++i)
    dir.write("S/F" + std::to_string(i) + ".TXT", "copy " + std::to_string(i % 10) + "\n");
  dir.write("T/OTHER.DAT", "something else\n");
  Outcome whole = runWithOutput(Output::Collected, {"S", "T"}, "", nullptr, dir.path());
  ASSERT_EQ(whole.exitCode, 0) << whole.err;
  ASSERT_GT(whole.out.size(), readerTakes + (std::size_t{1} << 17));
  for (const bool earlier : {false, true}) {
    const std::string report = dir.path() + "/OUT.BAT";
    std::remove(report.c_str());
    if (earlier) dir.write("OUT.BAT", "an earlier report\r\n");
    Outcome run =
        runWithOutput(Output::ReaderLeaves, {"S", "T", "OUT.BAT"}, "", nullptr, dir.path());
    EXPECT_EQ(run.exitCode, 128 + SIGPIPE) << run.err;
    EXPECT_EQ(run.err, "");
    if (earlier) {
      EXPECT_TRUE(readFileAt(report) == "an earlier report\r\n") << "the report was replaced";
    } else {
      EXPECT_NE(access(report.c_str(), F_OK), 0) << "a report was written";
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(entry.path().filename().string().rfind(".dupsnoop-", 0), std::string::npos)
          << entry.path();
  }
}

// An apply whose plan cannot be written deletes nothing: on a full disk or a closed output it
// says so on standard error and ends with 1; a reader that has gone ends it by SIGPIPE.
TEST(OutputFailure, AnApplyWhosePlanCannotBeWrittenDeletesNothing) {
  TempDir dir;
  dir.write("S/A.TXT", "alpha");
  std::string copy = dir.write("T/B.TXT", "alpha");
  ASSERT_EQ(runPiped({"S", "T", "OUT.BAT"}, "", dir.path()).exitCode, 0);
  std::string report = readFileAt(dir.path() + "/OUT.BAT");
  const std::string marker = std::string(17, ' ') + "***";
  const std::size_t at = report.find(marker);
  ASSERT_NE(at, std::string::npos) << report;
  report.replace(at, marker.size(), "DEL");
  dir.write("OUT.BAT", report);
  struct Case {
    Output output;
    int exitCode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Output::Full, 1,
       "dupsnoop: standard output: Disk full: the plan could not be shown, and nothing was "
       "deleted\n"},
      {Output::Closed, 1,
       "dupsnoop: standard output: Device I/O error: the plan could not be shown, and nothing "
       "was deleted\n"},
      {Output::ReaderGone, 128 + SIGPIPE, ""},
      {Output::ReaderGoneSigpipeIgnored, 128 + SIGPIPE, ""},
  };
  for (const Case& c : cases) {
    Outcome run = runWithOutput(c.output, {"--apply", "OUT.BAT", "--yes"}, "", nullptr, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(readFileAt(copy), "alpha");
  }
}

// No control character reaches the transcript raw: C0 and DEL but the line ends, and, as UTF-8,
// C1 (U+0080 to U+009F).
bool hasRawControls(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7f) return true;
    if (b == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0)
      return true;
  }
  return false;
}

// Text given on the command line or typed: each character one cell in code page 437, shown in
// UTF-8 again; a C1 control (the 8-bit CSI) and a character without a code page 437 form become
// "?", an ASCII control shows as its glyph.
TEST(CharactersAtTheEdges, ArgumentsAndAnswersAreShownOneCharacterACell) {
  Outcome given = runPiped({"caf\u00e9\u009b"
                            "x",
                            "\u20ac\x01"},
                           "");
  EXPECT_NE(given.out.find("   ERROR ======> CAF\u00e9?X\\\n"), std::string::npos) << given.out;
  EXPECT_FALSE(hasRawControls(given.out));
  Outcome typed = runPiped({}, "caf\u00e9\u009b[2J\x1b[1m\n\n");
  EXPECT_NE(typed.out.find("=> caf\u00e9?[2J\u2190[1m\n"), std::string::npos) << typed.out;
  EXPECT_FALSE(hasRawControls(typed.out));
}

// Input without a line end at all: each prompt returns, the transcript stays small, and the
// run ends.
TEST(InputWithoutLineEnds, FromDevZeroThePromptsReturnAndTheRunEnds) {
  Outcome run = runWithOutput(Output::Collected, {}, "", "/dev/zero");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("PROGRAM ENDED BY OPERATOR"), std::string::npos) << run.out;
  EXPECT_LT(run.out.size(), 20000u);
}

// Input that cannot be read (a directory given as standard input) ends the run as a failure at
// the first prompt, not as the operator's empty answer.
TEST(InputThatCannotBeRead, ADirectoryAsStandardInputIsAFailure) {
  Outcome run = runWithOutput(Output::Collected, {}, "", "/");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_EQ(run.err, "dupsnoop: Path/File access error\n");
  EXPECT_EQ(run.out.find("PROGRAM ENDED BY OPERATOR"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace dupsnoop::e2e
