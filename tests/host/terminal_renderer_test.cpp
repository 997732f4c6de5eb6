#include "platform/host/terminal_renderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/cp437.h"

namespace dupsnoop::platform::host {
namespace {

// Just enough of a VT terminal to see what the renderer's bytes draw: cursor moves, SGR,
// clearing, and UTF-8 characters one per column.
struct MiniTerminal {
  std::vector<std::vector<std::string>> cells =
      std::vector<std::vector<std::string>>(25, std::vector<std::string>(80, " "));
  std::vector<std::vector<std::string>> colours =
      std::vector<std::vector<std::string>>(25, std::vector<std::string>(80, ""));
  int row = 0, column = 0;
  std::string sgr;
  std::vector<std::string> sequences;

  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == ']') {
        std::size_t end = bytes.find('\x07', i);  // a title: not on the screen
        sequences.push_back(bytes.substr(i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
      if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        std::string parameters = bytes.substr(i + 2, end - i - 2);
        char final = bytes[end];
        sequences.push_back(parameters + final);
        if (final == 'H') {
          std::size_t semi = parameters.find(';');
          row = parameters.empty() ? 0 : std::stoi(parameters.substr(0, semi)) - 1;
          column = semi == std::string::npos ? 0 : std::stoi(parameters.substr(semi + 1)) - 1;
        } else if (final == 'm') {
          sgr = parameters == "0" ? "" : parameters;
        }
        i = end + 1;
        continue;
      }
      auto lead = static_cast<unsigned char>(bytes[i]);
      std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (row < 25 && column < 80) {
        cells[row][column] = bytes.substr(i, length);
        colours[row][column] = sgr;
      }
      ++column;
      i += length;
    }
  }
  std::string rowText(int r) const {
    std::string text;
    for (const auto& c : cells[r - 1]) text += c;
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
};

// Bytes below 20h other than Esc, outside escape sequences, would reach the terminal raw.
bool hasRawControlBytes(const std::string& bytes) {
  for (char c : bytes)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\x1b') || c == '\x7f') return true;
  return false;
}

Screen drawnScreen(bool colour) {
  Screen screen;
  if (colour) screen.setColours(14, 1);
  screen.clearScreen();
  screen.printText("\xd5\xcd\xcd\xcd\xb8 Title \xcd\xbe");
  screen.endLine();
  screen.printText(std::string("bell\x07 nul") + '\0' + " esc\x1b del\x7f");
  screen.endLine();
  screen.typeText("/tmp/\x8erger/x");
  screen.endLine();
  screen.printText(std::string(80, '='));
  screen.endLine();
  return screen;
}

TEST(TerminalRenderer, DrawsEveryRowThroughCodePage437AndKeepsColumns) {
  Screen screen = drawnScreen(true);
  std::string bytes = drawFrame(nullptr, frameOf(screen), true);
  EXPECT_FALSE(hasRawControlBytes(bytes));
  MiniTerminal terminal;
  terminal.feed(bytes);
  // The last two bytes would make a valid UTF-8 sequence: they are shown as the frame's.
  EXPECT_EQ(terminal.rowText(1),
            "\xe2\x95\x92\xe2\x95\x90\xe2\x95\x90\xe2\x95\x90\xe2\x95\x95 Title "
            "\xe2\x95\x90\xe2\x95\x9b");
  EXPECT_EQ(terminal.rowText(2), "bell\xe2\x80\xa2 nul  esc\xe2\x86\x90 del\xe2\x8c\x82");
  EXPECT_EQ(terminal.rowText(3), "/tmp/\xc3\x84rger/x");  // one cell to a character
  EXPECT_EQ(terminal.rowText(4), std::string(80, '='));
  EXPECT_EQ(terminal.cells[2][6], "r");  // in its own column, as on the screen
  // Bright yellow on blue, on every cell, drawn or blank.
  EXPECT_EQ(terminal.colours[0][0], "93;44");
  EXPECT_EQ(terminal.colours[24][79], "93;44");
  EXPECT_EQ(terminal.row, screen.cursorRow() - 1);
  EXPECT_EQ(terminal.column, screen.cursorColumn() - 1);
}

TEST(TerminalRenderer, MonochromeSendsNoColours) {
  Screen screen = drawnScreen(false);
  std::string bytes = drawFrame(nullptr, frameOf(screen), false);
  MiniTerminal terminal;
  terminal.feed(bytes);
  for (const auto& s : terminal.sequences) EXPECT_NE(s.back(), 'm') << s;
  EXPECT_EQ(terminal.rowText(3), "/tmp/\xc3\x84rger/x");
}

TEST(TerminalRenderer, RedrawsOnlyWhatChanged) {
  Screen screen = drawnScreen(true);
  Frame before = frameOf(screen);
  EXPECT_EQ(drawFrame(&before, before, true), "");

  screen.moveToRow(9);
  Frame moved = frameOf(screen);
  EXPECT_EQ(drawFrame(&before, moved, true), "\x1b[9;1H");

  screen.printText("changed");
  Frame changed = frameOf(screen);
  std::string bytes = drawFrame(&moved, changed, true);
  MiniTerminal terminal;
  terminal.feed(bytes);
  int rowMoves = 0;
  for (const auto& s : terminal.sequences)
    if (s.back() == 'H' && s.ends_with(";1H")) ++rowMoves;
  EXPECT_EQ(rowMoves, 1);
  EXPECT_NE(bytes.find("\x1b[9;1H"), std::string::npos);
  EXPECT_EQ(terminal.rowText(9), "changed");
}

TEST(TerminalRenderer, EndLeavesDefaultColoursAVisibleCursorAndTheRowBelow25) {
  EXPECT_EQ(endBytes(), "\x1b[0m\x1b[?25h\x1b[25;1H\n");
  EXPECT_EQ(startBytes().find("\x1b[?1049h"), std::string::npos);  // never the alternate screen
}

TEST(TerminalRenderer, TheDrawingThreadFollowsTheScreenAndFinishDrawsTheLastFrame) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  Screen screen;
  {
    TerminalRenderer renderer(fds[1], true);
    screen.setObserver(&renderer);
    renderer.start();
    screen.setColours(14, 1);
    screen.clearScreen();
    for (int i = 0; i < 300; ++i) {
      screen.printNumber(i);
      if (i % 7 == 0) screen.endLine();
    }
    renderer.flush();
    screen.printText("last words");
    renderer.finish();
    renderer.finish();  // a second end does nothing
    screen.setObserver(nullptr);
  }
  close(fds[1]);
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  close(fds[0]);
  ASSERT_TRUE(bytes.starts_with(startBytes()));
  ASSERT_TRUE(bytes.ends_with(endBytes()));
  EXPECT_EQ(bytes.find(endBytes()), bytes.size() - endBytes().size());
  MiniTerminal terminal;
  terminal.feed(bytes.substr(0, bytes.size() - endBytes().size()));
  for (int r = 1; r <= Screen::rows; ++r)
    EXPECT_EQ(terminal.rowText(r), displayText(screen.rowText(r))) << r;
}

std::string readAll(int fd) {
  std::string bytes;
  char chunk[65536];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  return bytes;
}

// A renderer on a pipe with its drawing thread, and what it wrote.
struct PipedRenderer {
  int fds[2] = {-1, -1};
  Screen screen;
  std::unique_ptr<TerminalRenderer> renderer;

