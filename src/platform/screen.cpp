#include "platform/screen.h"

#include <algorithm>

namespace dupsnoop::platform {

std::string numberText(std::int64_t value) {
  // Digits from the unsigned magnitude, so the most negative value has its digits too.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return (value < 0 ? "-" : " ") + digits + " ";
}

void Screen::setColours(int foreground, int background) {
  foreground_ = static_cast<std::uint8_t>(foreground & 0x0F);
  background_ = static_cast<std::uint8_t>(background & 0x0F);
}

// The cursor to column 1 of row; the row it left and the row it is on are told as changed.
void Screen::putCursorAt(int row) {
  int previous = cursorRow_;
  cursorRow_ = row;
  cursorColumn_ = 1;
  behindRowEnd_ = false;
  changed(previous, previous);
  changed(row, row);
}

void Screen::clearScreen() {
  blankRows(1, rows);
  cursorRow_ = viewTop_;
  cursorColumn_ = 1;
  behindRowEnd_ = false;
  changed(1, rows);
}

void Screen::setViewport(int top, int bottom) {
  top = std::clamp(top, 1, rows);
  bottom = std::clamp(bottom, top, rows);
  viewTop_ = top;
  viewBottom_ = bottom;
  putCursorAt(top);
}

void Screen::clearViewport() {
  blankRows(viewTop_, viewBottom_);
  putCursorAt(viewTop_);
  changed(viewTop_, viewBottom_);
}

void Screen::printText(std::string_view text) {
  if (text.empty()) return;
  int left = behindRowEnd_ ? 0 : columns - cursorColumn_ + 1;
  bool atColumnOne = cursorColumn_ == 1 && !behindRowEnd_;
  if (static_cast<int>(text.size()) > left && !atColumnOne) endLine();
  typeText(text);
}

// The text is written a row's stretch at a time: each stretch is one change of its row and one
// text printed to the observer, and the row is broken before the character that follows its
// end, not after its last one.
void Screen::typeText(std::string_view text) {
  while (!text.empty()) {
    if (behindRowEnd_) {
      if (observer_) observer_->lineBroken();
      newLine();
    }
    const auto room = static_cast<std::size_t>(columns - cursorColumn_ + 1);
    const std::string_view stretch = text.substr(0, room);
    Cell* cell = &cells_[cursorRow_ - 1][cursorColumn_ - 1];
    for (char c : stretch) *cell++ = Cell{static_cast<std::uint8_t>(c), foreground_, background_};
    if (stretch.size() == room) {
      cursorColumn_ = columns;  // the cursor stays on the last column
      behindRowEnd_ = true;
    } else {
      cursorColumn_ += static_cast<int>(stretch.size());
    }
    changed(cursorRow_, cursorRow_);
    if (observer_) observer_->textPrinted(stretch);
    text.remove_prefix(stretch.size());
  }
}

void Screen::endLine() {
  if (observer_) observer_->lineBroken();
  newLine();
}

void Screen::newLine() {
  int previous = cursorRow_;
  cursorColumn_ = 1;
  behindRowEnd_ = false;
  if (cursorRow_ == viewBottom_) {
    for (int r = viewTop_; r < viewBottom_; ++r) cells_[r - 1] = cells_[r];
    blankRows(viewBottom_, viewBottom_);
    changed(viewTop_, viewBottom_);
  } else if (cursorRow_ < rows) {
    ++cursorRow_;
    changed(previous, cursorRow_);
  }
}

void Screen::printNumber(std::int64_t value) { printText(numberText(value)); }

void Screen::moveToRow(int row) {
  int previous = cursorRow_;
  cursorRow_ = std::clamp(row, 1, rows);
  changed(previous, previous);
  changed(cursorRow_, cursorRow_);
}

void Screen::placeCursor(int row, int column) {
  int previous = cursorRow_;
  cursorRow_ = std::clamp(row, 1, rows);
  cursorColumn_ = std::clamp(column, 1, columns);
  behindRowEnd_ = false;
  changed(previous, previous);
  changed(cursorRow_, cursorRow_);
}

void Screen::restore(const Screen& snapshot) {
  ScreenObserver* keep = observer_;
  *this = snapshot;
  observer_ = keep;
  changed(1, rows);
}

std::string Screen::row(int row) const {
  std::string text(columns, ' ');
  for (int c = 0; c < columns; ++c) text[c] = static_cast<char>(cells_[row - 1][c].character);
  return text;
}

std::string Screen::rowText(int row) const {
  std::string text = this->row(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

void Screen::blankRows(int first, int last) {
  for (int r = first; r <= last; ++r) cells_[r - 1].fill(Cell{' ', foreground_, background_});
}

void Screen::changed(int first, int last) {
  if (observer_) observer_->rowsChanged(*this, first, last);
}

}  // namespace dupsnoop::platform
