#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plain_console.h"

namespace dupsnoop::testing {

// Keeps every line printed or warned, and answers questions from a list (none once it is used
// up, as at the end of the input). onAsk runs as a question is asked, before the answer.
class RecordingConsole : public platform::PlainConsole {
 public:
  std::vector<std::string> out;
  std::vector<std::string> err;
  std::vector<std::string> questions;
  std::deque<std::string> answers;
  bool terminal = false;
  std::function<void()> onAsk;
  // Standard output as a full disk once it holds this many lines: every line after is lost.
  std::size_t fullAfter = SIZE_MAX;
  std::optional<FatalError> lost;
  // Standard output lost as a pipe whose reader has gone, not a full disk.
  bool pipeClosed = false;

  void print(std::string_view line) override {
    if (lost || out.size() >= fullAfter) {
      lost = FatalError::DiskFull;
      return;
    }
    out.emplace_back(line);
  }
  std::optional<FatalError> outputLost() override { return lost; }
  bool readerGone() override { return lost && pipeClosed; }
  void warn(std::string_view line) override { err.emplace_back(line); }
  bool canAsk() override { return terminal; }
  // An answer that stands for Ctrl-C pressed at the question.
  static constexpr std::string_view ctrlC = "\x03";
  Answer ask(std::string_view question) override {
    questions.emplace_back(question);
    if (onAsk) onAsk();
    if (answers.empty()) return {};
    std::string answer = answers.front();
    answers.pop_front();
    if (answer == ctrlC) return {std::nullopt, true};
    return {answer, false};
  }

  // Everything printed, one line after the other, for messages of failed expectations.
  std::string all() const {
    std::string text;
    for (const auto& line : out) text += line + "\n";
    for (const auto& line : err) text += "[err] " + line + "\n";
    return text;
  }
};

}  // namespace dupsnoop::testing
