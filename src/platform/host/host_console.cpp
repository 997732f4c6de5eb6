#include "platform/host/host_console.h"

#include <unistd.h>

#include <cstdio>

namespace dupsnoop::platform::host {

HostConsole::HostConsole(const DisplayChoice& choice) : choice_(choice) {}

void HostConsole::attach(Screen& screen) {
  if (choice_.drawOnTerminal) {
    renderer_ = std::make_unique<TerminalRenderer>(STDOUT_FILENO, !choice_.monochrome);
    screen.setObserver(renderer_.get());
    if (choice_.editKeys) keys_.enter(STDIN_FILENO);
    renderer_->start();
  } else {
    transcript_ = std::make_unique<Transcript>([](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
    });
    screen.setObserver(transcript_.get());
  }
}

void HostConsole::flush() {
  if (renderer_) renderer_->flush();
  if (transcript_) {
    transcript_->showOpenLine();
    std::fflush(stdout);
  }
}

void HostConsole::setTypingEchoed(bool echoed) {
  if (transcript_) transcript_->setTypingEchoed(echoed);
}

void HostConsole::finish() {
  std::lock_guard guard(finishing_);
  if (finished_) return;
  finished_ = true;
  if (renderer_) renderer_->finish();
  keys_.restore();
  if (transcript_) transcript_->finish();
  std::fflush(stdout);
}

}  // namespace dupsnoop::platform::host
