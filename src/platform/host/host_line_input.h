#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line_editor.h"
#include "platform/line_input.h"
#include "platform/types.h"

namespace dupsnoop::platform::host {

// Answers read as lines from a file descriptor that is not a terminal being edited: each
// answer is one line without its "\n" (and a "\r" before it), from UTF-8 to code page 437,
// and at most LineEditor::longestAnswer characters: the rest of a longer line is dropped. The
// end of the input answers "" (a terminal that was closed ends the run as its SIGHUP does). Reading
// takes each byte once and keeps only an answer's worth: a line without an end (from /dev/zero)
// gives its first characters as one answer and, after longestSkip bytes more of it, the next answer
// is "" (what is left is no answer). Each answer is echoed into the screen as if typed.
class PipedLineInput : public LineInput {
 public:
  // echoing, when given, is told true before the answer read is put on the screen and false
  // after: the terminal the input comes from has shown it already.
  PipedLineInput(int fd, std::function<void()> beforeRead, std::function<void(bool)> echoing = {});
  std::string readLine(Screen& screen) override;
  // Told of input that cannot be read (a directory given as standard input, a device that
  // fails): the failure of the run, not the end of its answers. Unset, such input ends the
  // answers as its end would.
  void onReadFailure(std::function<void(FatalError)> failed) { failed_ = std::move(failed); }
  // While a line typed on a terminal is waited for, output (a pipe) is watched too: once its
  // reader has gone, gone is called, and does not return, instead of waiting on for an answer
  // to a question that nobody was left to show.
  void watchOutput(int fd, std::function<void()> gone) {
    outputFd_ = fd;
    outputGone_ = std::move(gone);
  }

  // How much of the rest of an overlong line one answer drops before it gives up waiting for
  // the line's end.
  static constexpr std::size_t longestSkip = 1 << 20;

 private:
  bool nextByte(std::uint8_t& byte);
  // Drops bytes up to the end of the line, at most longestSkip; true when the end was reached.
  bool dropRestOfLine();
  int fd_;
  bool fromTerminal_;  // told at the start: a terminal that is hung up no longer says it is one
  std::function<void()> beforeRead_;
  std::function<void(bool)> echoing_;
  std::function<void(FatalError)> failed_;
  int outputFd_ = -1;
  std::function<void()> outputGone_;
  std::uint8_t chunk_[4096] = {};
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  bool dropping_ = false;  // inside a line longer than an answer
};

// How an answer is shown while it is edited on a terminal that shows the transcript, not the
// screen: drawn straight on the terminal (write), from the column the answer starts at and
// the terminal's width; echoing(true) tells the transcript that the accepted answer and its
// line end are on the terminal already, echoing(false) that what follows is not.
// When the terminal was written over (a stop, Ctrl-L), the line is shown again on a line of
// its own: lineShown gives the text before the answer, and lostFd, when not -1, becomes
// readable (a byte to take) the moment that is needed.
struct TypingEcho {
  std::function<void(std::string_view)> write;
  std::function<int()> startColumn;
  std::function<int()> width;
  std::function<void(bool)> echoing;
  std::function<std::string()> lineShown;
  int lostFd = -1;
};

// Answers typed on a terminal in key mode and edited in place: on the screen, or with echo
// given, on the terminal's line after the prompt. Ctrl-L calls redraw. A terminal that was
// closed ends the run as its SIGHUP does.
class TerminalLineInput : public LineInput {
 public:
  TerminalLineInput(int fd, std::function<void()> show, std::function<void()> redraw = {},
                    std::optional<TypingEcho> echo = std::nullopt);
  std::string readLine(Screen& screen) override;

 private:
  int fd_;
  std::function<void()> show_;
  std::function<void()> redraw_;
  std::optional<TypingEcho> echo_;
  KeyDecoder decoder_;
  std::string unread_;
};

}  // namespace dupsnoop::platform::host
