#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_line_input.h"
#include "platform/screen.h"
#include "platform/transcript.h"

namespace dupsnoop::platform::host {
namespace {

struct Answered {
  std::vector<std::string> answers;
  std::vector<std::string> transcript;
  int reads = 0;
};

// How the program's console takes the reading: the prompt shown before each read, and the
// answers echoed by the terminal they were typed on.
struct Console {
  bool showsPrompt = false;
  bool terminalEchoes = false;
};

// Each answer read after the prompt " => ", from fd; the transcript holds each piece as
// written.
Answered answerFrom(int fd, int count, Console console = {}) {
  Answered result;
  Transcript transcript([&](std::string_view line) { result.transcript.emplace_back(line); });
  Screen screen;
  screen.setObserver(&transcript);
  auto beforeRead = [&] {
    ++result.reads;
    if (console.showsPrompt) transcript.showOpenLine();
  };
  std::function<void(bool)> echoing;
  if (console.terminalEchoes) echoing = [&](bool on) { transcript.setTypingEchoed(on); };
  PipedLineInput keyboard(fd, beforeRead, echoing);
  for (int i = 0; i < count; ++i) {
    screen.printText(" => ");
    result.answers.push_back(keyboard.readLine(screen));
  }
  transcript.finish();
  return result;
}

// The same from input given as a file.
Answered answer(const std::string& input, int count, Console console = {}) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  EXPECT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
  std::fflush(file);
  std::rewind(file);
  Answered result = answerFrom(fileno(file), count, console);
  std::fclose(file);
  return result;
}

TEST(PipedLineInput, EachAnswerIsOneLineEchoedAsTyped) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answers;
  };
  std::vector<Case> cases{
      {"lines", "one\ntwo\n", {"one", "two", ""}},
      {"CR LF line ends", "one\r\ntwo\r\n", {"one", "two", ""}},
      {"a last line without its end", "one\ntwo", {"one", "two", ""}},
      {"empty lines are empty answers", "\n\nx\n", {"", "", "x"}},
      {"nothing at all", "", {"", "", ""}},
      {"taken exactly as typed", "  Mixed Case \\ \n", {"  Mixed Case \\ ", "", ""}},
      {"a CR inside a line stays", "a\rb\n", {"a\rb", "", ""}},
  };
  for (const Case& c : cases) {
    Answered result = answer(c.input, 3);
    EXPECT_EQ(result.answers, c.answers) << c.name;
    EXPECT_EQ(result.reads, 3) << c.name;
  }
}

TEST(PipedLineInput, TheTranscriptShowsPromptAndAnswerOnOneLine) {
  Answered result = answer("C:\\SRC\n\xc3\x84rger\n", 2);
  EXPECT_EQ(result.answers, (std::vector<std::string>{"C:\\SRC", "\x8erger"}));
  EXPECT_EQ(result.transcript, (std::vector<std::string>{" => C:\\SRC\n", " => \xc3\x84rger\n"}));
}

// The prompt is written before the answer is read; the bytes are the same.
TEST(PipedLineInput, APromptShownBeforeReadingKeepsTheTranscriptsBytes) {
  Answered result = answer("C:\\SRC\n\n", 2, {true, false});
  EXPECT_EQ(result.transcript, (std::vector<std::string>{" => ", "C:\\SRC\n", " => ", "\n"}));
}

// Typed on the terminal the transcript goes to: the terminal has shown each answer and its
// line end, and the transcript does not repeat them; input that ends without a line end was
// never shown whole, so that answer is written.
TEST(PipedLineInput, AnswersEchoedByTheTerminalAreNotWrittenTwice) {
  Answered result = answer("C:\\SRC\nlast", 2, {true, true});
  EXPECT_EQ(result.answers, (std::vector<std::string>{"C:\\SRC", "last"}));
  EXPECT_EQ(result.transcript, (std::vector<std::string>{" => ", " => ", "last\n"}));
}

// A line longer than an answer keeps the line editor's limit; the rest of it is dropped.
TEST(PipedLineInput, AnAnswerKeepsAtMostTheLineEditorsLimit) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> answers;
  };
  std::string limit(LineEditor::longestAnswer, 'p');
  std::string accents;
  for (std::size_t i = 0; i < LineEditor::longestAnswer + 20; ++i) accents += "\xc3\xa9";
  std::vector<Case> cases{
      {"a long line", std::string(10000, 'p') + "\nnext\n", {limit, "next"}},
      {"characters, not bytes, are counted",
       accents + "\nnext\n",
       {std::string(LineEditor::longestAnswer, '\x82'), "next"}},
      {"a CR beyond the limit is dropped with the rest", limit + "\r\nnext\n", {limit, "next"}},
      {"a long last line without its end", std::string(10000, 'p'), {limit, ""}},
      {"exactly the limit", limit + "\nnext\n", {limit, "next"}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.input, 2).answers, c.answers) << c.name;
}

