#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/transcript.h"
#include "run/driver.h"

namespace dupsnoop::testing {

// One whole run of the program against fakes: fill dos, set machine.tail and
// keyboard.answers, call run(), then look at the screen, the transcript and the files.
struct Scenario {
  FakeDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  std::vector<std::string> transcript;                   // lines without their "\n"
  run::Comparison comparison = run::Comparison::Engine;  // how the run compares files

  // Called with each line of the transcript as it is finished, while the run goes on.
  std::function<void(const std::string& line)> onLine;

  std::optional<int> exitCode;        // set when the program ended under its own control
  std::optional<RunAborted> aborted;  // set when it ended through the fatal error path

  Scenario() = default;
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  void run();
  // A screen row without its trailing spaces.
  std::string row(int r) const { return screen.rowText(r); }
  // The file's contents, or "" when there is none.
  std::string fileContents(std::string_view path);
};

}  // namespace dupsnoop::testing
