#include "platform/host/terminal_renderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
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

}  // namespace
}  // namespace dupsnoop::platform::host
