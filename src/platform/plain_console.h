#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace dupsnoop::platform {

// Plain lines of text on standard output and standard error, beside the 80x25 screen and
// never on it, and one question a person at a terminal may answer.
class PlainConsole {
 public:
  virtual ~PlainConsole() = default;
  // A line on standard output; the line end is added.
  virtual void print(std::string_view line) = 0;
  // Why standard output took no more lines, once a line could not be written to it (a full
  // disk, or no output at all): that line and every one after it are lost.
  virtual std::optional<FatalError> outputLost() = 0;
  // Whether standard output was lost because its reader went away (a pipe closed by it):
  // the program then ends by SIGPIPE, as a run does, once it has said what it must.
  virtual bool readerGone() { return false; }
  // A line on standard error; the line end is added.
  virtual void warn(std::string_view line) = 0;
  // Whether a person at a terminal reads the output and can answer a question.
  virtual bool canAsk() = 0;
  // What a question got: the answer typed after it, or none: the end of the input, or the
  // question given up with Ctrl-C (interrupted).
  struct Answer {
    std::optional<std::string> text;
    bool interrupted = false;
  };
  // Shows question and reads the answer typed after it.
  virtual Answer ask(std::string_view question) = 0;
};

}  // namespace dupsnoop::platform