  PipedRenderer() {
    EXPECT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    renderer = std::make_unique<TerminalRenderer>(fds[1], false);
    screen.setObserver(renderer.get());
    EXPECT_TRUE(renderer->start());
    screen.printText("first row");
    renderer->flush();
  }
  ~PipedRenderer() {
    renderer.reset();
    close(fds[1]);
    close(fds[0]);
  }
  std::string written() { return readAll(fds[0]); }
};

TEST(TerminalRenderer, SuspendLeavesTheTerminalAsItWasAndResumeDrawsEverythingAgain) {
  PipedRenderer run;
  run.written();
  run.renderer->showProgress("Pass A: 1/2 files, 0.0/0.0 MB");
  run.renderer->flush();
  run.renderer->suspend();
  std::string stopped = run.written();
  // The title may have been set by the drawing thread before: it is given back.
  EXPECT_TRUE(stopped.ends_with(endBytes())) << stopped;
  // Nothing is drawn while stopped.
  run.screen.printText(" more");
  run.renderer->flush();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(run.written(), "");
  run.renderer->resume();
  std::string resumed = run.written();
  ASSERT_TRUE(resumed.starts_with(startBytes())) << resumed;
  MiniTerminal terminal;
  terminal.feed(resumed);
  EXPECT_EQ(terminal.rowText(1), "first row more");
}

// A continuation after a stop that was not the program's own (SIGSTOP) comes with the size of
// the terminal: one frame is drawn for it, or the note when the terminal has shrunk meanwhile.
TEST(TerminalRenderer, AResumeWithTheSizeDrawsOneFrameOrTheNote) {
  auto count = [](const std::string& bytes, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = bytes.find(part); at != std::string::npos; at = bytes.find(part, at + 1))
      ++n;
    return n;
  };
  PipedRenderer run;
  run.written();
  run.renderer->resume(80, 25);
  std::string resumed = run.written();
  EXPECT_EQ(count(resumed, startBytes()), 1u) << resumed;
  MiniTerminal terminal;
  terminal.feed(resumed);
  EXPECT_EQ(terminal.rowText(1), "first row");
  run.renderer->resume(60, 20);
  EXPECT_EQ(run.written(), startBytes() + std::string(tooSmallNote));
  run.renderer->resume(80, 30);
  std::string again = run.written();
  EXPECT_EQ(count(again, startBytes()), 1u) << again;
}

