// dupsnoop on the host: builds the host platform and hands it to the run.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apply/apply.h"
#include "platform/cp437.h"
#include "platform/host/display_choice.h"
#include "platform/host/host_console.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_line_input.h"
#include "platform/host/host_machine.h"
#include "platform/host/memory_exhaustion.h"
#include "platform/host/pending_files.h"
#include "platform/host/plain_console.h"
#include "platform/host/terminal_renderer.h"
#include "platform/host/terminal_session.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "run/driver.h"
#include "run/invocation.h"
#include "run/usage.h"

namespace {

// Writes all of text to standard output; false when it cannot (closed, full).
bool printOut(std::string_view text) {
  return dupsnoop::platform::host::writeFully(STDOUT_FILENO, text);
}

// The program's own run: the screen or its transcript, the three parameters, the passes. It
// never returns; the locals here live until the process ends, as exit() does not destroy them.
[[noreturn]] void runOnScreen(const std::vector<std::string>& arguments) {
  namespace platform = dupsnoop::platform;
  namespace host = dupsnoop::platform::host;

  // Before any thread starts, so that only the watcher ever takes these signals.
  host::blockEndSignals();
  host::useSmallThreadStacks();
  const bool outputClosed = host::holdClosedStandardFiles();
  host::DisplayFacts facts = host::readDisplayFacts();
  facts.outputClosed = outputClosed;
  const host::DisplayChoice choice = host::chooseDisplay(facts);

  host::HostConsole console(choice);
  host::HostDos dos;
  host::HostMachine machine(choice.equipmentByte(), host::commandTailOf(arguments), [&console] {
    host::takeWaitingSignals();
    console.finish();
    host::awaitEndBySignal();
  });
  machine.setOutputCheck([&console] { return console.outputFailure(); },
                         [&console] { return console.outputReaderGone(); });
  machine.setProgressDisplay(
      [&console](const platform::PassProgress& progress) { console.showProgress(progress); },
      [&console] { console.clearProgress(); });
  platform::Screen screen;
  std::optional<dupsnoop::FatalError> cannotStart = console.attach(screen);
  // The signals wait, blocked, until the console they act on is set up.
  host::SignalActions actions;
  actions.end = [&console] {
    console.finishAtSignal();
    host::pendingFiles::removeAll();
  };
  actions.stop = [&console] { console.suspend(); };
  actions.resume = [&console] { console.resume(); };
  actions.resize = [&console] { console.resized(); };
  // On a terminal the watcher starts at once: the terminal's modes are to be put back. A
  // transcript to a file or a pipe leaves nothing to put back, so a short run needs none.
  if (!cannotStart && (choice.drawOnTerminal || choice.editKeys)) {
    if (!host::watchSignals(std::move(actions))) cannotStart = dupsnoop::FatalError::OutOfMemory;
  } else if (!cannotStart) {
    host::prepareSignalWatch(std::move(actions));
  }

  // Before each key or line is read: the screen shown, and a transcript that could not be
  // written ends the run there, through the fatal error path.
  platform::Platform* running = nullptr;
  auto show = [&console, &machine, &running] {
    // A wait for a key can be long: Ctrl-C must end it.
    if (!host::startSignalWatch() && running)
      platform::fatalError(*running, dupsnoop::FatalError::OutOfMemory, "");
    console.flush();
    if (console.outputReaderGone()) machine.checkOutput();
    if (std::optional<dupsnoop::FatalError> failed = console.outputFailure(); failed && running)
      platform::fatalError(*running, *failed, "");
  };
  // The transcript so far reaches its reader before the report replaces an earlier file: an
  // output lost during the last pass ends the run there, with the earlier file as it was,
  // instead of only once the report has been written.
  dos.setBeforeTextCreate(show);
  auto redraw = [&console] { console.redraw(); };
  std::unique_ptr<platform::LineInput> keyboard;
  if (choice.editKeys && choice.drawOnTerminal) {
    keyboard = std::make_unique<host::TerminalLineInput>(STDIN_FILENO, show, redraw);
  } else if (choice.editKeys) {
    // The transcript on the terminal the answers are typed on (one too small to draw on): the
    // answer is edited on the terminal's line, and the transcript does not repeat it.
    host::TypingEcho echo{[&console](std::string_view bytes) { console.writeTyping(bytes); },
                          [&console] { return console.typingStartColumn(); },
                          [&console] { return console.terminalColumns(); },
                          [&console](bool on) { console.setTypingEchoed(on); },
                          [&console] { return console.typingLineShown(); },
                          console.typingLostFd()};
    keyboard = std::make_unique<host::TerminalLineInput>(STDIN_FILENO, show, redraw, echo);
  } else {
    // A terminal that cannot draw (TERM=dumb) echoes the answers in its own line mode.
    std::function<void(bool)> echoing;
    if (facts.inputIsTerminal && facts.outputIsTerminal)
      echoing = [&console](bool on) { console.setTypingEchoed(on); };
    auto lines = std::make_unique<host::PipedLineInput>(STDIN_FILENO, show, std::move(echoing));
    lines->onReadFailure([&running](dupsnoop::FatalError failure) {
      if (running) platform::fatalError(*running, failure, "");
    });
    // Typed on a terminal while the transcript goes to a pipe: a reader that has gone (as
    // `| head -1` goes) ends the run by SIGPIPE while it waits, not only after the next answer.
    struct stat out {};
    if (facts.inputIsTerminal && fstat(STDOUT_FILENO, &out) == 0 &&
        (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode)))
      lines->watchOutput(STDOUT_FILENO, [&console, &machine] {
        console.noteReaderGone();
        machine.checkOutput();
      });
    keyboard = std::move(lines);
  }

