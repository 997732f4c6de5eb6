/*
 * Pins down the text screen the program prints on: where text lands, how it wraps and scrolls,
 * which colours blanks take and where the cursor ends up. The screen cases drive a fresh Screen
 * through its calls and read back rows, cells and cursor, counted from 1 on an 80 by 25 grid. The
 * last case attaches a Transcript as observer, so that the same printing calls also yield UTF-8
 * lines, and finish() hands over the line still open.
 */
#include "platform/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/transcript.h"

namespace dupsnoop::platform {
namespace {

TEST(NumberText, SignDigitsAndOneTrailingSpace) {
  // The leading column holds a blank or the minus sign, so 7 gives " 7 ". 4294967306 is 2^32 + 10
  // and would come out as 10 if cut to 32 bits. INT64_MIN has no positive counterpart in 64 bits,
  // so plain negation cannot produce its digits.
  struct Case {
    std::int64_t value;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, " 0 "},
                                         {7, " 7 "},
                                         {-5, "-5 "},
                                         {2147483647, " 2147483647 "},
                                         {4294967306LL, " 4294967306 "},
                                         {INT64_MIN, "-9223372036854775808 "}}) {
    EXPECT_EQ(numberText(c.value), c.text) << c.value;
  }
}

TEST(Screen, StartsWithViewportOneToTwentyFourInGreyOnBlack) {
  Screen screen;
  EXPECT_EQ(screen.viewportTop(), 1);
  EXPECT_EQ(screen.viewportBottom(), 24);
  EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 7, 0}));
}

TEST(Screen, ItemThatDoesNotFitStartsOnTheNextRow) {
  Screen screen;
  screen.clearScreen();
  screen.printText(std::string(70, 'a'));
  screen.printText("0123456789AB");  // 12 characters, 11 columns left
  EXPECT_EQ(screen.rowText(1), std::string(70, 'a'));
  EXPECT_EQ(screen.rowText(2), "0123456789AB");
}

