#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/line_input.h"
#include "platform/machine.h"
#include "platform/screen.h"

namespace dupsnoop::testing {

// Thrown by FakeMachine where the real machine would end the process.
struct ProgramEnded {
  int exitCode;
};
struct RunAborted {
  FatalError error;
  std::string path;
};

inline constexpr std::uint8_t colourEquipment = 0x21;      // 80 x 25 colour
inline constexpr std::uint8_t monochromeEquipment = 0x31;  // 80 x 25 monochrome

class FakeMachine : public platform::Machine {
 public:
  std::uint8_t equipment = colourEquipment;
  std::string tail;
  std::uint32_t storage = 200000;
  std::int64_t clockMilliseconds = 0;  // the monotonic clock; tests move it on
  int processorCount = 3;              // more than one, so that whole runs read files side by side

  std::uint8_t equipmentByte() override { return equipment; }
  std::string commandTail() override { return tail; }
  std::uint32_t freeStorage() override { return storage; }
  std::int64_t monotonicMilliseconds() override { return clockMilliseconds; }
  int processors() override { return processorCount; }
  // What the passes showed of their progress, and how often it was taken down.
  std::vector<platform::PassProgress> progress;
  int progressCleared = 0;
  void showProgress(const platform::PassProgress& p) override { progress.push_back(p); }
  void clearProgress() override { ++progressCleared; }

 protected:
  void endProgram(int exitCode) override { throw ProgramEnded{exitCode}; }
  void endAfterFailure(FatalError error, std::string_view path) override {
    throw RunAborted{error, std::string(path)};
  }
};

// Answers prompts from a list, echoing each as if typed; an exhausted list answers "".
class ScriptedInput : public platform::LineInput {
 public:
  std::deque<std::string> answers;
  int asked = 0;

  std::string readLine(platform::Screen& screen) override {
    ++asked;
    std::string answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    screen.typeText(answer);
    screen.endLine();
    return answer;
  }
};

}  // namespace dupsnoop::testing
