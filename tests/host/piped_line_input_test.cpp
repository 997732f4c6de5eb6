#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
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

// Each answer read after the prompt " => ", from input given through a pipe; the transcript
// holds each piece as written.
Answered answer(const std::string& input, int count, Console console = {}) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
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
  PipedLineInput keyboard(fds[0], beforeRead, echoing);
  for (int i = 0; i < count; ++i) {
    screen.printText(" => ");
    result.answers.push_back(keyboard.readLine(screen));
  }
  transcript.finish();
  close(fds[0]);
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

TEST(PipedLineInput, LongInputLinesAreReadWhole) {
  std::string longLine(10000, 'p');
  Answered result = answer(longLine + "\nnext\n", 2);
  EXPECT_EQ(result.answers, (std::vector<std::string>{longLine, "next"}));
}

}  // namespace
}  // namespace dupsnoop::platform::host