TEST(TerminalRenderer, ATooSmallTerminalGetsTheNoteAndTheWholeScreenWhenLargeEnough) {
  PipedRenderer run;
  run.written();
  run.renderer->resized(60, 20);
  std::string small = run.written();
  EXPECT_EQ(small, startBytes() + std::string(tooSmallNote));
  run.renderer->resized(70, 22);  // still too small: the note stays, nothing more is written
  run.screen.printText(" and more");
  run.renderer->flush();
  EXPECT_EQ(run.written(), "");
  run.renderer->resized(80, 25);
  std::string whole = run.written();
  ASSERT_TRUE(whole.starts_with(startBytes()));
  MiniTerminal terminal;
  terminal.feed(whole);
  EXPECT_EQ(terminal.rowText(1), "first row and more");
}

TEST(TerminalRenderer, ProgressGoesToTheTitleAndTheRowBelowTheScreenAndIsTakenDown) {
  struct Case {
    int rows;
    bool rowBelow;
  };
  for (const Case& c : std::vector<Case>{{25, false}, {40, true}}) {
    PipedRenderer run;
    run.renderer->resized(80, c.rows);
    run.written();
    run.renderer->showProgress("Pass B: 1/3 files, 0.5/1.5 MB");
    std::string shown;
    for (int k = 0; k < 100 && shown.find("\x07") == std::string::npos; ++k) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      shown += run.written();
    }
    EXPECT_TRUE(shown.starts_with(pushTitleBytes())) << shown;
    EXPECT_NE(shown.find(titleBytes("Pass B: 1/3 files, 0.5/1.5 MB")), std::string::npos);
    EXPECT_EQ(shown.find("\x1b[26;1HPass B: 1/3") != std::string::npos, c.rowBelow) << c.rows;
    run.renderer->clearProgress();
    std::string cleared = run.written();
    EXPECT_TRUE(cleared.starts_with(popTitleBytes())) << cleared;
    EXPECT_EQ(cleared.find("\x1b[26;1H") != std::string::npos, c.rowBelow) << c.rows;
    run.renderer->finish();
    EXPECT_EQ(run.written(), endBytes());  // taken down once, not again at the end
  }
}

// While the terminal is too small for the screen, progress goes on in the window title alone;
// a run that ends then (by a signal, by a failure), its progress not taken down, gives the
// title back all the same.
TEST(TerminalRenderer, ATooSmallTerminalKeepsProgressInTheTitleAndGivesTheTitleBack) {
  PipedRenderer run;
  run.renderer->resized(80, 40);
  run.written();
  run.renderer->showProgress("Pass A: 1/6 files, 1.0/9.0 MB");
  std::string shown;
  for (int k = 0; k < 100 && shown.find("\x07") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shown += run.written();
  }
  ASSERT_TRUE(shown.starts_with(pushTitleBytes())) << shown;
  run.renderer->resized(60, 20);
  EXPECT_EQ(run.written(), startBytes() + std::string(tooSmallNote));
  // Meanwhile the title goes on with progress; the note stays the only thing on the screen.
  run.renderer->showProgress("Pass A: 2/6 files, 3.0/9.0 MB");
  shown.clear();
  for (int k = 0; k < 100 && shown.find("\x07") == std::string::npos; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shown += run.written();
  }
  EXPECT_EQ(shown, titleBytes("Pass A: 2/6 files, 3.0/9.0 MB"));
  run.renderer->finish();
  std::string end = run.written();
  EXPECT_TRUE(end.starts_with(popTitleBytes())) << end;
  EXPECT_NE(end.find("first row"), std::string::npos) << end;
}

// finish() from another thread while a draw is stuck writing to a terminal that does not
// read: it waits a little and leaves the terminal to that draw, writing nothing itself; once
// the terminal reads again, a later finish draws the end.
TEST(TerminalRenderer, FinishNeverWritesBesideADrawInProgress) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Screen screen;
  auto renderer = std::make_unique<TerminalRenderer>(fds[1], true);
  screen.setObserver(renderer.get());
  ASSERT_TRUE(renderer->start());
  {
    // The terminal stops reading: its pipe filled up through a writer of its own.
    int filler = open(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    std::string junk(4096, 'j');
    while (write(filler, junk.data(), junk.size()) > 0) {
    }
    close(filler);
  }
  screen.printText("a change to draw");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the drawing thread is stuck
  renderer->finish();  // returns: before, it wrote the end here and blocked
  // Now the terminal reads again; what it gets is whole frames, then the end once.
  std::string bytes;
  std::thread reader([&] { bytes = readAll(fds[0]); });
  renderer->finish();
  renderer.reset();
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(bytes.ends_with(endBytes()));
  EXPECT_EQ(bytes.find(endBytes()), bytes.size() - endBytes().size());
}

