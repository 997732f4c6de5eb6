#include "platform/line_editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/screen.h"

namespace dupsnoop::platform {
namespace {

using Kind = Key::Kind;

std::vector<Key> decode(const std::string& bytes, bool pauseAtEnd = false) {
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
      {"ctrl-a and ctrl-e", "\x01\x05", {k(Kind::Home), k(Kind::End)}},
      {"ctrl-c", "\x03", {k(Kind::Interrupt)}},
      {"other control keys do nothing", "\x02\x07\x09\x1a", {}},
      {"esc then a letter", "\x1bx", {k(Kind::Escape), ch('x')}},
      {"esc then esc", "\x1b\x1b[C", {k(Kind::Escape), k(Kind::Right)}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << c.name;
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
  for (std::string unfinished : {"\x1b[", "\x1bO", "\x1b[1;5", "\x1b[3"}) {
    KeyDecoder decoder;
    for (char b : unfinished) EXPECT_TRUE(decoder.feed(static_cast<std::uint8_t>(b)).empty());
    EXPECT_TRUE(decoder.pause().empty()) << unfinished.substr(1);
    EXPECT_FALSE(decoder.waiting()) << unfinished.substr(1);
    EXPECT_EQ(decoder.feed('x'), std::vector<Key>{ch('x')}) << unfinished.substr(1);
    EXPECT_EQ(decoder.feed('C'), std::vector<Key>{ch('C')}) << unfinished.substr(1);
  }
}

std::string edit(const std::string& bytes, std::size_t* cursor = nullptr) {
  LineEditor editor;
  for (const Key& key : decode(bytes, true)) editor.apply(key);
  if (cursor) *cursor = editor.cursor();
  return editor.text();
}

TEST(LineEditor, EditsTheAnswerKeyByKey) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
    std::size_t cursor;
  };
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
  for (int r = 12; r < row; ++r) screen.endLine();
  screen.printText(std::string(static_cast<std::size_t>(column - 1), '>'));
  return screen;
}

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
  EXPECT_EQ(screen.rowText(14), "");
  EXPECT_EQ(screen.cursorRow(), 13);
  EXPECT_EQ(screen.cursorColumn(), 75);
}

}  // namespace
}  // namespace dupsnoop::platform
