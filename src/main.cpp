// dupsnoop on the host: builds the host platform and hands it to the run.
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/display_choice.h"
#include "platform/host/host_console.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_line_input.h"
#include "platform/host/host_machine.h"
#include "platform/host/memory_exhaustion.h"
#include "platform/host/pending_files.h"
#include "platform/host/terminal_session.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "run/driver.h"

int main(int argc, char** argv) {
  namespace platform = dupsnoop::platform;
  namespace host = dupsnoop::platform::host;

  // Before any thread starts, so that only the watcher ever takes these signals.
  host::blockEndSignals();
  const host::DisplayFacts facts = host::readDisplayFacts();
  const host::DisplayChoice choice = host::chooseDisplay(facts);

  // Locals of main live until the process ends: exit() does not destroy them.
  host::HostConsole console(choice);
  host::watchEndSignals([&console] {
    console.finish();
    host::pendingFiles::removeAll();
  });
  host::HostDos dos;
  host::HostMachine machine(choice.equipmentByte(),
                            host::commandTailOf(std::vector<std::string>(argv + 1, argv + argc)),
                            [&console] { console.finish(); });
  platform::Screen screen;
  console.attach(screen);

  auto show = [&console] { console.flush(); };
  std::unique_ptr<platform::LineInput> keyboard;
  if (choice.editKeys)
    keyboard = std::make_unique<host::TerminalLineInput>(STDIN_FILENO, show);
  else if (facts.inputIsTerminal && facts.outputIsTerminal)
    // A transcript on the terminal the answers are typed on (one too small to draw on): the
    // terminal echoes them, the transcript does not repeat them.
    keyboard = std::make_unique<host::PipedLineInput>(
        STDIN_FILENO, show, [&console](bool on) { console.setTypingEchoed(on); });
  else
    keyboard = std::make_unique<host::PipedLineInput>(STDIN_FILENO, show);

  platform::Platform machinery{screen, *keyboard, dos, machine};
  // Memory that runs out ends the run like every failure it does not test for: "Out of memory"
  // on the screen and on standard error, the terminal put back, a pending report removed.
  host::routeMemoryExhaustion(
      [&machinery] { platform::fatalError(machinery, dupsnoop::FatalError::OutOfMemory, ""); });
  dupsnoop::run::runProgram(machinery);
}
