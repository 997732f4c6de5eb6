#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace dupsnoop::platform {

// The plain-text form of a run, for output that is not a terminal: every line the program
// prints (up to a line end or a wrap at column 80) becomes one UTF-8 line ended by "\n".
// Bytes are shown through code page 437, control bytes as their glyphs; a valid multi-byte
// UTF-8 sequence (a path the operator typed) passes through as its character. Runs of empty
// lines are collapsed into one.
class Transcript : public ScreenObserver {
 public:
  // write receives whole lines, each ended by "\n".
  explicit Transcript(std::function<void(std::string_view)> write);

  void rowsChanged(const Screen& screen, int first, int last) override;
  void textPrinted(std::string_view bytes) override;
  void lineBroken() override;
  // Writes a line still open (text printed without a line end), as at the end of the run.
  void finish();

 private:
  std::function<void(std::string_view)> write_;
  std::string line_;
  bool lastWasEmpty_ = false;
};

}  // namespace dupsnoop::platform
