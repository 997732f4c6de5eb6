#include "platform/host/host_console.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/host_errors.h"

namespace dupsnoop::platform::host {

// The transcript, written by the program's thread and finished by whichever thread ends the run
// (the signal watcher at Ctrl-C): one at a time, and nothing more once it is finished. Its
// bytes are gathered and written to standard output in large pieces; the first write that
// fails (a full disk, a closed descriptor) is kept as the run's output failure and nothing
// more is written. A reader that closed its pipe ends the process by SIGPIPE at that write.
class HostConsole::GuardedTranscript : public ScreenObserver {
 public:
  explicit GuardedTranscript(bool outputClosed)
      : transcript_([this](std::string_view text) { gather(text); }) {
    if (outputClosed) failure_ = FatalError::DeviceIoError;
  }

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
    if (finished_) return;
    transcript_.showOpenLine();
    writeGathered();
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
    writeGathered();
  }
  std::optional<FatalError> failure() {
    std::lock_guard hold(lock_);
    return failure_;
  }

 private:
  static constexpr std::size_t pieceSize = 1 << 16;

  void gather(std::string_view text) {
    if (failure_) return;
    gathered_.append(text);
    if (gathered_.size() >= pieceSize) writeGathered();
  }
  void writeGathered() {
    std::size_t done = 0;
    while (!failure_ && done < gathered_.size()) {
      ssize_t n = write(STDOUT_FILENO, gathered_.data() + done, gathered_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failure_ = fatalErrorFromErrno(n < 0 ? errno : EIO);
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    gathered_.clear();
  }

  std::mutex lock_;
  Transcript transcript_;
  std::string gathered_;
  std::optional<FatalError> failure_;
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
    transcript_ = std::make_unique<GuardedTranscript>(choice_.outputClosed);
    screen.setObserver(transcript_.get());
  }
}

void HostConsole::flush() {
  if (renderer_) renderer_->flush();
  if (transcript_) transcript_->showOpenLine();
}

std::optional<FatalError> HostConsole::outputFailure() {
  if (transcript_) return transcript_->failure();
  return std::nullopt;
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
}

}  // namespace dupsnoop::platform::host
