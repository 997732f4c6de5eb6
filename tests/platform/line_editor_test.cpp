/*
 * Follows a typed answer from terminal bytes to what the user sees. KeyDecoder turns bytes into
 * keys and holds an unfinished sequence until more bytes or a pause settle it; LineEditor applies
 * the keys to a text and a cursor position. From there the answer goes two ways: drawAnswer and
 * acceptAnswer lay it out on the program's Screen, starting from a snapshot taken before it, and
 * LineEcho returns the bytes that update a terminal in place. WrappingTerminal plays those bytes
 * so that the result can be compared cell by cell.
 */
#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace dupsnoop::platform {
namespace {

using Kind = Key::Kind;

std::vector<Key> decode(const std::string& bytes, bool pauseAtEnd = false) {
  // One decoder takes the whole text, since escape sequences, UTF-8 characters and CR LF run over
  // several bytes. A byte may give no key or more than one: after C3h, an x gives both ? and x. A
  // last ESC comes out only when pauseAtEnd is set.
  KeyDecoder decoder;
  std::vector<Key> keys;
  for (char b : bytes)
    for (const Key& k : decoder.feed(static_cast<std::uint8_t>(b))) keys.push_back(k);
  if (pauseAtEnd)
    for (const Key& k : decoder.pause()) keys.push_back(k);
  return keys;
}

Key ch(char c) { return Key{Kind::Character, static_cast<std::uint8_t>(c)}; }
Key k(Kind kind) { return Key{kind, 0}; }

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
  };
  // ESC [ [ E shows why the second bracket must not end the sequence: the E after it would come
  // through as typed. In ESC [ 1 ; 5 D the final D alone names the key. A sequence broken off by a
  // character is dropped, while an ESC before a plain letter counts as a key of its own.
  std::vector<Case> cases{
      {"printable", "a1 ", {ch('a'), ch('1'), ch(' ')}},
      {"a utf-8 character is one key of its code page 437 byte", "\xc3\xa4", {ch('\x84')}},
      {"a character outside the code page", "\xe2\x82\xac", {ch('?')}},
      {"a C1 control never comes through",
       "\xc2\x9b"
       "1m",
       {ch('?'), ch('1'), ch('m')}},
      {"a malformed sequence, then what broke it", "\xc3x\xff", {ch('?'), ch('x'), ch('?')}},
      {"ctrl-l asks for the screen again", "\x0c", {k(Kind::Redraw)}},
      {"esc then a character beyond ASCII", "\x1b\xc3\xa9", {k(Kind::Escape), ch('\x82')}},
      {"a sequence broken off by a character",
       "\x1b[1\xc3\xa9"
       "C",
       {ch('\x82'), ch('C')}},
      {"backspace both ways", "\x7f\x08", {k(Kind::Backspace), k(Kind::Backspace)}},
      {"CR LF is one Enter", "\r\n", {k(Kind::Enter)}},
      {"LF alone is Enter", "\n", {k(Kind::Enter)}},
      {"two CRs are two Enters", "\r\r", {k(Kind::Enter), k(Kind::Enter)}},
      {"arrows",
       "\x1b[C\x1b[D\x1bOC\x1bOD",
       {k(Kind::Right), k(Kind::Left), k(Kind::Right), k(Kind::Left)}},
      {"home and end",
       "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1bOH\x1bOF",
       {k(Kind::Home), k(Kind::End), k(Kind::Home), k(Kind::End), k(Kind::Home), k(Kind::End),
        k(Kind::Home), k(Kind::End)}},
      {"delete", "\x1b[3~", {k(Kind::Delete)}},
      {"modified arrow", "\x1b[1;5D", {k(Kind::Left)}},
      {"up, down, page keys do nothing", "\x1b[A\x1b[B\x1b[5~\x1b[6~\x1b[2~", {}},
      {"function keys do nothing, the Linux console's too",
       "\x1bOP\x1b[15~\x1b[[A\x1b[[E"
       "x",
       {ch('x')}},
      {"ctrl-a and ctrl-e", "\x01\x05", {k(Kind::Home), k(Kind::End)}},
      {"ctrl-c", "\x03", {k(Kind::Interrupt)}},
      {"other control keys do nothing", "\x02\x07\x09\x1a", {}},
      {"esc then a letter", "\x1bx", {k(Kind::Escape), ch('x')}},
      {"esc then esc", "\x1b\x1b[C", {k(Kind::Escape), k(Kind::Right)}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
}

TEST(KeyDecoder, AUtf8CharacterCutOffByAPauseIsMalformed) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed(0xc3).empty());
  EXPECT_TRUE(decoder.waiting());
  EXPECT_EQ(decoder.pause(), std::vector<Key>{ch('?')});
  EXPECT_FALSE(decoder.waiting());
  EXPECT_EQ(decoder.feed('a'), std::vector<Key>{ch('a')});
}

