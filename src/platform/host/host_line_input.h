#pragma once

#include <functional>
#include <string>

#include "platform/line_editor.h"
#include "platform/line_input.h"

namespace dupsnoop::platform::host {

// Answers read as lines from a file descriptor that is not a terminal being edited: each
// answer is one line without its "\n" (and a "\r" before it); the end of the input answers "".
// Each answer is echoed into the screen as if typed.
class PipedLineInput : public LineInput {
 public:
  // echoing, when given, is told true before the answer read is put on the screen and false
  // after: the terminal the input comes from has shown it already.
  PipedLineInput(int fd, std::function<void()> beforeRead, std::function<void(bool)> echoing = {});
  std::string readLine(Screen& screen) override;

 private:
  bool fill();
  int fd_;
  std::function<void()> beforeRead_;
  std::function<void(bool)> echoing_;
  std::string buffered_;
  bool ended_ = false;
};

// Answers typed on a terminal in key mode and edited in place on the screen.
class TerminalLineInput : public LineInput {
 public:
  TerminalLineInput(int fd, std::function<void()> show);
  std::string readLine(Screen& screen) override;

 private:
  int fd_;
  std::function<void()> show_;
  KeyDecoder decoder_;
  std::string unread_;
};

}  // namespace dupsnoop::platform::host