  platform::Platform machinery{screen, *keyboard, dos, machine};
  running = &machinery;
  // A thread of the console that cannot be started ends the run at once, the terminal put back.
  if (cannotStart) platform::fatalError(machinery, *cannotStart, "");
  // Memory that runs out ends the run like every failure it does not test for: "Out of memory"
  // on the screen and on standard error, the terminal put back, a pending report removed.
  host::routeMemoryExhaustion(
      [&machinery] { platform::fatalError(machinery, dupsnoop::FatalError::OutOfMemory, ""); });
  dupsnoop::run::runProgram(machinery);
}

}  // namespace

int main(int argc, char** argv) {
  using Kind = dupsnoop::run::Invocation::Kind;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const dupsnoop::run::Invocation invocation = dupsnoop::run::classifyArguments(arguments);
  switch (invocation.kind) {
    // Answered on standard output before anything of the screen or the terminal is set up.
    case Kind::Help: return printOut(dupsnoop::run::usageText()) ? 0 : 1;
    case Kind::Version: return printOut(dupsnoop::run::versionText()) ? 0 : 1;
    case Kind::Apply: {
      // An edited report carried out: plain text on standard output and error, no screen.
      dupsnoop::platform::host::HostDos dos;
      dupsnoop::platform::host::HostPlainConsole console;
      // The report's path is program text (code page 437), as every path the program takes.
      std::vector<std::string> rest;
      for (const std::string& argument : invocation.rest)
        rest.push_back(dupsnoop::platform::utf8ToCp437(argument));
      // A write to a pipe whose reader has gone fails (EPIPE) instead of ending the program
      // at once, so that what was deleted is told first; it ends by SIGPIPE then.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      // Memory that runs out ends it at once with a failure, as a signal does: the lines
      // written until then tell what was deleted, and nothing more is.
      dupsnoop::platform::host::routeMemoryExhaustion([] {
        (void)dupsnoop::platform::host::writeFully(STDERR_FILENO, "dupsnoop: Out of memory\n");
        _exit(1);
      });
      const int code = dupsnoop::apply::applyReport(dos, console, rest);
      if (console.readerGone()) dupsnoop::platform::host::dieBySignal(SIGPIPE);
      if (code == dupsnoop::apply::interruptedAtQuestion)
        dupsnoop::platform::host::dieBySignal(SIGINT);
      return code;
    }
    case Kind::Run: break;
  }
  runOnScreen(arguments);
}