TEST(KeyDecoder, LoneEscIsTheEscKeyOnlyAfterAPause) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed(0x1b).empty());
  EXPECT_TRUE(decoder.waiting());
  EXPECT_EQ(decoder.pause(), std::vector<Key>{k(Kind::Escape)});
  EXPECT_FALSE(decoder.waiting());
  EXPECT_TRUE(decoder.pause().empty());
}

TEST(KeyDecoder, PauseInsideASequenceDropsItAndTheNextByteIsAKeyAgain) {
  for (std::string unfinished : {"\x1b[", "\x1bO", "\x1b[1;5", "\x1b[3", "\x1b[["}) {
    KeyDecoder decoder;
    for (char b : unfinished) EXPECT_TRUE(decoder.feed(static_cast<std::uint8_t>(b)).empty());
    EXPECT_TRUE(decoder.pause().empty()) << unfinished.substr(1);
    EXPECT_FALSE(decoder.waiting()) << unfinished.substr(1);
    EXPECT_EQ(decoder.feed('x'), std::vector<Key>{ch('x')}) << unfinished.substr(1);
    // After ESC [ this byte would be the right arrow, so a plain C shows that the sequence is
    // forgotten.
    EXPECT_EQ(decoder.feed('C'), std::vector<Key>{ch('C')}) << unfinished.substr(1);
  }
}

std::string edit(const std::string& bytes, std::size_t* cursor = nullptr) {
  LineEditor editor;
  // The pause at the end lets a final ESC reach the editor, as the case that clears the line
  // needs.
  for (const Key& key : decode(bytes, true)) editor.apply(key);
  if (cursor) *cursor = editor.cursor();
  return editor.text();
}

TEST(LineEditor, EditsTheAnswerKeyByKey) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    // Counts the characters before the cursor. The text is held in code page 437, so each is one
    // byte, also for an accented letter typed as two.
    std::size_t cursor;
  };
  // Home and end, step by step: bc, Home and a give abc with the cursor at 1, then End and d give
  // abcd with it at 4.
  std::vector<Case> cases{
      {"typing", "abc", "abc", 3},
      {"backspace at the end", "abc\x7f", "ab", 2},
      {"backspace at the start does nothing",
       "\x7f"
       "ab\x1b[H\x7f",
       "ab", 0},
      {"insert in the middle", "ac\x1b[Db", "abc", 2},
      {"delete under the cursor", "abc\x1b[H\x1b[3~", "bc", 0},
      {"delete at the end does nothing", "abc\x1b[3~", "abc", 3},
      {"home and end", "bc\x1b[Ha\x1b[Fd", "abcd", 4},
      {"left at the start and right at the end stop", "\x1b[Dab\x1b[C\x1b[C", "ab", 2},
      {"esc clears the line", "abc\x1b", "", 0},
      {"esc then more typing", "abc\x1bxy", "xy", 2},
      {"backspace takes a whole utf-8 character", "a\xc3\xa4\x7f", "a", 1},
      {"left steps over a whole utf-8 character",
       "\xc3\xa9"
       "b\x1b[D\x1b[D",
       "\x82"
       "b",
       0},
      {"delete takes a whole utf-8 character", "\xc3\xa4z\x1b[H\x1b[3~", "z", 0},
      {"an invalid byte is one character", "a\xff\x7f", "a", 1},
  };
  for (const Case& c : cases) {
    std::size_t cursor = 0;
    EXPECT_EQ(edit(c.bytes, &cursor), c.text) << c.name;
    EXPECT_EQ(cursor, c.cursor) << c.name;
  }
}

TEST(LineEditor, HoldsAtMost255Bytes) {
  EXPECT_EQ(edit(std::string(300, 'x')).size(), LineEditor::longestAnswer);
  EXPECT_EQ(LineEditor::longestAnswer, 255u);
}

TEST(LineEditor, EnterAcceptsAndCtrlCInterrupts) {
  LineEditor editor;
  EXPECT_EQ(editor.apply(ch('a')), LineEditor::Outcome::Editing);
  EXPECT_EQ(editor.apply(k(Kind::Enter)), LineEditor::Outcome::Accepted);
  EXPECT_EQ(editor.apply(k(Kind::Interrupt)), LineEditor::Outcome::Interrupted);
  EXPECT_EQ(editor.text(), "a");
}

// A screen whose cursor stands after a prompt at the given row and column.
Screen promptAt(int row, int column) {
  Screen screen;
  screen.setViewport(12, 25);
  screen.clearViewport();
  // The viewport begins at row 12, so row - 12 line ends lead down to the wanted row, and column -
  // 1 characters of prompt to the column.
  for (int r = 12; r < row; ++r) screen.endLine();
  screen.printText(std::string(static_cast<std::size_t>(column - 1), '>'));
  return screen;
}

