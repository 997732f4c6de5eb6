#include "platform/transcript.h"

#include <utility>

#include "platform/cp437.h"

namespace dupsnoop::platform {

Transcript::Transcript(std::function<void(std::string_view)> write) : write_(std::move(write)) {}

void Transcript::rowsChanged(const Screen&, int, int) {}

void Transcript::textPrinted(std::string_view bytes) { line_.append(bytes); }

void Transcript::lineBroken() {
  bool empty = line_.empty();
  if (!(empty && lastWasEmpty_)) write_(displayText(line_) + "\n");
  lastWasEmpty_ = empty;
  line_.clear();
}

void Transcript::finish() {
  if (!line_.empty()) lineBroken();
}

}  // namespace dupsnoop::platform
