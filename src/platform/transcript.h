#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace dupsnoop::platform {

// The plain-text form of a run, for output that is not a terminal: every line the program
// prints (up to a line end or a wrap at column 80) becomes one UTF-8 line ended by "\n".
// Bytes are shown as their code page 437 characters, control bytes as their glyphs
// (displayText). Runs of empty lines are collapsed into one.
class Transcript : public ScreenObserver {
 public:
  // write receives the text in order: whole lines, each ended by "\n", and the text so far of
  // a line that is shown before it ends (see showOpenLine).
  explicit Transcript(std::function<void(std::string_view)> write);

  void rowsChanged(const Screen& screen, int first, int last) override;
  void textPrinted(std::string_view bytes) override;
  void lineBroken() override;
  // Writes a line still open (text printed without a line end), as at the end of the run.
  void finish();
  // Writes what the open line holds so far, without a line end: a prompt, before an answer is
  // read. The rest of the line follows when it ends; the bytes written are the same.
  void showOpenLine();
  // While set, the text printed and the line ends are already shown by a terminal that
  // echoed them as they were typed: they are taken as written.
  void setTypingEchoed(bool echoed) { typingEchoed_ = echoed; }
  // The cells of the line open so far (where an answer typed now starts).
  std::size_t openLineCells() const { return line_.size(); }
  // The line open so far as it is shown (a prompt to show again on a terminal written over).
  std::string openLineShown() const;

 private:
  std::function<void(std::string_view)> write_;
  std::string line_;
  std::size_t shown_ = 0;  // bytes of line_ already written
  bool lastWasEmpty_ = false;
  bool typingEchoed_ = false;
};

}  // namespace dupsnoop::platform
