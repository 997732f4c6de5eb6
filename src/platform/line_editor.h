#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace dupsnoop::platform {

class Screen;

// One key of the keyboard as line editing sees it.
struct Key {
  enum class Kind {
    Character,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    Escape,
    Enter,
    Interrupt,
    Redraw
  };
  Kind kind = Kind::Character;
  std::uint8_t byte = 0;  // the code page 437 byte of a Character
  friend bool operator==(const Key&, const Key&) = default;
};

// Turns the bytes a terminal sends into keys: printable ASCII, UTF-8 characters (each one
// Character of its code page 437 byte, or of `unmappable` when it has none, as for a C1
// control or a malformed sequence), Backspace (7Fh or 08h), Enter (CR, LF, or CR LF as one),
// Ctrl-C, Ctrl-A and Ctrl-E (Home, End), Ctrl-L (Redraw), and the VT sequences of the arrow,
// Home, End and Delete keys. An Esc byte alone is the Esc key, which only a pause after it
// tells apart from a sequence.
class KeyDecoder {
 public:
  // The keys that byte completes.
  std::vector<Key> feed(std::uint8_t byte);
  // Nothing more came for a while: a lone Esc waiting to be told apart is the Esc key, a
  // sequence begun is dropped, a UTF-8 character begun is a malformed one (`unmappable`).
  std::vector<Key> pause();
  // An Esc waits for the bytes that follow it, and so does a UTF-8 character begun.
  bool waiting() const { return state_ != State::Ground || utf8_.pending(); }

 private:
  enum class State { Ground, Escape, Csi, Ss3, ConsoleFunctionKey };
  std::vector<Key> finishCsi(std::uint8_t final);
  State state_ = State::Ground;
  Utf8Decoder utf8_;
  std::string parameters_;
  bool afterCarriageReturn_ = false;
};

// The answer being typed (code page 437, one byte to a character) and the place of the cursor
// in it, changed key by key.
class LineEditor {
 public:
  enum class Outcome { Editing, Accepted, Interrupted };
  static constexpr std::size_t longestAnswer = 255;

  Outcome apply(const Key& key);
  const std::string& text() const { return text_; }
  std::size_t cursor() const { return cursor_; }

 private:
  std::string text_;
  std::size_t cursor_ = 0;
};

// The answer being typed, drawn straight on a terminal that shows the run's transcript (one
// too small for the screen): the bytes that bring what the terminal shows of the answer up to
// date, found from the terminal's width and the column the answer starts at alone. Only what
// changed is written again; cursor movement is relative, so the terminal may scroll.
class LineEcho {
 public:
  // width: the terminal's columns; startColumn: the 0-based column of the answer's first cell
  // (the cells of the line before it, counted from the line's start).
  LineEcho(int width, int startColumn);
  // text with the cursor before its cursor-th character.
  std::string update(const std::string& text, std::size_t cursor);
  // The whole answer shown, the cursor on the next line's column 1.
  std::string finish(const std::string& text);

 private:
  std::string moveTo(std::size_t cell);
  void placeAfterWriting(std::size_t end);
  int width_;
  int start_;
  std::string prefix_;  // what the first update writes before anything else
  std::string shown_;
  int row_ = 0;  // where the terminal's cursor is, in rows below the answer's first
  int column_ = 0;
  int lowestRow_ = 0;         // the lowest row written to
  bool pendingWrap_ = false;  // just wrote into the last column; the cursor stays there
};

// Shows the answer being typed: the screen as it was before editing (snapshot) with the
// answer typed in at the cursor, and the cursor at the editing position.
void drawAnswer(Screen& screen, const Screen& snapshot, const LineEditor& editor);
// The accepted answer, laid out as typing it and a line end would lay it out.
void acceptAnswer(Screen& screen, const Screen& snapshot, const std::string& answer);

}  // namespace dupsnoop::platform
