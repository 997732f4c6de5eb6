/*
 * Learns what the standard streams are and derives from that how the run is shown and typed.
 * chooseDisplay is pure calculation on the facts readDisplayFacts gathers. holdClosedStandardFiles
 * has to run before anything else opens a file, and its result must be put into outputClosed by
 * the caller, as readDisplayFacts leaves that false.
 */
#include "platform/host/display_choice.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace dupsnoop::platform::host {

DisplayChoice chooseDisplay(const DisplayFacts& facts) {
  DisplayChoice choice;
  bool unknownType = facts.term.empty() || facts.term == "dumb" || facts.term == "unknown";
  // A size of 0 means not told and counts as room enough; 80 x 24 does not.
  bool roomy = (facts.columns == 0 || facts.columns >= 80) && (facts.rows == 0 || facts.rows >= 25);
  choice.drawOnTerminal = facts.outputIsTerminal && facts.term != "dumb" && roomy;
  choice.monochrome = !choice.drawOnTerminal || unknownType || !facts.noColor.empty();
  bool canDraw = facts.outputIsTerminal && facts.term != "dumb";
  choice.editKeys = canDraw && facts.inputIsTerminal;
  choice.tooSmall = canDraw && !roomy;
  choice.columns = facts.columns;
  choice.rows = facts.rows;
  choice.progressOnError = !facts.outputIsTerminal && facts.errorIsTerminal;
  choice.outputClosed = facts.outputClosed;
  return choice;
}

bool holdClosedStandardFiles() {
  bool outputClosed = false;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    int held = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // open returns the lowest free descriptor, often fd itself, which must then stay open.
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
  return outputClosed;
}

DisplayFacts readDisplayFacts() {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    // The view refers to the environment's own storage, so the variable must not be changed while
    // the facts are in use.
    return std::string_view(value == nullptr ? "" : value);
  };
  DisplayFacts facts{isatty(STDOUT_FILENO) == 1, isatty(STDIN_FILENO) == 1, variable("TERM"),
                     variable("NO_COLOR")};
  facts.errorIsTerminal = isatty(STDERR_FILENO) == 1;
  winsize size{};
  if (facts.outputIsTerminal && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
    facts.columns = size.ws_col;
    facts.rows = size.ws_row;
  }
  return facts;
}

}  // namespace dupsnoop::platform::host
