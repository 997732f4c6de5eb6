// The screen model under any sequence of console operations: the cursor and the viewport stay
// on the screen, printing from inside the viewport stays inside it, an item printed stands
// whole on one row ending at the cursor, the observer is told of rows that exist, and the
// transcript that follows the screen is valid UTF-8 without a raw control byte, whether or
// not an open line was shown before it ended.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/cp437.h"
#include "platform/screen.h"
#include "platform/transcript.h"

namespace {

using namespace dupsnoop::platform;

// Checks what the screen tells its observer, and hands it on to two transcripts: one that
// writes each line only as it ends, and one that is also asked to show the open line at times
// (as before an answer is read). Both write the same bytes.
class CheckingObserver : public ScreenObserver {
 public:
  CheckingObserver(Transcript& whole, Transcript& shownEarly)
      : whole_(whole), shownEarly_(shownEarly) {}
  void rowsChanged(const Screen& screen, int first, int last) override {
    FUZZ_CHECK(1 <= first && first <= last && last <= Screen::rows);
    whole_.rowsChanged(screen, first, last);
    shownEarly_.rowsChanged(screen, first, last);
  }
  void textPrinted(std::string_view bytes) override {
    // The bytes of one row: never more than a row holds.
    FUZZ_CHECK(!bytes.empty() && bytes.size() <= static_cast<std::size_t>(Screen::columns));
    whole_.textPrinted(bytes);
    shownEarly_.textPrinted(bytes);
    openLine_.append(bytes);
  }
  void lineBroken() override {
    whole_.lineBroken();
    shownEarly_.lineBroken();
    openLine_.clear();
  }
  // The open line shown early where the program shows it: after a prompt, which ends in a
  // plain character.
  void showOpenLine() {
    if (openLine_.empty() || static_cast<std::uint8_t>(openLine_.back()) < 0x80)
      shownEarly_.showOpenLine();
  }

