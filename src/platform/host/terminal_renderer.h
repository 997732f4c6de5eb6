#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/screen.h"

namespace dupsnoop::platform::host {

// What the terminal shows: the cells of the 25 rows and the cursor.
struct Frame {
  std::array<std::array<Cell, Screen::columns>, Screen::rows> cells{};
  int cursorRow = 1;
  int cursorColumn = 1;
  friend bool operator==(const Frame&, const Frame&) = default;
};

Frame frameOf(const Screen& screen);

// The VT bytes that turn a terminal showing `shown` (nothing known when null) into one
// showing `wanted`: each changed row redrawn from its column 1, then the cursor placed.
// With colour, cells carry their colours as SGR sequences (yellow 14 on blue 1 is bright
// yellow on blue); without, the terminal's own colours stay. Each cell's byte is shown as its
// code page 437 character (displayGlyph: control bytes as their glyphs, never sent raw).
std::string drawFrame(const Frame* shown, const Frame& wanted, bool colour);

// The bytes that clear the terminal before the first frame.
std::string startBytes();
// The bytes that leave the terminal usable: default colours, cursor visible, on the row
// below the 25 rows drawn.
std::string endBytes();

// Draws a Screen on a terminal at its top-left corner. The observer calls, on the program's
// thread, only copy the changed rows; a drawing thread sends them at most a few hundredths of
// a second later, and flush() draws at once (before a key is read, at the end).
class TerminalRenderer : public ScreenObserver {
 public:
  TerminalRenderer(int fd, bool colour);
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Clears the terminal and starts the drawing thread.
  void start();
  void rowsChanged(const Screen& screen, int first, int last) override;
  void textPrinted(std::string_view) override {}
  void lineBroken() override {}
  void flush();
  // The last frame, then endBytes(); the drawing thread stops. Safe to call more than once
  // and from another thread; waits only briefly for a draw in progress.
  void finish();

 private:
  void drawLocked();
  void loop();

  int fd_;
  bool colour_;
  std::timed_mutex lock_;
  Frame wanted_;
  Frame shown_;
  bool shownKnown_ = false;
  bool dirty_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  std::thread thread_;
};

// Writes all of bytes to fd, retrying after interruptions; gives up on an error.
void writeFully(int fd, const std::string& bytes);

}  // namespace dupsnoop::platform::host
