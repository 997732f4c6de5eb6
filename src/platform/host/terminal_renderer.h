#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/screen.h"
#include "platform/shares.h"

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

// What the terminal is told to do with its window title: the title it had is kept aside when
// the first progress is shown (xterm's title stack) and put back when progress is over.
std::string pushTitleBytes();
std::string popTitleBytes();
std::string titleBytes(std::string_view text);

// Shown instead of the screen while the terminal is smaller than 80 x 25.
inline constexpr std::string_view tooSmallNote = "The screen needs a terminal of 80 x 25.";

// Draws a Screen on a terminal at its top-left corner. The observer calls, on the program's
// thread, only copy the changed rows; a drawing thread sends them at most a few hundredths of
// a second later, and flush() draws at once (before a key is read, at the end). Everything
// that writes to the terminal does so holding one lock.
class TerminalRenderer : public ScreenObserver {
 public:
  using ThreadStarter = platform::ThreadStarter;

  TerminalRenderer(int fd, bool colour);
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  // Clears the terminal and starts the drawing thread (through startThread when given). False
  // when the thread cannot be started: nothing is drawn then but by flush and finish.
  bool start(const ThreadStarter& startThread = {});
  void rowsChanged(const Screen& screen, int first, int last) override;
  void textPrinted(std::string_view) override {}
  void lineBroken() override {}
  void flush();
  // The last frame, then endBytes(); the drawing thread stops. Safe to call more than once
  // and from another thread. When a draw in progress holds the terminal for long, it waits
  // only briefly and then leaves the terminal to that draw: nothing is written then. With a
  // time given (at an end signal), it waits for the terminal no longer than that, and what the
  // terminal has not taken by then is left out.
  void finish(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);
  // From any thread, at an end signal, before finish: every write that waits for a terminal
  // that takes nothing more (a frozen window, a pty nobody reads) is given up, and so is each
  // one after it but finish's own, so that finish is not held up by them.
  void abandonWrites();

  // The terminal is about to be stopped (Ctrl-Z): colours, cursor and title as they were, the
  // cursor below the screen; nothing is drawn until resume.
  void suspend();
  // Back from a stop, or asked to redraw (Ctrl-L): the terminal is cleared and the whole
  // screen drawn again, once. A size given (not 0) is the terminal's size now, as resized takes
  // it, so that a continuation after a stop draws one frame and not two.
  void resume(int columns = 0, int rows = 0);
  void redrawAll() { resume(); }
  // The terminal's size changed (0 when not told): smaller than 80 x 25, a short note instead
  // of the screen; large enough, the whole screen again. With more than 25 rows, progress is
  // shown on row 26.
  void resized(int columns, int rows);
  // The terminal's rows at the start (0 when not told), before anything is drawn.
  void setTerminalRows(int rows) {
    std::lock_guard guard(lock_);
    rows_ = rows;
  }

  // Progress, in the window title and, when there is room, on the row below the screen; drawn
  // by the drawing thread, at most every few hundredths of a second.
  void showProgress(const std::string& text);
  // Progress taken down: the earlier title back, the row below the screen cleared.
  void clearProgress();

 private:
  // The bytes that bring the terminal from what it shows to what is wanted; noted as shown.
  std::string frameBytesLocked();
  std::string progressBytesLocked();
  void drawLocked();
  // All of bytes to the terminal, waiting for it to take them as long as it takes (by finish's
  // time, within finish) unless writes are abandoned; false when they were not all written.
  bool writeLocked(std::string_view bytes);
  void drawProgressLocked();
  // The terminal cleared and everything drawn again, in one write: a stop or a reader of the
  // terminal never sees it cleared and not yet drawn.
  void redrawAllLocked();
  void clearProgressLocked();
  void loop();
  bool drawing() const { return !finished_ && !suspended_ && !tooSmall_; }

  int fd_;
  bool colour_;
  int out_ = -1;  // the terminal opened anew, not blocking; -1: written through fd_, blocking
  int abandon_[2] = {-1, -1};  // readable once writes are abandoned
  std::atomic<bool> abandoned_ = false;
  bool cut_ = false;  // the last write was left in the middle
  std::optional<std::chrono::steady_clock::time_point> finalBy_;  // finish's, when given
  std::mutex lock_;
  std::condition_variable wake_;
  Frame wanted_;
  Frame shown_;
  bool shownKnown_ = false;
  bool dirty_ = false;
  bool stopping_ = false;
  bool finished_ = false;
  bool suspended_ = false;
  bool tooSmall_ = false;
  int rows_ = 0;
  std::string progress_;
  bool progressDirty_ = false;
  bool titlePushed_ = false;
  bool progressRowShown_ = false;
  std::thread thread_;
};

// Writes all of bytes to fd, retrying after interruptions; gives up on an error. Whether all
// was written; errno tells why not.
bool writeFully(int fd, std::string_view bytes);

// The file that fd is open on (a terminal) opened anew: a description of its own, whose writes
// do not wait, without a change to the modes of the one shared with the shell. -1 when it
// cannot be opened so.
int openWithoutWaiting(int fd);

// Writes bytes to fd, opened so that its writes do not wait, waiting for room until the time
// given (without one, for good) and, when abandon is given, only while that descriptor has
// nothing to read. How many bytes were written: all of them, unless the time ran out, abandon
// became readable or a write failed (a terminal hung up).
std::size_t writeWithin(int fd, std::string_view bytes,
                        std::optional<std::chrono::steady_clock::time_point> until,
                        int abandon = -1);

// Takes the lock of hold unless another thread holds it until the time given: tried again and
// again rather than waited on with a timeout, since a timed wait on a mutex goes through a
// call that thread checkers do not see as taking the lock. Whether it was taken.
bool lockBy(std::unique_lock<std::mutex>& hold, std::chrono::steady_clock::time_point until);

}  // namespace dupsnoop::platform::host
