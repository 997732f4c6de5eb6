#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dupsnoop::platform {

// Plain lines of text on standard output and standard error, beside the 80x25 screen and
// never on it, and one question a person at a terminal may answer.
class PlainConsole {
 public:
  virtual ~PlainConsole() = default;
  // A line on standard output; the line end is added.
  virtual void print(std::string_view line) = 0;
  // A line on standard error; the line end is added.
  virtual void warn(std::string_view line) = 0;
  // Whether a person at a terminal reads the output and can answer a question.
  virtual bool canAsk() = 0;
  // Shows question and reads the answer typed after it; nullopt when none comes (the end of
  // the input, or the question given up with Ctrl-C).
  virtual std::optional<std::string> ask(std::string_view question) = 0;
};

}  // namespace dupsnoop::platform
