#include "platform/host/host_line_input.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/cp437.h"
#include "platform/host/host_errors.h"
#include "platform/host/terminal_session.h"
#include "platform/line_editor.h"
#include "platform/screen.h"

namespace dupsnoop::platform::host {

namespace {

// How long after an Esc byte the rest of a key's sequence may take to arrive.
constexpr int escapeWaitMilliseconds = 50;
// How often a wait for a line typed on a terminal in its own line mode looks whether the job
// has been put in the background.
constexpr int backgroundLookMilliseconds = 200;

// A read that found nothing yet on input left non-blocking (by a program run before on the
// same terminal, or by whoever made the pipe): waits until there is something, or the end.
// Whether it waited, so that the read is tried again.
bool waitedForInput(int fd, ssize_t n) {
  if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
  pollfd ready{fd, POLLIN, 0};
  while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

PipedLineInput::PipedLineInput(int fd, std::function<void()> beforeRead,
                               std::function<void(bool)> echoing)
    : fd_(fd),
      fromTerminal_(isatty(fd) == 1),
      beforeRead_(std::move(beforeRead)),
      echoing_(std::move(echoing)) {}

bool PipedLineInput::nextByte(std::uint8_t& byte) {
  while (at_ == end_) {
    if (ended_) return false;
    if (fromTerminal_) {
      // Waited for in poll, not in the read: a job stopped and continued in the background
      // stops again at once in a read, before the signal it was continued with is taken. One
      // put in the background while it waits (`bg`) is seen within a moment, and stops as one
      // that reads there does, and one already there stops before it waits.
      // A pipe written to has POLLERR once its reader has gone.
      pollfd ready[2] = {{fd_, POLLIN, 0}, {outputFd_, 0, 0}};
      const nfds_t watched = outputFd_ >= 0 && outputGone_ ? 2 : 1;
      for (;;) {
        waitUntilForeground(fd_);
        const int r = poll(ready, watched, backgroundLookMilliseconds);
        if (r > 0 && watched == 2 && (ready[1].revents & (POLLERR | POLLHUP)) != 0) outputGone_();
        if (r > 0 || (r < 0 && errno != EINTR)) break;
      }
      waitUntilForeground(fd_);
    }
    ssize_t n = read(fd_, chunk_, sizeof chunk_);
    if ((n < 0 && errno == EINTR) || waitedForInput(fd_, n)) continue;
    if (n <= 0) {
      // A terminal typed on in its own line mode that was closed: its hangup ends the run.
      if (fromTerminal_ && terminalHungUp(fd_)) endForHangup();
      if (n < 0 && failed_) failed_(fatalErrorFromErrno(errno));
      ended_ = true;
      return false;
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  byte = chunk_[at_++];
  return true;
}

bool PipedLineInput::dropRestOfLine() {
  std::uint8_t byte = 0;
  for (std::size_t dropped = 0; dropped < longestSkip; ++dropped) {
    if (!nextByte(byte)) return false;
    if (byte == '\n') {
      dropping_ = false;
      return true;
    }
  }
  return false;
}

// Each byte is looked at once and at most an answer's worth is kept, however long the line.
std::string PipedLineInput::readLine(Screen& screen) {
  if (beforeRead_) beforeRead_();
  std::string answer;
  bool lineEnded = false;
  bool overlong = false;
  auto keep = [&](std::uint8_t cp) {
    if (answer.size() < LineEditor::longestAnswer) {
      answer.push_back(static_cast<char>(cp));
    } else {
      dropping_ = true;
      overlong = true;
    }
  };
  auto take = [&](const Utf8Decoder::Result& r) {
    if (r.step == Utf8Decoder::Step::Character)
      keep(unicodeToCp437(r.character).value_or(std::uint8_t{unmappable}));
    else if (r.step == Utf8Decoder::Step::Malformed)
      keep(std::uint8_t{unmappable});
  };
  if (!dropping_ || dropRestOfLine()) {
    Utf8Decoder utf8;
    std::uint8_t byte = 0;
    while (!dropping_ && nextByte(byte)) {
      if (byte == '\n') {
        lineEnded = true;
        break;
      }
      Utf8Decoder::Result r = utf8.feed(byte);
      take(r);
      if (r.feedAgain) take(utf8.feed(byte));
    }
    if (utf8.pending()) keep(std::uint8_t{unmappable});
    if (dropping_) lineEnded = dropRestOfLine();
    if (lineEnded && !overlong && !answer.empty() && answer.back() == '\r') answer.pop_back();
  }
  // A terminal echoes a line it ended; input that ended without one was not shown whole.
  bool echoed = echoing_ && lineEnded;
  if (echoed) echoing_(true);
  screen.typeText(answer);
  screen.endLine();
  if (echoed) echoing_(false);
  return answer;
}

TerminalLineInput::TerminalLineInput(int fd, std::function<void()> show,
                                     std::function<void()> redraw, std::optional<TypingEcho> echo)
    : fd_(fd), show_(std::move(show)), redraw_(std::move(redraw)), echo_(std::move(echo)) {}

std::string TerminalLineInput::readLine(Screen& screen) {
  // A stop or a resize while no answer was being typed leaves no line to show again.
  if (echo_ && echo_->lostFd >= 0) {
    char taken[16];
    while (read(echo_->lostFd, taken, sizeof taken) > 0) {
    }
  }
  const Screen snapshot = screen;
  LineEditor editor;
  std::optional<LineEcho> line;
  bool changed = false;
  auto draw = [&] {
    if (line)
      echo_->write(line->update(editor.text(), editor.cursor()));
    else
      drawAnswer(screen, snapshot, editor);
  };
  // The line typed on, shown again on a line of its own: the text before the answer, then the
  // answer drawn whole.
  auto showLineAgain = [&] {
    echo_->write("\r\n" + echo_->lineShown());
    line.emplace(echo_->width(), echo_->startColumn());
    changed = true;
  };
  auto accept = [&](const std::string& answer) {
    if (!line) {
      acceptAnswer(screen, snapshot, answer);
      return;
    }
    echo_->write(line->finish(answer));
    echo_->echoing(true);
    acceptAnswer(screen, snapshot, answer);
    echo_->echoing(false);
  };
  for (;;) {
    if (unread_.empty()) {
      if (changed) draw();
      changed = false;
      show_();
      if (echo_ && !line) line.emplace(echo_->width(), echo_->startColumn());
      // Waited for in poll, not in the read: a job stopped and continued in the background
      // stops again at once in a read, before the signal it was continued with is taken.
      int lost = echo_ ? echo_->lostFd : -1;
      pollfd ready[2] = {{fd_, POLLIN, 0}, {lost, POLLIN, 0}};
      int r = poll(ready, lost >= 0 ? 2 : 1, decoder_.waiting() ? escapeWaitMilliseconds : -1);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        for (const Key& key : decoder_.pause()) editor.apply(key);
        changed = true;
        continue;
      }
      if (lost >= 0 && (ready[1].revents & POLLIN) != 0) {
        char taken[16];
        while (read(lost, taken, sizeof taken) > 0) {
        }
        showLineAgain();
        continue;
      }
      waitUntilForeground(fd_);
      unsigned char bytes[256];
      ssize_t n = read(fd_, bytes, sizeof bytes);
      if ((n < 0 && errno == EINTR) || waitedForInput(fd_, n)) continue;
      if (n <= 0) {
        // The terminal is gone. Closed, it ends the run as its hangup does (the SIGHUP may
        // come a moment after the read finds it closed); else the end of the input answers "".
        if (terminalHungUp(fd_)) endForHangup();
        acceptAnswer(screen, snapshot, "");
        return {};
      }
      unread_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    auto byte = static_cast<std::uint8_t>(unread_.front());
    unread_.erase(0, 1);
    for (const Key& key : decoder_.feed(byte)) {
      if (key.kind == Key::Kind::Redraw) {
        if (line)
          showLineAgain();
        else if (redraw_)
          redraw_();
        continue;
      }
      LineEditor::Outcome outcome = editor.apply(key);
      if (outcome == LineEditor::Outcome::Interrupted) endBySignal(SIGINT);
      if (outcome == LineEditor::Outcome::Accepted) {
        // Bytes typed after Enter stay unread for the next answer.
        accept(editor.text());
        show_();
        return editor.text();
      }
      changed = true;
    }
  }
}

}  // namespace dupsnoop::platform::host
