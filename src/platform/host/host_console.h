#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/host/display_choice.h"
#include "platform/host/terminal_renderer.h"
#include "platform/host/terminal_session.h"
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
  // edited, puts the keyboard into key mode.
  void attach(Screen& screen);
  // Everything the screen holds is shown: before a key or a line is read. A transcript
  // writes its open line too, so that a prompt shows before the answer is typed.
  void flush();
  // While set, what is typed is echoed by the terminal the transcript is written to, so the
  // transcript does not write it again.
  void setTypingEchoed(bool echoed);
  // The first failure to write the transcript to standard output (the terminal's drawing
  // does not fail this way): after it nothing more is written.
  std::optional<FatalError> outputFailure();
  // The end of the run's output, once, from whatever thread ends the run: the last frame,
  // colours and modes restored and the cursor below the 25 rows; or the transcript's open
  // line written and standard output flushed.
  void finish();

 private:
  class GuardedTranscript;

  DisplayChoice choice_;
  std::unique_ptr<TerminalRenderer> renderer_;
  std::unique_ptr<GuardedTranscript> transcript_;
  KeyMode keys_;
  std::mutex finishing_;
  bool finished_ = false;
};

}  // namespace dupsnoop::platform::host