// From column 5 there are 76 cells left in the row: 76 characters fill it exactly and 77 wrap by
// one. From row 24, column 70, an answer of 250 takes 11 cells there and 239 more, three further
// rows, where the viewport ends at row 25.
TEST(LineEditor, AcceptedAnswerIsLaidOutAsTypingAndALineEnd) {
  struct Case {
    int row, column;
    std::size_t length;
  };
  // Short answers, answers that fill the row exactly or wrap, and answers that scroll the
  // viewport at its last row.
  for (const Case& c : std::vector<Case>{
           {13, 5, 3}, {13, 5, 76}, {13, 5, 77}, {25, 5, 100}, {25, 1, 80}, {24, 70, 250}}) {
    std::string answer(c.length, 'q');
    Screen expected = promptAt(c.row, c.column);
    expected.typeText(answer);
    expected.endLine();

    Screen screen = promptAt(c.row, c.column);
    const Screen snapshot = screen;
    LineEditor editor;
    // The two extra characters are taken off again and must leave no trace. The longest answer
    // becomes 252 with them, still below the limit of 255; past it the extra ones would not fit
    // and the backspaces would take real characters.
    for (char b : answer + "zz") editor.apply(ch(b));
    editor.apply(k(Kind::Backspace));
    editor.apply(k(Kind::Backspace));
    drawAnswer(screen, snapshot, editor);
    acceptAnswer(screen, snapshot, editor.text());
    for (int r = 1; r <= Screen::rows; ++r)
      EXPECT_EQ(screen.row(r), expected.row(r)) << c.row << "/" << c.length << " row " << r;
    EXPECT_EQ(screen.cursorRow(), expected.cursorRow());
    EXPECT_EQ(screen.cursorColumn(), expected.cursorColumn());
  }
}

TEST(LineEditor, DrawnAnswerPutsTheCursorAtTheEditingPosition) {
  Screen screen = promptAt(13, 75);  // 74 columns of prompt: the answer wraps after 6
  const Screen snapshot = screen;
  LineEditor editor;
  for (char b : std::string("abcdefghij")) editor.apply(ch(b));
  drawAnswer(screen, snapshot, editor);
  // Columns 75 to 80 hold six characters, and the other four go to the next row, which leaves the
  // cursor in column 5.
  EXPECT_EQ(screen.rowText(13), std::string(74, '>') + "abcdef");
  EXPECT_EQ(screen.rowText(14), "ghij");
  EXPECT_EQ(screen.cursorRow(), 14);
  EXPECT_EQ(screen.cursorColumn(), 5);
  for (int i = 0; i < 5; ++i) editor.apply(k(Kind::Left));  // before "f"
  drawAnswer(screen, snapshot, editor);
  EXPECT_EQ(screen.cursorRow(), 13);
  EXPECT_EQ(screen.cursorColumn(), 80);
  editor.apply(k(Kind::Escape));
  drawAnswer(screen, snapshot, editor);
  // The shorter answer must also clear the row that the longer one had reached.
  EXPECT_EQ(screen.rowText(14), "");
  EXPECT_EQ(screen.cursorRow(), 13);
  EXPECT_EQ(screen.cursorColumn(), 75);
}

// Enough of a VT terminal to follow LineEcho: one byte to a cell (the test types ASCII only),
// the deferred wrap of the last column, CR, LF, relative moves, erasing, scrolling.
struct WrappingTerminal {
  int width, height;
  std::vector<std::string> cells;
  // Row and column count from 0, unlike those of Screen.
  int row, column = 0;
  // Set when a character has filled the last column: the cursor stays on it, and the next
  // character first moves to a new row.
  bool pendingWrap = false;
  int scrolled = 0;

  WrappingTerminal(int w, int h, int startRow)
      : width(w), height(h), cells(h, std::string(w, ' ')), row(startRow) {}

