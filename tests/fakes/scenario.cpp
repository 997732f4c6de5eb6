/*
 * Runs the program on the fakes and turns the exceptions that end it into results a test can read.
 */
#include "fakes/scenario.h"

#include "run/driver.h"

namespace dupsnoop::testing {

void Scenario::run() {
  platform::Transcript recorder([this](std::string_view line) {
    transcript.emplace_back(line.substr(0, line.size() - 1));
    if (onLine) onLine(transcript.back());
  });
  screen.setObserver(&recorder);
  platform::Platform platform{screen, keyboard, dos, machine};
  try {
    run::runProgram(platform, comparison);
  } catch (const ProgramEnded& ended) {
    exitCode = ended.exitCode;
  } catch (const RunAborted& failure) {
    aborted = failure;
  }
  recorder.finish();
  // The screen outlives recorder, a local, so it must not keep the pointer.
  screen.setObserver(nullptr);
}

std::string Scenario::fileContents(std::string_view path) {
  FakeDos::File* f = dos.file(path);
  // An empty file also gives ""; dos.exists tells the two apart.
  return f ? f->contents : std::string();
}

}  // namespace dupsnoop::testing