TEST(Screen, ItemThatFitsExactlyStaysOnTheRowAndLeavesTheCursorBehindItsEnd) {
  Screen screen;
  screen.clearScreen();
  screen.printText(std::string(70, 'a'));
  screen.printText("0123456789");
  EXPECT_EQ(screen.rowText(1), std::string(70, 'a') + "0123456789");
  // 70 + 10 fills the row exactly. The move to row 2 stays pending until more output or endLine()
  // needs it; moving at once would make endLine() leave an empty row.
  EXPECT_TRUE(screen.behindRowEnd());
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_EQ(screen.cursorColumn(), 80);  // the cursor stays on the last column
  screen.endLine();
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(Screen, LongItemAtColumnOneWrapsCharacterByCharacter) {
  Screen screen;
  screen.clearScreen();
  // No row can hold 81 characters, so starting on a fresh row would not help. The text fills row 1
  // and spills one character.
  std::string text(80, 'x');
  text += "Y";  // 81 characters, like the report re-prompt
  screen.printText(text);
  screen.endLine();
  EXPECT_EQ(screen.rowText(1), std::string(80, 'x'));
  EXPECT_EQ(screen.rowText(2), "Y");
  EXPECT_EQ(screen.cursorRow(), 3);
}

TEST(Screen, CharacterBehindTheRowEndMovesToTheNextRowFirst) {
  Screen screen;
  screen.clearScreen();
  screen.typeText(std::string(80, 'x'));
  screen.typeText("z");
  EXPECT_EQ(screen.rowText(2), "z");
  EXPECT_EQ(screen.cursorColumn(), 2);
}

TEST(Screen, ScrollingStaysInsideTheViewportAndBlanksInCurrentColours) {
  Screen screen;
  screen.clearScreen();
  screen.printText("banner");
  screen.endLine();
  screen.setViewport(15, 17);
  screen.setColours(14, 1);
  // "one" to "three" fill rows 15 to 17. The line end after "three" scrolls once and the one after
  // "four" again, which leaves "three", "four" and a blank row.
  for (const char* line : {"one", "two", "three", "four"}) {
    screen.printText(line);
    screen.endLine();
  }
  EXPECT_EQ(screen.rowText(1), "banner");
  EXPECT_EQ(screen.rowText(14), "");
  EXPECT_EQ(screen.rowText(15), "three");
  EXPECT_EQ(screen.rowText(16), "four");
  EXPECT_EQ(screen.rowText(17), "");
  EXPECT_EQ(screen.cell(17, 1), (Cell{' ', 14, 1}));
  // Row 18 lies below the viewport and keeps the colours of the earlier clearScreen().
  EXPECT_EQ(screen.cell(18, 1), (Cell{' ', 7, 0}));
  EXPECT_EQ(screen.cursorRow(), 17);
}

TEST(Screen, ClearsUseTheCurrentColoursAndPlaceTheCursor) {
  Screen screen;
  screen.setColours(14, 1);
  screen.clearScreen();
  EXPECT_EQ(screen.cell(25, 80), (Cell{' ', 14, 1}));
  EXPECT_EQ(screen.cursorRow(), 1);
  screen.printText("kept");
  screen.setViewport(12, 25);
  // Setting a viewport moves the cursor to its top row, so "gone" lands on row 12 without a
  // placeCursor().
  EXPECT_EQ(screen.cursorRow(), 12);
  screen.printText("gone");
  screen.setColours(7, 0);
  screen.clearViewport();
  EXPECT_EQ(screen.rowText(1), "kept");
  EXPECT_EQ(screen.rowText(12), "");
  EXPECT_EQ(screen.cell(12, 5), (Cell{' ', 7, 0}));
  EXPECT_EQ(screen.cell(11, 5), (Cell{' ', 14, 1}));
  EXPECT_EQ(screen.cursorRow(), 12);
  EXPECT_EQ(screen.cursorColumn(), 1);
}

TEST(Screen, MoveToRowKeepsTheColumn) {
  Screen screen;
  screen.printText("abc");
  screen.moveToRow(13);
  EXPECT_EQ(screen.cursorRow(), 13);
  EXPECT_EQ(screen.cursorColumn(), 4);
}

TEST(Screen, PrintTextErasesNothingElseOnTheRow) {
  Screen screen;
  screen.clearScreen();
  screen.printText("0123456789");
  screen.placeCursor(1, 3);
  screen.printText("ab");
  EXPECT_EQ(screen.rowText(1), "01ab456789");
}

TEST(Transcript, OneLinePerLineEndOrWrapWithEmptyRunsCollapsed) {
  std::vector<std::string> lines;
  Transcript transcript([&](std::string_view line) { lines.emplace_back(line); });
  Screen screen;
  screen.setObserver(&transcript);
  screen.clearScreen();
  screen.printText(" FILE = ");
  screen.printText("C:\\A\\");
  // The first line end closes the FILE line; the next two close empty lines, which collapse into a
  // single "\n".
  screen.endLine();
  screen.endLine();
  screen.endLine();
  screen.printText(std::string(80, '='));
  screen.endLine();
  // The wrap after 80 dashes emits a line of its own, and the endLine() emits the remaining dash.
  screen.printText(std::string(81, '-'));
  screen.endLine();
  // Bytes map one by one through code page 437: 0x82 becomes U+00E9, while 0xC3 0xA9 becomes two
  // characters, U+251C and U+2310.
  screen.printText("\xCD\x01 caf\x82 \xC3\xA9");  // the last two bytes are never taken as UTF-8
  transcript.finish();
  std::vector<std::string> expected = {
      " FILE = C:\\A\\\n",         "\n",  std::string(80, '=') + "\n",
      std::string(80, '-') + "\n", "-\n", "\u2550\u263A caf\u00E9 \u251C\u2310\n"};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace dupsnoop::platform