 private:
  Transcript& whole_;
  Transcript& shownEarly_;
  std::string openLine_;
};

void checkCursor(const Screen& screen) {
  FUZZ_CHECK(screen.cursorRow() >= 1 && screen.cursorRow() <= Screen::rows);
  FUZZ_CHECK(screen.cursorColumn() >= 1 && screen.cursorColumn() <= Screen::columns);
  FUZZ_CHECK(!screen.behindRowEnd() || screen.cursorColumn() == Screen::columns);
  FUZZ_CHECK(1 <= screen.viewportTop() && screen.viewportTop() <= screen.viewportBottom() &&
             screen.viewportBottom() <= Screen::rows);
}

// An item of at most one row's length stands on the cursor's row, its last character just
// before the cursor (on column 80 when the cursor is behind the row's end), in the colours.
void checkItemBeforeCursor(const Screen& screen, std::string_view item) {
  if (item.empty() || item.size() > static_cast<std::size_t>(Screen::columns)) return;
  int last = screen.behindRowEnd() ? Screen::columns : screen.cursorColumn() - 1;
  int first = last - static_cast<int>(item.size()) + 1;
  FUZZ_CHECK(first >= 1);
  for (int c = first; c <= last; ++c) {
    const Cell& cell = screen.cell(screen.cursorRow(), c);
    FUZZ_CHECK(cell.character == static_cast<std::uint8_t>(item[c - first]));
    FUZZ_CHECK(cell.foreground == screen.foreground() && cell.background == screen.background());
  }
}

bool cursorInViewport(const Screen& screen) {
  return screen.cursorRow() >= screen.viewportTop() &&
         screen.cursorRow() <= screen.viewportBottom();
}

// Printing from inside the viewport, scrolling included, changes no row outside it and leaves
// the cursor inside it.
void checkPrintedInsideViewport(const Screen& before, const Screen& after) {
  FUZZ_CHECK(cursorInViewport(after));
  for (int r = 1; r <= Screen::rows; ++r) {
    if (r >= after.viewportTop() && r <= after.viewportBottom()) continue;
    for (int c = 1; c <= Screen::columns; ++c) FUZZ_CHECK(before.cell(r, c) == after.cell(r, c));
  }
}

// The value a number text stands for: the sign, the digits, one space.
void checkNumberText(std::int64_t value) {
  std::string text = numberText(value);
  FUZZ_CHECK(text.size() >= 3 && (text[0] == ' ' || text[0] == '-') && text.back() == ' ');
  FUZZ_CHECK((text[0] == '-') == (value < 0));
  std::uint64_t magnitude = 0;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    FUZZ_CHECK(text[i] >= '0' && text[i] <= '9');
    FUZZ_CHECK(i == 1 || text[1] != '0');  // no leading zero
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  std::uint64_t expected =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  FUZZ_CHECK(magnitude == expected);
}

// The transcript is UTF-8 of the glyphs of code page 437: no control byte but the line end,
// and no C1 control either.
void checkTranscript(std::string_view written) {
  for (std::size_t i = 0; i < written.size();) {
    auto byte = static_cast<std::uint8_t>(written[i]);
    FUZZ_CHECK(byte != 0x7F && (byte >= 0x20 || byte == '\n'));
    std::size_t n = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    FUZZ_CHECK(n > 0 && i + n <= written.size());
    for (std::size_t k = 1; k < n; ++k)
      FUZZ_CHECK((static_cast<std::uint8_t>(written[i + k]) & 0xC0) == 0x80);
    FUZZ_CHECK(!(byte == 0xC2 && static_cast<std::uint8_t>(written[i + 1]) < 0xA0));
    i += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string written, writtenEarly;
  Transcript transcript([&](std::string_view text) { written.append(text); });
  Transcript transcriptEarly([&](std::string_view text) { writtenEarly.append(text); });
  CheckingObserver observer(transcript, transcriptEarly);
  Screen screen;
  screen.setObserver(&observer);
  Screen saved;
  int operations = 0;
  while (input.remaining_bytes() > 0 && ++operations <= 200) {
    int operation = input.ConsumeIntegralInRange(0, 12);
    bool printing = operation == 4 || operation == 5 || operation == 6 || operation == 8;
    std::optional<Screen> before;
    if (printing && cursorInViewport(screen)) before = screen;
    switch (operation) {
      case 0:
        screen.setColours(input.ConsumeIntegral<std::int8_t>(),
                          input.ConsumeIntegral<std::int8_t>());
        break;
      case 1: screen.clearScreen(); break;
      case 2: {
        int top = input.ConsumeIntegralInRange(-2, 28);
        screen.setViewport(top, input.ConsumeIntegralInRange(-2, 28));
        break;
      }
      case 3: screen.clearViewport(); break;
      case 4: {
        std::string text = input.ConsumeRandomLengthString(120);
        screen.printText(text);
        checkItemBeforeCursor(screen, text);
        break;
      }
      case 5: screen.endLine(); break;
      case 6: {
        auto value = input.ConsumeIntegral<std::int64_t>();
        if (input.ConsumeBool()) value = std::numeric_limits<std::int64_t>::min();
        checkNumberText(value);
        screen.printNumber(value);
        checkItemBeforeCursor(screen, numberText(value));
        break;
      }
      case 7: screen.moveToRow(input.ConsumeIntegralInRange(-2, 28)); break;
      case 8: screen.typeText(input.ConsumeRandomLengthString(200)); break;
      case 9: {
        int row = input.ConsumeIntegralInRange(-2, 28);
        screen.placeCursor(row, input.ConsumeIntegralInRange(-2, 83));
        break;
      }
      case 10: saved = screen; break;
      case 11: screen.restore(saved); break;
      case 12: observer.showOpenLine(); break;
    }
    checkCursor(screen);
    if (before) checkPrintedInsideViewport(*before, screen);
  }
  transcript.finish();
  transcriptEarly.finish();
  checkTranscript(written);
  FUZZ_CHECK(writtenEarly == written);
  return 0;
}
