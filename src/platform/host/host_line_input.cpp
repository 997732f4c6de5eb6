#include "platform/host/host_line_input.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host/terminal_session.h"
#include "platform/line_editor.h"
#include "platform/screen.h"

namespace dupsnoop::platform::host {

namespace {

// How long after an Esc byte the rest of a key's sequence may take to arrive.
constexpr int escapeWaitMilliseconds = 50;

}  // namespace

PipedLineInput::PipedLineInput(int fd, std::function<void()> beforeRead,
                               std::function<void(bool)> echoing)
    : fd_(fd), beforeRead_(std::move(beforeRead)), echoing_(std::move(echoing)) {}

bool PipedLineInput::fill() {
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::string PipedLineInput::readLine(Screen& screen) {
  if (beforeRead_) beforeRead_();
  std::size_t end = buffered_.find('\n');
  while (end == std::string::npos && !ended_) {
    if (!fill()) ended_ = true;
    end = buffered_.find('\n');
  }
  std::string answer = buffered_.substr(0, end);
  buffered_.erase(0, end == std::string::npos ? buffered_.size() : end + 1);
  if (end != std::string::npos && !answer.empty() && answer.back() == '\r') answer.pop_back();
  // A terminal echoes a line it ended; input that ended without one was not shown whole.
  bool echoed = echoing_ && end != std::string::npos;
  if (echoed) echoing_(true);
  screen.typeText(answer);
  screen.endLine();
  if (echoed) echoing_(false);
  return answer;
}

TerminalLineInput::TerminalLineInput(int fd, std::function<void()> show)
    : fd_(fd), show_(std::move(show)) {}

std::string TerminalLineInput::readLine(Screen& screen) {
  const Screen snapshot = screen;
  LineEditor editor;
  bool changed = false;
  for (;;) {
    if (unread_.empty()) {
      if (changed) drawAnswer(screen, snapshot, editor);
      changed = false;
      show_();
      if (decoder_.waiting()) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, escapeWaitMilliseconds) == 0) {
          for (const Key& key : decoder_.pause()) editor.apply(key);
          changed = true;
          continue;
        }
      }
      unsigned char bytes[256];
      ssize_t n = read(fd_, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The terminal is gone: the end of the input answers "".
        acceptAnswer(screen, snapshot, "");
        return {};
      }
      unread_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
    }
    auto byte = static_cast<std::uint8_t>(unread_.front());
    unread_.erase(0, 1);
    for (const Key& key : decoder_.feed(byte)) {
      LineEditor::Outcome outcome = editor.apply(key);
      if (outcome == LineEditor::Outcome::Interrupted) endBySignal(SIGINT);
      if (outcome == LineEditor::Outcome::Accepted) {
        // Bytes typed after Enter stay unread for the next answer.
        acceptAnswer(screen, snapshot, editor.text());
        show_();
        return editor.text();
      }
      changed = true;
    }
  }
}

}  // namespace dupsnoop::platform::host
