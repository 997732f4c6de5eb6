#include "platform/host/display_choice.h"

#include <unistd.h>

#include <cstdlib>

namespace dupsnoop::platform::host {

DisplayChoice chooseDisplay(const DisplayFacts& facts) {
  DisplayChoice choice;
  bool unknownType = facts.term.empty() || facts.term == "dumb" || facts.term == "unknown";
  choice.drawOnTerminal = facts.outputIsTerminal && facts.term != "dumb";
  choice.monochrome = !choice.drawOnTerminal || unknownType || !facts.noColor.empty();
  choice.editKeys = choice.drawOnTerminal && facts.inputIsTerminal;
  return choice;
}

DisplayFacts readDisplayFacts() {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value == nullptr ? "" : value);
  };
  return {isatty(STDOUT_FILENO) == 1, isatty(STDIN_FILENO) == 1, variable("TERM"), variable("NO_COLOR")};
}

}  // namespace dupsnoop::platform::host
