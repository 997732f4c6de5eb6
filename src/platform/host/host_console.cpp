#include "platform/host/host_console.h"

#include <unistd.h>

#include <cstdio>

namespace dupsnoop::platform::host {

// The transcript, written by the program's thread and finished by whichever thread ends the run
// (the signal watcher at Ctrl-C): one at a time, and nothing more once it is finished.
class HostConsole::GuardedTranscript : public ScreenObserver {
 public:
  GuardedTranscript()
      : transcript_(
            [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }) {}

  void rowsChanged(const Screen&, int, int) override {}
  void textPrinted(std::string_view bytes) override {
    std::lock_guard hold(lock_);
    if (!finished_) transcript_.textPrinted(bytes);
  }
  void lineBroken() override {
    std::lock_guard hold(lock_);
    if (!finished_) transcript_.lineBroken();
  }
  void showOpenLine() {
    std::lock_guard hold(lock_);
    if (!finished_) transcript_.showOpenLine();
  }
  void setTypingEchoed(bool echoed) {
    std::lock_guard hold(lock_);
    transcript_.setTypingEchoed(echoed);
  }
  void finish() {
    std::lock_guard hold(lock_);
    if (finished_) return;
    finished_ = true;
    transcript_.finish();
  }

 private:
  std::mutex lock_;
  Transcript transcript_;
  bool finished_ = false;
};

HostConsole::HostConsole(const DisplayChoice& choice) : choice_(choice) {}

HostConsole::~HostConsole() = default;

void HostConsole::attach(Screen& screen) {
  if (choice_.drawOnTerminal) {
    renderer_ = std::make_unique<TerminalRenderer>(STDOUT_FILENO, !choice_.monochrome);
    screen.setObserver(renderer_.get());
    if (choice_.editKeys) keys_.enter(STDIN_FILENO);
    renderer_->start();
  } else {
    transcript_ = std::make_unique<GuardedTranscript>();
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
