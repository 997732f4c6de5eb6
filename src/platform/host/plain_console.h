#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plain_console.h"

namespace dupsnoop::platform::host {

// Plain lines on the process's standard output and standard error. A question is asked only
// when standard input and output are both a terminal; the answer is read key by key with the
// terminal's echo and signals off (it echoes what it takes itself), so that Ctrl-C gives the
// question up instead of ending the program with the terminal's modes changed.
class HostPlainConsole : public PlainConsole {
 public:
  HostPlainConsole();
  void print(std::string_view line) override;
  void warn(std::string_view line) override;
  bool canAsk() override { return onTerminal_; }
  std::optional<std::string> ask(std::string_view question) override;

 private:
  bool onTerminal_ = false;
};

}  // namespace dupsnoop::platform::host
