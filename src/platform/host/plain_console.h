#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plain_console.h"

namespace dupsnoop::platform::host {

// Plain lines on the process's standard output and standard error. A question is asked only
// when standard input and output are both a terminal; the answer is read key by key with the
// terminal's echo and signals off (it echoes what it takes itself), so that Ctrl-C gives the
// question up, the terminal's modes put back, instead of ending the program with them changed.
// A signal sent meanwhile (SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGTSTP) puts the modes back too
// before it ends or stops the program.
class HostPlainConsole : public PlainConsole {
 public:
  HostPlainConsole();
  void print(std::string_view line) override;
  std::optional<FatalError> outputLost() override { return outputLost_; }
  bool readerGone() override { return readerGone_; }
  void warn(std::string_view line) override;
  bool canAsk() override { return onTerminal_; }
  Answer ask(std::string_view question) override;

 private:
  bool onTerminal_ = false;
  std::optional<FatalError> outputLost_;
  bool readerGone_ = false;
};

}  // namespace dupsnoop::platform::host
