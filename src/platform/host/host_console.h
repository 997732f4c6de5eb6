#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/host/display_choice.h"
#include "platform/host/terminal_renderer.h"
#include "platform/host/terminal_session.h"
#include "platform/machine.h"
#include "platform/screen.h"
#include "platform/transcript.h"
#include "platform/types.h"

namespace dupsnoop::platform::host {

// The run's screen on the host: drawn on the terminal, or written as a transcript to
// standard output, as the display choice says; the terminal's modes are kept for the end.
class HostConsole {
 public:
  explicit HostConsole(const DisplayChoice& choice);
  ~HostConsole();
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  // Starts showing screen: clears the terminal (or starts the transcript) and, when keys are
  // edited, puts the keyboard into key mode. On a terminal too small for the screen, says so
  // once on standard error. The failure that ends the run when the drawing thread cannot be
  // started (through startThread when given).
  std::optional<FatalError> attach(Screen& screen,
                                   const TerminalRenderer::ThreadStarter& startThread = {});
  // Everything the screen holds is shown: before a key or a line is read. A transcript
  // writes its open line too, so that a prompt shows before the answer is typed.
  void flush();
  // While set, what is typed is echoed by the terminal the transcript is written to, so the
  // transcript does not write it again.
  void setTypingEchoed(bool echoed);
  // The first failure to write the transcript to standard output (the terminal's drawing
  // does not fail this way): after it nothing more is written.
  std::optional<FatalError> outputFailure();
  // The transcript goes to a pipe whose reader has closed it: nothing more is written.
  bool outputReaderGone();
  // The pipe the transcript goes to was seen without its reader before a write found it so.
  void noteReaderGone();
  // The answer being typed on the terminal the transcript goes to (keys edited on a terminal
  // too small for the screen): bytes written straight after the transcript's, the column the
  // answer starts at, and the terminal's width.
  void writeTyping(std::string_view bytes);
  int typingStartColumn();
  std::string typingLineShown();
  // Readable when the line typed on must be shown again (after a stop or a resize); -1 without.
  int typingLostFd() const { return wake_[0]; }
  int terminalColumns();

  // Ctrl-Z and the SIGCONT after it, from the signal watcher: the terminal as it was before
  // the run; then the keyboard back in key mode and the whole screen drawn again.
  void suspend();
  void resume();
  // SIGWINCH: the screen drawn again for the terminal's new size.
  void resized();
  // Ctrl-L: the whole screen drawn again.
  void redraw();
  // Progress beside the screen (window title, the row below it) or, when the transcript goes
  // elsewhere and standard error is a terminal, overwritten in place on standard error. The
  // transcript's lines gathered so far are written with it.
  void showProgress(const PassProgress& progress);
  void clearProgress();

  // The end of the run's output, once, from whatever thread ends the run: the last frame,
  // colours and modes restored and the cursor below the 25 rows; or the transcript's open
  // line written and standard output flushed.
  void finish();
  // The same at an end signal, from the watcher: the transcript's last lines are written only
  // as far as standard output takes them within signalEndMoment, so that a pipe whose reader
  // reads no more (a pager left waiting) never keeps the run from ending.
  void finishAtSignal();
  static constexpr auto signalEndMoment = std::chrono::milliseconds(250);

 private:
  class GuardedTranscript;
  // finish, or finishAtSignal with the time it ends by.
  void finishBy(std::optional<std::chrono::steady_clock::time_point> until);

  // The progress on standard error taken down; at an end signal, only as far as the terminal
  // takes it by the time given.
  void clearErrorProgressLocked(
      std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

  static constexpr auto errorProgressInterval = std::chrono::milliseconds(100);

  DisplayChoice choice_;
  bool outputIsTerminal_;  // as it was at the start: a closed terminal no longer tells
  std::unique_ptr<TerminalRenderer> renderer_;
  std::unique_ptr<GuardedTranscript> transcript_;
  KeyMode keys_;
  std::mutex finishing_;
  bool finished_ = false;
  int wake_[2] = {-1, -1};              // the line typed on is lost: see typingLostFd
  int typingColumns_;                   // the width the line typed on was last laid out for
  std::size_t errorProgressWidth_ = 0;  // of the progress shown on standard error; 0: none
  std::chrono::steady_clock::time_point errorProgressShown_;
};

// "Pass B: 120/3008 files, 12.3/197.0 MB"
std::string progressText(const PassProgress& progress);

}  // namespace dupsnoop::platform::host
