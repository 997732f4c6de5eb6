/*
 * Gathers printed bytes into one open line and writes it out when it breaks, with shown_ marking
 * how much has already gone out so that no byte is written twice.
 */
#include "platform/transcript.h"

#include <utility>

#include "platform/cp437.h"

namespace dupsnoop::platform {

Transcript::Transcript(std::function<void(std::string_view)> write) : write_(std::move(write)) {}

void Transcript::rowsChanged(const Screen&, int, int) {}

void Transcript::textPrinted(std::string_view bytes) {
  line_.append(bytes);
  if (typingEchoed_) shown_ = line_.size();
}

void Transcript::lineBroken() {
  bool empty = line_.empty();
  if (typingEchoed_) {
    // The terminal has shown the line end with the answer.
  } else if (shown_ > 0) {
    // After a 6-byte prompt was shown, only bytes from 6 on follow; the line end is still due when
    // there are none.
    write_(displayText(std::string_view(line_).substr(shown_)) + "\n");
  } else if (!(empty && lastWasEmpty_)) {
    write_(displayText(line_) + "\n");
  }
  lastWasEmpty_ = empty;
  line_.clear();
  shown_ = 0;
}

void Transcript::showOpenLine() {
  if (line_.size() <= shown_) return;
  write_(displayText(std::string_view(line_).substr(shown_)));
  shown_ = line_.size();
}

std::string Transcript::openLineShown() const { return displayText(line_); }

void Transcript::finish() {
  if (!line_.empty()) lineBroken();
}

}  // namespace dupsnoop::platform