// Input without a line end at all: the first answer is its first characters, and once a
// bounded amount more has been dropped the next answer is "" (which ends a run).
TEST(PipedLineInput, InputWithoutALineEndStillGivesAnswers) {
  int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  Answered result = answerFrom(zero, 3);
  close(zero);
  EXPECT_EQ(result.answers,
            (std::vector<std::string>{std::string(LineEditor::longestAnswer, '\0'), "", ""}));
  EXPECT_EQ(result.reads, 3);
  // The same from a file that ends, so that the line end is what the answers wait for.
  std::string input = std::string(PipedLineInput::longestSkip * 3, 'z') + "\nlast\n";
  EXPECT_EQ(answer(input, 3).answers,
            (std::vector<std::string>{std::string(LineEditor::longestAnswer, 'z'), "", "last"}));
}

// Input left non-blocking (by a program run before, by whoever made the pipe) that has
// nothing to read yet is waited for: "nothing yet" is not the end of the input.
TEST(PipedLineInput, InputLeftNonBlockingIsWaitedFor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(fds[1], "src\nt", 5), 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(write(fds[1], "gt\n", 3), 3);
    close(fds[1]);
  });
  Answered result = answerFrom(fds[0], 3);
  typist.join();
  close(fds[0]);
  EXPECT_EQ(result.answers, (std::vector<std::string>{"src", "tgt", ""}));
}

// Input that cannot be read is the run's failure, told once; the end of input is not.
TEST(PipedLineInput, InputThatCannotBeReadIsAFailureNotTheEndOfTheAnswers) {
  struct Case {
    const char* path;
    int flags;
    std::vector<FatalError> told;
  };
  for (const Case& c : {Case{"/", O_RDONLY | O_DIRECTORY, {FatalError::PathFileAccessError}},
                        Case{"/dev/null", O_RDONLY, {}}}) {
    int fd = open(c.path, c.flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.path;
    std::vector<FatalError> told;
    PipedLineInput keyboard(fd, [] {});
    keyboard.onReadFailure([&](FatalError failure) { told.push_back(failure); });
    Screen screen;
    EXPECT_EQ(keyboard.readLine(screen), "") << c.path;
    EXPECT_EQ(keyboard.readLine(screen), "") << c.path;
    close(fd);
    EXPECT_EQ(told, c.told) << c.path;
  }
}

// What a test's gone hook throws: in the program the hook ends the run.
struct OutputGone {};

// Typed on a terminal while output goes to a pipe: a pipe whose reader has gone ends the wait
// for the answer (the hook is told, and does not return); one that is still read leaves the
// answer to be taken, and output that is not watched is never looked at.
TEST(PipedLineInput, APipeWhoseReaderHasGoneEndsTheWaitForATypedAnswer) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  struct Case {
    const char* what;
    bool readerGone;
    bool watched;
  };
  for (const Case& c : {Case{"the reader gone", true, true}, Case{"the reader there", false, true},
                        Case{"the reader gone, not watched", true, false}}) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    if (c.readerGone) close(out[0]);
    int told = 0;
    PipedLineInput keyboard(terminal, [] {});
    if (c.watched)
      keyboard.watchOutput(out[1], [&told] {
        ++told;
        throw OutputGone{};
      });
    // Typed before the wait, so that no case waits: an answer that is there is still not
    // taken once the reader has gone.
    ASSERT_EQ(write(master, "typed\n", 6), 6);
    Screen screen;
    if (c.watched && c.readerGone) {
      EXPECT_THROW(keyboard.readLine(screen), OutputGone) << c.what;
      EXPECT_EQ(told, 1) << c.what;
    } else {
      EXPECT_EQ(keyboard.readLine(screen), "typed") << c.what;
      EXPECT_EQ(told, 0) << c.what;
    }
    close(out[1]);
    if (!c.readerGone) close(out[0]);
  }
  close(terminal);
  close(master);
}

}  // namespace
}  // namespace dupsnoop::platform::host