  void lineFeed() {
    if (row == height - 1) {
      cells.erase(cells.begin());
      cells.push_back(std::string(width, ' '));
      ++scrolled;
    } else {
      ++row;
    }
  }
  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      char b = bytes[i];
      if (b == '\x1b') {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        std::size_t end = i + 2;
        while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
        ASSERT_LT(end, bytes.size());
        std::string parameter = bytes.substr(i + 2, end - i - 2);
        int n = parameter.empty() ? 1 : std::stoi(parameter);
        // A cursor move or an erase ends the waiting wrap, so the cursor then really stands in the
        // last column.
        pendingWrap = false;
        switch (bytes[end]) {
          case 'A': row = std::max(0, row - n); break;
          case 'B': row = std::min(height - 1, row + n); break;
          case 'C': column = std::min(width - 1, column + n); break;
          case 'J':
            cells[row].replace(column, width - column, width - column, ' ');
            for (int r = row + 1; r < height; ++r) cells[r] = std::string(width, ' ');
            break;
          default: ADD_FAILURE() << "unexpected sequence " << parameter << bytes[end];
        }
        i = end;
      } else if (b == '\r') {
        column = 0;
        pendingWrap = false;
      } else if (b == '\n') {
        lineFeed();
        pendingWrap = false;
      } else {
        // In a width of 8, the eighth character leaves the cursor in column 7, and the ninth opens
        // the next row, scrolling if there is none.
        if (pendingWrap) {
          column = 0;
          lineFeed();
          pendingWrap = false;
        }
        cells[row][column] = b;
        if (column == width - 1)
          pendingWrap = true;
        else
          ++column;
      }
    }
  }
  // The cells from (r, c) on, row after row, count of them.
  std::string from(int r, int c, std::size_t count) const {
    std::string text;
    while (text.size() < count) {
      text.push_back(r < height ? cells[r][c] : ' ');  // rows below are blank when they come
      if (++c == width) c = 0, ++r;
    }
    return text;
  }
};

// Random editing of an answer after prompts of every length, on terminals narrow enough to
// wrap it and short enough to scroll: after each update the terminal shows the prompt, the
// answer and blanks after it, and its cursor stands on the editing position.
TEST(LineEcho, KeepsTheTerminalShowingTheAnswerAndTheCursorWhereItIsEdited) {
  std::mt19937 random(11);
  for (int width : {8, 80}) {
    for (int promptLength : {0, 3, width - 1, width, width + 2}) {
      for (int round = 0; round < 40; ++round) {
        // 30 steps type at most 30 characters. At width 8 the answer starts in column 7 at the
        // latest, so it needs at most 37 cells, five rows, and its first row cannot scroll out of
        // the six.
        const int height = 6;
        WrappingTerminal terminal(width, height, height - 1);
        terminal.feed(std::string(static_cast<std::size_t>(promptLength), '>'));
        // The answer's first cell: after the prompt, or on the next row when it filled its own.
        const int start = terminal.pendingWrap ? 0 : terminal.column;
        // When the prompt has just filled the bottom row, this is row 6, one below the terminal.
        // from() reads it as blank until the first character scrolls it in.
        const int answerRow = terminal.row + (terminal.pendingWrap ? 1 : 0);
        // Scrolls caused by the prompt are already in answerRow, so counting starts again here.
        terminal.scrolled = 0;
        LineEcho echo(width, promptLength);
        LineEditor editor;
        std::string trace;
        for (int step = 0; step < 30; ++step) {
          static const std::vector<Key> keys = {ch('a'),         ch('b'),       ch('c'),
                                                ch('d'),         ch('e'),       k(Kind::Backspace),
                                                k(Kind::Delete), k(Kind::Left), k(Kind::Right),
                                                k(Kind::Home),   k(Kind::End),  k(Kind::Escape)};
          Key key = keys[random() % keys.size()];
          editor.apply(key);
          if (key.kind == Kind::Character) {
            trace.push_back(static_cast<char>(key.byte));
          } else {
            trace.push_back('<');
            trace.append(std::to_string(static_cast<int>(key.kind)));
            trace.push_back('>');
          }
          terminal.feed(echo.update(editor.text(), editor.cursor()));
          // Where the answer starts now that the terminal may have scrolled.
          int firstRow = answerRow - terminal.scrolled;
          // The three cells behind the answer must be blank, which catches remains of a longer
          // text after a deletion.
          std::string shown = terminal.from(firstRow, start, editor.text().size() + 3);
          ASSERT_EQ(shown, editor.text() + "   ") << width << "/" << promptLength << " " << trace;
          int at = start + static_cast<int>(editor.cursor());
          int cursorRow = firstRow + at / width;
          int cursorColumn = at % width;
          // With width 8, start 3 and five characters, the cursor position is cell 8, row 1 and
          // column 0, but the terminal still waits in row 0, column 7. That is right only at the
          // end of the text, so the expected place moves back by one cell.
          if (terminal.pendingWrap) {
            ASSERT_EQ(editor.cursor(), editor.text().size()) << trace;
            ASSERT_EQ(cursorColumn, 0) << trace;
            cursorRow -= 1;
            cursorColumn = width - 1;
          }
          ASSERT_EQ(terminal.row, cursorRow) << width << "/" << promptLength << " " << trace;
          ASSERT_EQ(terminal.column, cursorColumn) << width << "/" << promptLength << " " << trace;
        }
        terminal.feed(echo.finish(editor.text()));
        // What is printed next must begin at the left edge, whatever the cursor's place in the
        // answer was.
        EXPECT_EQ(terminal.column, 0);
      }
    }
  }
}

}  // namespace
}  // namespace dupsnoop::platform
