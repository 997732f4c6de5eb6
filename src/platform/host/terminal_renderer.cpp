#include "platform/host/terminal_renderer.h"

#include <unistd.h>

#include <cerrno>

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

void writeFully(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

TerminalRenderer::TerminalRenderer(int fd, bool colour) : fd_(fd), colour_(colour) {}

TerminalRenderer::~TerminalRenderer() { finish(); }

void TerminalRenderer::start() {
  writeFully(fd_, startBytes());
  thread_ = std::thread([this] { loop(); });
}

void TerminalRenderer::rowsChanged(const Screen& screen, int first, int last) {
  std::lock_guard guard(lock_);
  for (int r = first; r <= last; ++r)
    for (int c = 1; c <= Screen::columns; ++c) wanted_.cells[r - 1][c - 1] = screen.cell(r, c);
  wanted_.cursorRow = screen.cursorRow();
  wanted_.cursorColumn = screen.cursorColumn();
  dirty_ = true;
}

void TerminalRenderer::drawLocked() {
  if (finished_) return;
  writeFully(fd_, drawFrame(shownKnown_ ? &shown_ : nullptr, wanted_, colour_));
  shown_ = wanted_;
  shownKnown_ = true;
  dirty_ = false;
}

void TerminalRenderer::flush() {
  std::lock_guard guard(lock_);
  if (dirty_ || !shownKnown_) drawLocked();
}

void TerminalRenderer::loop() {
  for (;;) {
    std::this_thread::sleep_for(drawInterval);
    std::lock_guard guard(lock_);
    if (stopping_) return;
    if (dirty_) drawLocked();
  }
}

void TerminalRenderer::finish() {
  std::unique_lock guard(lock_, finishWait);
  if (finished_) return;
  if (!thread_.joinable() && !shownKnown_ && !dirty_) {
    finished_ = true;  // never started: nothing was drawn, nothing to restore
    return;
  }
  if (dirty_ || !shownKnown_) drawLocked();
  writeFully(fd_, endBytes());
  finished_ = true;
  stopping_ = true;
  bool fromDrawingThread = thread_.joinable() && thread_.get_id() == std::this_thread::get_id();
  if (guard.owns_lock()) guard.unlock();
  if (thread_.joinable() && !fromDrawingThread) thread_.join();
}

}  // namespace dupsnoop::platform::host
