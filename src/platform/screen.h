#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dupsnoop::platform {

class Screen;

// Told of every change to a Screen, in order. The terminal renderer redraws the rows that
// changed; the transcript writer follows the printed text and its line breaks.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // Cells of rows first to last (1-based) changed, or the cursor moved (first = last = its row).
  virtual void rowsChanged(const Screen& screen, int first, int last) = 0;
  // Bytes the program printed on one row, in order (a printed text, a number, an answer).
  virtual void textPrinted(std::string_view bytes) = 0;
  // The printed line ended: a line end, or a wrap onto the next row.
  virtual void lineBroken() = 0;
};

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t foreground = 7;
  std::uint8_t background = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// The 80 x 25 text screen, with the printing rules of a DOS console: a text is printed as one
// item and starts on the next row when it does not fit on the rest of a row that is not at
// column 1; writing into column 80 leaves the cursor behind the row's end until the next
// character or line end; printing and scrolling stay inside the text viewport.
class Screen {
 public:
  static constexpr int rows = 25;
  static constexpr int columns = 80;

  Screen() = default;

  void setObserver(ScreenObserver* observer) { observer_ = observer; }

  // ---- console operations ----
  void setColours(int foreground, int background);
  void clearScreen();
  void setViewport(int top, int bottom);
  void clearViewport();
  void printText(std::string_view text);
  void endLine();
  // Sign character (space or "-"), the digits, one trailing space; printed as one item.
  void printNumber(std::int64_t value);
  void moveToRow(int row);

  // Echo of typed characters: written one by one with the wrap at column 80, without the
  // item rule of printText. Line input uses it for what the operator typed.
  void typeText(std::string_view text);

  // Line editing puts the cursor where the operator is editing, without printing.
  void placeCursor(int row, int column);
  // Puts back a snapshot's cells and cursor; the observer stays and sees every row change.
  void restore(const Screen& snapshot);

  // ---- reading the model ----
  const Cell& cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  // The row's characters as a string of 80 bytes.
  std::string row(int row) const;
  // The row without its trailing spaces.
  std::string rowText(int row) const;
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  bool behindRowEnd() const { return behindRowEnd_; }
  int viewportTop() const { return viewTop_; }
  int viewportBottom() const { return viewBottom_; }
  int foreground() const { return foreground_; }
  int background() const { return background_; }

 private:
  void newLine();
  void putCursorAt(int row);
  void blankRows(int first, int last);
  void changed(int first, int last);

  std::array<std::array<Cell, columns>, rows> cells_{};
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  bool behindRowEnd_ = false;
  int viewTop_ = 1;
  int viewBottom_ = 24;
  std::uint8_t foreground_ = 7;
  std::uint8_t background_ = 0;
  ScreenObserver* observer_ = nullptr;
};

// The number text of a DOS console: " 0 ", " 1234 ", "-5 ".
std::string numberText(std::int64_t value);

}  // namespace dupsnoop::platform
