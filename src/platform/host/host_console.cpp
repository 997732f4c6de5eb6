#include "platform/host/host_console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "platform/host/host_errors.h"
#include "platform/host/terminal_session.h"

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
  // What is gathered is written now: the lines printed so far reach a pipe's reader while the
  // passes go on, not only once 64 KiB have gathered or the run has ended.
  void writeNow() {
    std::lock_guard hold(lock_);
    if (!finished_ && !gathered_.empty()) writeGathered();
  }
  bool hasGathered() {
    std::lock_guard hold(lock_);
    return !finished_ && !gathered_.empty();
  }
  void setTypingEchoed(bool echoed) {
    std::lock_guard hold(lock_);
    transcript_.setTypingEchoed(echoed);
  }
  // The open line written, and all that is gathered. With a time given (at an end signal, from
  // the watcher), only by then: while the program's thread is held up writing to a pipe whose
  // reader reads no more, it holds the transcript, and a standard output that takes nothing
  // more would hold up any write. What cannot be written by then is left out; the run ends
  // all the same.
  void finish(std::optional<std::chrono::steady_clock::time_point> until) {
    std::unique_lock hold(lock_, std::defer_lock);
    if (!until)
      hold.lock();
    else if (!lockBy(hold, *until))
      return;
    if (finished_) return;
    finished_ = true;
    transcript_.finish();
    if (!until) {
      writeGathered();
      return;
    }
    std::size_t done = 0;
    while (!failure_ && !readerGone_ && done < gathered_.size()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *until - std::chrono::steady_clock::now());
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0 ||
          (ready.revents & POLLOUT) == 0)
        break;
      // No more than a pipe takes at once when it says it has room: the write does not wait.
      std::size_t piece = std::min<std::size_t>(gathered_.size() - done, PIPE_BUF);
      ssize_t n = write(STDOUT_FILENO, gathered_.data() + done, piece);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    gathered_.clear();
  }
  std::optional<FatalError> failure() {
    std::lock_guard hold(lock_);
    return failure_;
  }
  bool readerGone() {
    std::lock_guard hold(lock_);
    return readerGone_;
  }
  void markReaderGone() {
    std::lock_guard hold(lock_);
    readerGone_ = true;
  }
  // Bytes of an answer being edited, drawn straight on the terminal the transcript goes to.
  void writeTyping(std::string_view bytes) {
    std::lock_guard hold(lock_);
    if (finished_) return;
    gather(bytes);
    writeGathered();
  }
  std::size_t openLineCells() {
    std::lock_guard hold(lock_);
    return transcript_.openLineCells();
  }
  std::string openLineShown() {
    std::lock_guard hold(lock_);
    return transcript_.openLineShown();
  }

 private:
  static constexpr std::size_t pieceSize = 1 << 16;

  void gather(std::string_view text) {
    startSignalWatchWhenDue();
    if (failure_ || readerGone_) return;
    gathered_.append(text);
    if (gathered_.size() >= pieceSize) writeGathered();
  }
  void writeGathered() {
    std::size_t done = 0;
    while (!failure_ && !readerGone_ && done < gathered_.size()) {
      ssize_t n = write(STDOUT_FILENO, gathered_.data() + done, gathered_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EPIPE) {
        readerGone_ = true;  // not a failure: the reader has all it wanted
        break;
      }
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
  bool readerGone_ = false;
  bool finished_ = false;
};

std::string progressText(const PassProgress& progress) {
  auto megabytes = [](std::int64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
    return std::string(text);
  };
  return std::string("Pass ") + progress.pass + ": " + std::to_string(progress.filesDone) + "/" +
         std::to_string(progress.filesToRead) + " files, " + megabytes(progress.bytesDone) + "/" +
         megabytes(progress.bytesToRead) + " MB";
}

HostConsole::HostConsole(const DisplayChoice& choice)
    : choice_(choice),
      outputIsTerminal_(isatty(STDOUT_FILENO) == 1),
      typingColumns_(choice.columns) {}

HostConsole::~HostConsole() {
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

std::optional<FatalError> HostConsole::attach(Screen& screen,
                                              const TerminalRenderer::ThreadStarter& startThread) {
  if (choice_.tooSmall)
    writeFully(STDERR_FILENO,
               "dupsnoop: the screen is not drawn: it needs a terminal of 80 x 25, "
               "this one is " +
                   std::to_string(choice_.columns) + " x " + std::to_string(choice_.rows) + "\n");
  if (choice_.editKeys) waitForTerminalAtStart(STDIN_FILENO);
  if (choice_.drawOnTerminal) {
    renderer_ = std::make_unique<TerminalRenderer>(STDOUT_FILENO, !choice_.monochrome);
    renderer_->setTerminalRows(choice_.rows);
    screen.setObserver(renderer_.get());
    if (choice_.editKeys) keys_.enter(STDIN_FILENO);
    if (!renderer_->start(startThread)) return FatalError::OutOfMemory;
  } else {
    transcript_ = std::make_unique<GuardedTranscript>(choice_.outputClosed);
    screen.setObserver(transcript_.get());
    if (choice_.editKeys) {
      keys_.enter(STDIN_FILENO);
      if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
  }
  return std::nullopt;
}

void HostConsole::flush() {
  if (renderer_) renderer_->flush();
  if (transcript_) transcript_->showOpenLine();
}

std::optional<FatalError> HostConsole::outputFailure() {
  if (!transcript_) return std::nullopt;
  std::optional<FatalError> failure = transcript_->failure();
  // A transcript to a terminal that was closed (its window shut, its connection lost): the
  // write failed before the hangup's SIGHUP came, and the run ends as that signal ends it.
  if (failure && outputIsTerminal_ && terminalHungUp(STDOUT_FILENO)) endForHangup();
  return failure;
}

bool HostConsole::outputReaderGone() { return transcript_ && transcript_->readerGone(); }

void HostConsole::noteReaderGone() {
  if (transcript_) transcript_->markReaderGone();
}

void HostConsole::setTypingEchoed(bool echoed) {
  if (transcript_) transcript_->setTypingEchoed(echoed);
}

void HostConsole::writeTyping(std::string_view bytes) {
  if (transcript_) transcript_->writeTyping(bytes);
}

std::string HostConsole::typingLineShown() {
  return transcript_ ? transcript_->openLineShown() : std::string();
}

int HostConsole::typingStartColumn() {
  return transcript_ ? static_cast<int>(transcript_->openLineCells()) : 0;
}

int HostConsole::terminalColumns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return Screen::columns;
}

void HostConsole::suspend() {
  std::lock_guard guard(finishing_);
  if (finished_) return;
  if (renderer_) renderer_->suspend();
  clearErrorProgressLocked();
  keys_.restore();
}

void HostConsole::resume() {
  // Continued in the background (`bg`): the terminal is the shell's. A run that draws or takes
  // keys stops as the system would stop it at the change of the terminal's modes, and the
  // screen comes back with the SIGCONT of `fg`. Stopped from here, it takes first what comes
  // with that SIGCONT (the end signal of `kill %1`), which a stop inside the change of modes
  // would hold up. A plain transcript goes on in the background until it asks for an answer.
  const int terminal = choice_.editKeys ? STDIN_FILENO : STDOUT_FILENO;
  const bool setsModes = renderer_ != nullptr || choice_.editKeys;
  if (setsModes && inBackground(terminal) && backgroundStopPossible(SIGTTOU)) {
    stopJob(SIGTTOU);
    return;
  }
  std::lock_guard guard(finishing_);
  if (finished_) return;
  keys_.reenter();
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) size = {};
  // The line being typed on is lost among what the shell wrote: the keyboard is told to show
  // it again, for the width the terminal has now.
  if (wake_[1] >= 0) {
    typingColumns_ = size.ws_col;
    if (write(wake_[1], "w", 1) < 0) {
    }
  }
  if (renderer_) renderer_->resume(size.ws_col, size.ws_row);
}

void HostConsole::resized() {
  winsize size{};
  const bool told = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
  // A transcript's line being typed on is laid out for the old width: shown again for the new
  // one. A change of the height alone leaves it as it was: shown again, each step of a window
  // dragged taller would leave a copy of it.
  if (wake_[1] >= 0 && (!told || size.ws_col != typingColumns_)) {
    typingColumns_ = told ? size.ws_col : 0;
    if (write(wake_[1], "w", 1) < 0) {
    }
  }
  if (renderer_ && told) renderer_->resized(size.ws_col, size.ws_row);
}

void HostConsole::redraw() {
  if (renderer_) renderer_->redrawAll();
}

void HostConsole::showProgress(const PassProgress& progress) {
  std::string text = progressText(progress);
  if (renderer_) renderer_->showProgress(text);
  // Progress comes a few times a second while the passes read: the lines printed since the
  // last time (the pairs found) are written then, each soon after it is found, not only once
  // 64 KiB have gathered. Progress on standard error is taken down before them, so that where
  // both reach one terminal (through the pipe's reader) they start on a line of their own; it
  // is shown again at the next progress that finds no line waiting. The transcript is written
  // without the console's lock: a pipe that is not read holds the write up.
  if (transcript_ && transcript_->hasGathered()) {
    {
      std::lock_guard guard(finishing_);
      if (finished_) return;
      clearErrorProgressLocked();
    }
    transcript_->writeNow();
    return;
  }
  if (!choice_.progressOnError) return;
  std::lock_guard guard(finishing_);
  auto now = std::chrono::steady_clock::now();
  if (finished_ || (errorProgressWidth_ > 0 && now - errorProgressShown_ < errorProgressInterval))
    return;
  errorProgressShown_ = now;
  std::string line(1, '\r');
  line.append(text);
  // Overwritten in place: spaces over what is left of a longer line before it.
  if (text.size() < errorProgressWidth_) line.append(errorProgressWidth_ - text.size(), ' ');
  errorProgressWidth_ = std::max(errorProgressWidth_, text.size());
  writeFully(STDERR_FILENO, line);
}

void HostConsole::clearProgress() {
  if (renderer_) renderer_->clearProgress();
  std::lock_guard guard(finishing_);
  clearErrorProgressLocked();
}

void HostConsole::clearErrorProgressLocked(
    std::optional<std::chrono::steady_clock::time_point> until) {
  if (errorProgressWidth_ == 0) return;
  std::string blank(errorProgressWidth_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  errorProgressWidth_ = 0;
  if (!until) {
    writeFully(STDERR_FILENO, blank);
    return;
  }
  // At an end signal, on a terminal that may take nothing more (a frozen window): through a
  // description of its own that does not wait, so that the wait for room ends by that time.
  const int out = openWithoutWaiting(STDERR_FILENO);
  if (out < 0) return;
  writeWithin(out, blank, until);
  close(out);
}

void HostConsole::finish() { finishBy(std::nullopt); }

void HostConsole::finishAtSignal() { finishBy(std::chrono::steady_clock::now() + signalEndMoment); }

void HostConsole::finishBy(std::optional<std::chrono::steady_clock::time_point> until) {
  // A write held up by a terminal that reads nothing (a draw, a stop's or a size change's
  // redraw), which may hold the console too, gives way to the end's.
  if (until && renderer_) renderer_->abandonWrites();
  std::unique_lock guard(finishing_, std::defer_lock);
  if (!until)
    guard.lock();
  else if (!lockBy(guard, *until))
    return;
  if (finished_) return;
  finished_ = true;
  if (renderer_) renderer_->finish(until);
  keys_.restore();
  clearErrorProgressLocked(until);
  if (transcript_) transcript_->finish(until);
}

}  // namespace dupsnoop::platform::host