// How many times the thread of this process with that id has gone to sleep of itself.
long sleepsOf(pid_t thread) {
  std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
  return -1;
}

// Starts the renderer's drawing thread, its id noted in drawing.
bool startNotingTheThread(TerminalRenderer& renderer, std::atomic<pid_t>& drawing) {
  return renderer.start([&drawing](std::function<void()> body) {
    return std::thread([&drawing, body = std::move(body)] {
      drawing = static_cast<pid_t>(gettid());
      body();
    });
  });
}

// Whether text comes to fd, drawn by the thread alone (no flush), within a minute; bytes gets
// what was read.
bool drawnByTheThread(int fd, std::string& bytes, const std::string& text) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (bytes.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    bytes += readAll(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bytes.find(text) != std::string::npos;
}

// A renderer on a pipe whose drawing thread's id is noted, to count how often it wakes; what
// it draws is read from fds[0].
struct WatchedRenderer {
  int fds[2] = {-1, -1};
  std::atomic<pid_t> drawing{0};
  Screen screen;
  std::unique_ptr<TerminalRenderer> renderer;
  bool started = false;

  WatchedRenderer() {
    EXPECT_EQ(pipe(fds), 0);
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    renderer = std::make_unique<TerminalRenderer>(fds[1], false);
    screen.setObserver(renderer.get());
    started = startNotingTheThread(*renderer, drawing);
  }
  ~WatchedRenderer() {
    renderer->finish();
    screen.setObserver(nullptr);
    renderer.reset();
    close(fds[1]);
    close(fds[0]);
  }
};

// The drawing thread draws what changes without being asked (no flush) and, while nothing
// changes (a question waiting for its answer), sleeps: it is not woken by a clock.
TEST(TerminalRenderer, TheDrawingThreadDrawsChangesAndSleepsWhileNothingChanges) {
  WatchedRenderer run;
  ASSERT_TRUE(run.started);
  std::string bytes;
  for (const char* typed : {"a question", "its answer"}) {
    run.screen.printText(typed);
    ASSERT_TRUE(drawnByTheThread(run.fds[0], bytes, typed)) << typed;
  }
  ASSERT_GT(sleepsOf(run.drawing), 0);
  const long before = sleepsOf(run.drawing);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // At most the sleep it went to after its last draw; a clock of 20 ms would wake it 25 times.
  EXPECT_LE(sleepsOf(run.drawing) - before, 1);
}

// On a terminal too small for the screen nothing is drawn, and a change made meanwhile (an
// answer typed) does not keep the drawing thread waking to find it cannot draw it; the screen
// is drawn whole once the terminal is large enough again.
TEST(TerminalRenderer, TheDrawingThreadSleepsWhileTheTerminalIsTooSmall) {
  WatchedRenderer run;
  ASSERT_TRUE(run.started);
  std::string bytes;
  run.screen.printText("a question");
  ASSERT_TRUE(drawnByTheThread(run.fds[0], bytes, "a question"));
  run.renderer->resized(60, 20);
  ASSERT_GT(sleepsOf(run.drawing), 0);
  const long before = sleepsOf(run.drawing);
  run.screen.printText("its answer");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // At most the sleep it went to after its last draw; woken to no avail every 20 ms, 25.
  EXPECT_LE(sleepsOf(run.drawing) - before, 1);
  EXPECT_EQ(readAll(run.fds[0]).find("its answer"), std::string::npos);
  run.renderer->resized(80, 25);
  EXPECT_NE(readAll(run.fds[0]).find("its answer"), std::string::npos);
}

TEST(TerminalRenderer, ADrawingThreadThatCannotStartIsReported) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  {
    TerminalRenderer renderer(fds[1], false);
    Screen screen;
    screen.setObserver(&renderer);
    EXPECT_FALSE(renderer.start([](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }));
    screen.printText("still drawn at the end");
    renderer.finish();
    screen.setObserver(nullptr);
  }
  close(fds[1]);
  std::string bytes = readAll(fds[0]);
  close(fds[0]);
  EXPECT_TRUE(bytes.ends_with(endBytes()));
  MiniTerminal terminal;
  terminal.feed(bytes);
  EXPECT_EQ(terminal.rowText(1), "still drawn at the end");
}

}  // namespace
}  // namespace dupsnoop::platform::host
