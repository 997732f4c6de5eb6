#include <unistd.h>

#include <gtest/gtest.h>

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

// Each answer read after the prompt " => ", from input given through a pipe.
Answered answer(const std::string& input, int count) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  Answered result;
  Transcript transcript([&](std::string_view line) { result.transcript.emplace_back(line); });
  Screen screen;
  screen.setObserver(&transcript);
  PipedLineInput keyboard(fds[0], [&] { ++result.reads; });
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

TEST(PipedLineInput, LongInputLinesAreReadWhole) {
  std::string longLine(10000, 'p');
  Answered result = answer(longLine + "\nnext\n", 2);
  EXPECT_EQ(result.answers, (std::vector<std::string>{longLine, "next"}));
}

}  // namespace
}  // namespace dupsnoop::platform::host
