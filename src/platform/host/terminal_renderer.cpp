#include "platform/host/terminal_renderer.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/cp437.h"

namespace dupsnoop::platform::host {

namespace {

constexpr auto drawInterval = std::chrono::milliseconds(20);
constexpr auto finishWait = std::chrono::milliseconds(300);

// DOS colour numbers in the order of the ANSI colours.
constexpr int ansiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string sgrOf(const Cell& cell) {
  int fg = cell.foreground & 0x0F;
  int bg = cell.background & 0x0F;
  int fgCode = (fg < 8 ? 30 : 90) + ansiColour[fg & 7];
  int bgCode = (bg < 8 ? 40 : 100) + ansiColour[bg & 7];
  return "\x1b[" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

std::string moveTo(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

void appendRow(std::string& out, const std::array<Cell, Screen::columns>& row, bool colour,
               std::string& currentSgr) {
  for (const Cell& cell : row) {
    if (colour) {
      std::string sgr = sgrOf(cell);
      if (sgr != currentSgr) {
        out += sgr;
        currentSgr = sgr;
      }
    }
    out.append(displayGlyph(cell.character));
  }
}

// The rows of a frame as lines of text, down to the last one that is not blank.
std::string plainRows(const Frame& frame) {
  std::string lines;
  std::string pending;
  for (const auto& row : frame.cells) {
    std::string text;
    for (const Cell& cell : row) text.push_back(static_cast<char>(cell.character));
    text.erase(text.find_last_not_of(' ') + 1);
    pending += displayText(text) + "\r\n";
    if (!text.empty()) {
      lines += pending;
      pending.clear();
    }
  }
  return "\x1b[0m\x1b[?25h" + lines;
}

// Whether the screen fits in a terminal of this size (0 when not told).
bool fits(int columns, int rows) {
  return (columns == 0 || columns >= Screen::columns) && (rows == 0 || rows >= Screen::rows);
}

}  // namespace

Frame frameOf(const Screen& screen) {
  Frame frame;
  for (int r = 1; r <= Screen::rows; ++r)
    for (int c = 1; c <= Screen::columns; ++c) frame.cells[r - 1][c - 1] = screen.cell(r, c);
  frame.cursorRow = screen.cursorRow();
  frame.cursorColumn = screen.cursorColumn();
  return frame;
}

std::string drawFrame(const Frame* shown, const Frame& wanted, bool colour) {
  std::string out;
  std::string currentSgr;
  for (int r = 0; r < Screen::rows; ++r) {
    if (shown != nullptr && shown->cells[r] == wanted.cells[r]) continue;
    if (out.empty()) out += "\x1b[?25l";  // no cursor flickering over the rows being drawn
    out += moveTo(r + 1, 1);
    appendRow(out, wanted.cells[r], colour, currentSgr);
  }
  bool moved = shown == nullptr || shown->cursorRow != wanted.cursorRow ||
               shown->cursorColumn != wanted.cursorColumn;
  if (out.empty() && !moved) return out;
  out += moveTo(wanted.cursorRow, wanted.cursorColumn);
  if (!currentSgr.empty()) out += "\x1b[0m";
  if (out.starts_with("\x1b[?25l")) out += "\x1b[?25h";
  return out;
}

std::string startBytes() { return "\x1b[0m\x1b[H\x1b[2J"; }

// Column 1 first, so the line feed lands there with or without the terminal's CR LF mapping.
std::string endBytes() { return "\x1b[0m\x1b[?25h" + moveTo(Screen::rows, 1) + "\n"; }

bool writeFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int openWithoutWaiting(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

std::size_t writeWithin(int fd, std::string_view bytes,
                        std::optional<std::chrono::steady_clock::time_point> until, int abandon) {
  const std::size_t whole = bytes.size();
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) break;  // hung up: nothing more reaches it
    pollfd ready[2] = {{fd, POLLOUT, 0}, {abandon, POLLIN, 0}};
    int timeout = -1;
    if (until) {
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      timeout = static_cast<int>(left.count());
    }
    const int r = poll(ready, abandon >= 0 ? 2 : 1, timeout);
    if (r == 0 || (r > 0 && (ready[1].revents & POLLIN) != 0)) break;
  }
  return whole - bytes.size();
}

bool lockBy(std::unique_lock<std::mutex>& hold, std::chrono::steady_clock::time_point until) {
  while (!hold.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string pushTitleBytes() { return "\x1b[22;0t"; }
std::string popTitleBytes() { return "\x1b[23;0t"; }
std::string titleBytes(std::string_view text) {
  std::string bytes = "\x1b]2;";
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
      bytes.push_back(c);
  return bytes + "\x07";
}

TerminalRenderer::TerminalRenderer(int fd, bool colour) : fd_(fd), colour_(colour) {
  // The terminal's device opened anew: a description of the renderer's own, where waiting
  // for room may be left at will without changing the modes of the one shared with the shell.
  if (isatty(fd) != 1) return;
  out_ = openWithoutWaiting(fd);
  if (out_ >= 0 && pipe2(abandon_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(out_);
    out_ = -1;
  }
}

TerminalRenderer::~TerminalRenderer() {
  finish();
  for (int fd : {out_, abandon_[0], abandon_[1]})
    if (fd >= 0) close(fd);
}

bool TerminalRenderer::writeLocked(std::string_view bytes) {
  if (out_ < 0) return writeFully(fd_, bytes);
  if (bytes.empty()) return true;
  // Once writes are abandoned (an end signal came), only the end's own are made.
  if (!finalBy_ && abandoned_.load()) return false;
  // A write left in the middle ended within an escape sequence or a character, perhaps: CAN
  // ends that at once, and means nothing elsewhere.
  std::string after;
  if (cut_) {
    after = "\x18";
    after.append(bytes);
    bytes = after;
    cut_ = false;
  }
  const std::size_t written = writeWithin(out_, bytes, finalBy_, finalBy_ ? -1 : abandon_[0]);
  if (written > 0 && written < bytes.size()) cut_ = true;
  return written == bytes.size();
}

void TerminalRenderer::abandonWrites() {
  abandoned_.store(true);
  if (abandon_[1] >= 0 && write(abandon_[1], "x", 1) < 0) {
  }
}

bool TerminalRenderer::start(const ThreadStarter& startThread) {
  {
    std::lock_guard guard(lock_);
    writeLocked(startBytes());
  }
  auto body = [this] { loop(); };
  std::thread started;
  try {
    started = startThread ? startThread(body) : std::thread(body);
  } catch (const std::system_error&) {
    return false;
  }
  // finish() may come from another thread at any time: it sees the thread under the lock.
  std::unique_lock guard(lock_);
  if (stopping_) {  // finished already: the thread sees it and ends at once
    guard.unlock();
    started.join();
    return true;
  }
  thread_ = std::move(started);
  return true;
}

void TerminalRenderer::rowsChanged(const Screen& screen, int first, int last) {
  std::lock_guard guard(lock_);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= Screen::columns; ++c) wanted_.cells[r - 1][c - 1] = screen.cell(r, c);
  wanted_.cursorRow = screen.cursorRow();
  wanted_.cursorColumn = screen.cursorColumn();
  // Not drawn while suspended or too small: resume and resized draw it then, and the thread
  // sleeps on.
  if (!dirty_ && drawing()) wake_.notify_all();
  dirty_ = true;
}

std::string TerminalRenderer::frameBytesLocked() {
  if (!drawing()) return {};
  std::string bytes = drawFrame(shownKnown_ ? &shown_ : nullptr, wanted_, colour_);
  shown_ = wanted_;
  shownKnown_ = true;
  dirty_ = false;
  return bytes;
}

void TerminalRenderer::drawLocked() { writeLocked(frameBytesLocked()); }

std::string TerminalRenderer::progressBytesLocked() {
  progressDirty_ = false;
  // The title goes on showing progress while the note stands in for the screen.
  if (finished_ || suspended_ || progress_.empty()) return {};
  std::string bytes;
  if (!titlePushed_) bytes += pushTitleBytes();
  titlePushed_ = true;
  bytes += titleBytes(progress_);
  if (!tooSmall_ && rows_ > Screen::rows) {
    bytes += "\x1b[0m" + moveTo(Screen::rows + 1, 1) + progress_ + "\x1b[K";
    bytes += moveTo(shown_.cursorRow, shown_.cursorColumn);
    progressRowShown_ = true;
  }
  return bytes;
}

void TerminalRenderer::drawProgressLocked() { writeLocked(progressBytesLocked()); }

void TerminalRenderer::redrawAllLocked() {
  shownKnown_ = false;
  progressRowShown_ = false;
  std::string bytes = startBytes() + frameBytesLocked();
  if (!progress_.empty()) bytes += progressBytesLocked();
  writeLocked(bytes);
}

void TerminalRenderer::clearProgressLocked() {
  std::string bytes;
  if (titlePushed_) bytes += popTitleBytes();
  titlePushed_ = false;
  if (progressRowShown_) bytes += moveTo(Screen::rows + 1, 1) + "\x1b[0m\x1b[2K";
  if (progressRowShown_ && !finished_) bytes += moveTo(shown_.cursorRow, shown_.cursorColumn);
  progressRowShown_ = false;
  if (!bytes.empty()) writeLocked(bytes);
}

void TerminalRenderer::flush() {
  std::lock_guard guard(lock_);
  if (dirty_ || !shownKnown_) drawLocked();
}

void TerminalRenderer::loop() {
  std::unique_lock guard(lock_);
  while (!stopping_) {
    // Asleep while nothing waits to be drawn (a question waits for its answer without this
    // thread waking), then a draw interval more, so that what changes together is drawn once.
    // A change that cannot be drawn now (suspended, too small) stays dirty without waking it.
    wake_.wait(guard, [this] { return stopping_ || (dirty_ && drawing()) || progressDirty_; });
    wake_.wait_for(guard, drawInterval, [this] { return stopping_; });
    if (stopping_) return;
    if (dirty_) drawLocked();
    if (progressDirty_) drawProgressLocked();
  }
}

void TerminalRenderer::finish(std::optional<std::chrono::steady_clock::time_point> until) {
  std::unique_lock guard(lock_, std::defer_lock);
  // Without the lock another thread is in the middle of writing to the terminal and has been
  // for a long time: whatever is written now would be mixed into its bytes.
  if (!lockBy(guard, until.value_or(std::chrono::steady_clock::now() + finishWait)) || finished_)
    return;
  finalBy_ = until;
  bool started = thread_.joinable();
  if ((started || shownKnown_ || dirty_) && !suspended_) {
    if (tooSmall_) {
      // No room for the screen: its last words, row by row, as plain lines. The title that
      // progress took comes back all the same.
      clearProgressLocked();
      writeLocked(startBytes() + plainRows(wanted_));
    } else {
      if (dirty_ || !shownKnown_) drawLocked();
      clearProgressLocked();
      writeLocked(endBytes());
    }
  }
  finished_ = true;
  stopping_ = true;
  wake_.notify_all();
  bool fromDrawingThread = started && thread_.get_id() == std::this_thread::get_id();
  guard.unlock();
  if (started && !fromDrawingThread) thread_.join();
}

void TerminalRenderer::suspend() {
  std::lock_guard guard(lock_);
  if (finished_ || suspended_) return;
  if (!tooSmall_ && (dirty_ || !shownKnown_)) drawLocked();
  clearProgressLocked();
  writeLocked(endBytes());
  suspended_ = true;
}

void TerminalRenderer::resume(int columns, int rows) {
  std::lock_guard guard(lock_);
  if (finished_) return;
  suspended_ = false;
  if (columns != 0 || rows != 0) {
    rows_ = rows;
    tooSmall_ = !fits(columns, rows);
    if (tooSmall_) progressRowShown_ = false;
  }
  if (tooSmall_) {
    writeLocked(startBytes() + std::string(tooSmallNote));
    return;
  }
  redrawAllLocked();
}

void TerminalRenderer::resized(int columns, int rows) {
  std::lock_guard guard(lock_);
  if (finished_) return;
  rows_ = rows;
  if (suspended_) {
    tooSmall_ = !fits(columns, rows);
    return;
  }
  if (!fits(columns, rows)) {
    if (!tooSmall_) writeLocked(startBytes() + std::string(tooSmallNote));
    tooSmall_ = true;
    progressRowShown_ = false;
    return;
  }
  tooSmall_ = false;
  redrawAllLocked();
}

void TerminalRenderer::showProgress(const std::string& text) {
  std::lock_guard guard(lock_);
  if (text == progress_) return;
  progress_ = text;
  if (!progressDirty_) wake_.notify_all();
  progressDirty_ = true;
}

void TerminalRenderer::clearProgress() {
  std::lock_guard guard(lock_);
  progress_.clear();
  progressDirty_ = false;
  if (!finished_ && !suspended_) clearProgressLocked();
}

}  // namespace dupsnoop::platform::host
