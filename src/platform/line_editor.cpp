#include "platform/line_editor.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/cp437.h"
#include "platform/screen.h"

namespace dupsnoop::platform {

namespace {

constexpr std::uint8_t escape = 0x1B;

Key key(Key::Kind kind) { return Key{kind, 0}; }

}  // namespace

// ---- keys ----

std::vector<Key> KeyDecoder::feed(std::uint8_t byte) {
  if (utf8_.pending() || byte >= 0x80) {
    // A UTF-8 character is one key: its code page 437 byte, or `unmappable` when it has none
    // (a C1 control among them) or is malformed.
    std::vector<Key> keys;
    // A character ends an Esc that waited for a sequence: the Esc key, then the character.
    if (state_ == State::Escape) keys.push_back(key(Key::Kind::Escape));
    state_ = State::Ground;
    Utf8Decoder::Result r = utf8_.feed(byte);
    if (r.step == Utf8Decoder::Step::Character)
      keys.push_back(Key{Key::Kind::Character,
                         unicodeToCp437(r.character).value_or(std::uint8_t{unmappable})});
    if (r.step == Utf8Decoder::Step::Malformed)
      keys.push_back(Key{Key::Kind::Character, std::uint8_t{unmappable}});
    if (r.feedAgain)
      for (const Key& k : feed(byte)) keys.push_back(k);
    return keys;
  }
  bool afterCr = afterCarriageReturn_;
  afterCarriageReturn_ = false;
  switch (state_) {
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        parameters_.clear();
        return {};
      }
      if (byte == 'O') {
        state_ = State::Ss3;
        return {};
      }
      {
        // Esc followed by anything else: the Esc key, then that byte on its own.
        state_ = State::Ground;
        std::vector<Key> keys{key(Key::Kind::Escape)};
        for (const Key& k : feed(byte)) keys.push_back(k);
        return keys;
      }
    case State::Csi:
      // The Linux console's F1 to F5 send "Esc [ [" and a letter: no key here, and not the
      // letter "A" to "E" typed either.
      if (byte == '[' && parameters_.empty()) {
        state_ = State::ConsoleFunctionKey;
        return {};
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
        return finishCsi(byte);
      }
      parameters_.push_back(static_cast<char>(byte));
      if (parameters_.size() > 16) state_ = State::Ground;  // not a key: drop it
      return {};
    case State::Ss3: state_ = State::Ground; return finishCsi(byte);
    case State::ConsoleFunctionKey: state_ = State::Ground; return {};
    case State::Ground: break;
  }
  switch (byte) {
    case escape: state_ = State::Escape; return {};
    case '\r': afterCarriageReturn_ = true; return {key(Key::Kind::Enter)};
    case '\n': return afterCr ? std::vector<Key>{} : std::vector<Key>{key(Key::Kind::Enter)};
    case 0x7F:
    case 0x08: return {key(Key::Kind::Backspace)};
    case 0x03: return {key(Key::Kind::Interrupt)};
    case 0x01: return {key(Key::Kind::Home)};
    case 0x05: return {key(Key::Kind::End)};
    case 0x0C: return {key(Key::Kind::Redraw)};
    default: break;
  }
  if (byte < 0x20) return {};  // other control keys do nothing
  return {Key{Key::Kind::Character, byte}};
}

std::vector<Key> KeyDecoder::finishCsi(std::uint8_t final) {
  // Modifiers ("1;5C") do not change what an arrow key does here.
  std::string first = parameters_.substr(0, parameters_.find(';'));
  switch (final) {
    case 'C': return {key(Key::Kind::Right)};
    case 'D': return {key(Key::Kind::Left)};
    case 'H': return {key(Key::Kind::Home)};
    case 'F': return {key(Key::Kind::End)};
    case '~':
      if (first == "1" || first == "7") return {key(Key::Kind::Home)};
      if (first == "4" || first == "8") return {key(Key::Kind::End)};
      if (first == "3") return {key(Key::Kind::Delete)};
      return {};
    default: return {};
  }
}

std::vector<Key> KeyDecoder::pause() {
  // A character cut off half way is a malformed one.
  if (utf8_.pending()) {
    utf8_.reset();
    return {Key{Key::Kind::Character, std::uint8_t{unmappable}}};
  }
  State was = state_;
  state_ = State::Ground;
  // A sequence that stops half way ("Esc [", "Esc O", as Alt and a key send them) is no key:
  // it is dropped, so that the next byte typed is read afresh instead of ending it.
  if (was != State::Escape) return {};
  return {key(Key::Kind::Escape)};
}

// ---- editing ----

LineEditor::Outcome LineEditor::apply(const Key& key) {
  switch (key.kind) {
    case Key::Kind::Character:
      if (text_.size() < longestAnswer) text_.insert(cursor_++, 1, static_cast<char>(key.byte));
      break;
    case Key::Kind::Backspace:
      if (cursor_ > 0) text_.erase(--cursor_, 1);
      break;
    case Key::Kind::Delete:
      if (cursor_ < text_.size()) text_.erase(cursor_, 1);
      break;
    case Key::Kind::Left:
      if (cursor_ > 0) --cursor_;
      break;
    case Key::Kind::Right:
      if (cursor_ < text_.size()) ++cursor_;
      break;
    case Key::Kind::Home: cursor_ = 0; break;
    case Key::Kind::End: cursor_ = text_.size(); break;
    case Key::Kind::Escape:
      text_.clear();
      cursor_ = 0;
      break;
    case Key::Kind::Enter: return Outcome::Accepted;
    case Key::Kind::Interrupt: return Outcome::Interrupted;
    case Key::Kind::Redraw: break;  // the screen is drawn again; the answer stays
  }
  return Outcome::Editing;
}

// ---- drawing on a terminal, relative to where the answer started ----

LineEcho::LineEcho(int width, int startColumn) : width_(width < 1 ? 80 : width) {
  if (startColumn > 0 && startColumn % width_ == 0) prefix_ = "\r\n";  // the prompt filled its row
  start_ = startColumn % width_;
  column_ = start_;
}

// From where the cursor is to the cell-th cell of the answer.
std::string LineEcho::moveTo(std::size_t cell) {
  int position = start_ + static_cast<int>(cell);
  int row = position / width_;
  int column = position % width_;
  std::string bytes;
  if (row > lowestRow_) {
    if (pendingWrap_ && row_ == row - 1 && column_ == width_ - 1) return {};  // there already
    // Column 1 of a row not written yet: the cell before is written again, which leaves the
    // cursor in that row's last column, to wrap with the next character.
    bytes = moveTo(cell - 1);
    bytes.append(displayGlyph(static_cast<std::uint8_t>(shown_[cell - 1])));
    pendingWrap_ = true;
    return bytes;
  }
  if (row == row_ && column == column_ && !pendingWrap_) return bytes;
  if (row < row_) bytes += "\x1b[" + std::to_string(row_ - row) + "A";
  if (row > row_) bytes += "\x1b[" + std::to_string(row - row_) + "B";
  bytes += "\r";
  if (column > 0) bytes += "\x1b[" + std::to_string(column) + "C";
  row_ = row;
  column_ = column;
  pendingWrap_ = false;
  return bytes;
}

void LineEcho::placeAfterWriting(std::size_t end) {
  int position = start_ + static_cast<int>(end);
  pendingWrap_ = position % width_ == 0;
  row_ = pendingWrap_ ? position / width_ - 1 : position / width_;
  column_ = pendingWrap_ ? width_ - 1 : position % width_;
  lowestRow_ = std::max(lowestRow_, row_);
}

std::string LineEcho::update(const std::string& text, std::size_t cursor) {
  std::string bytes = std::move(prefix_);
  prefix_.clear();
  std::size_t same = 0;
  while (same < text.size() && same < shown_.size() && text[same] == shown_[same]) ++same;
  if (same < shown_.size() || same < text.size()) {
    bytes += moveTo(same);
    if (same < shown_.size()) bytes += "\x1b[J";  // the old rest goes, down to the screen's end
    if (same < text.size()) {
      bytes += displayText(std::string_view(text).substr(same));
      placeAfterWriting(text.size());
    }
  }
  shown_ = text;
  bytes += moveTo(cursor);
  return bytes;
}

std::string LineEcho::finish(const std::string& text) {
  std::string bytes = update(text, text.size());
  return bytes + "\r\n";
}

// ---- drawing ----

void drawAnswer(Screen& screen, const Screen& snapshot, const LineEditor& editor) {
  screen.restore(snapshot);
  screen.typeText(editor.text());
  std::size_t after = editor.text().size() - editor.cursor();
  if (after == 0) return;
  // The typed characters stand one after the other, also across rows and scrolls, so the
  // editing position lies `after` cells before the end.
  int end = (screen.cursorRow() - 1) * Screen::columns + screen.cursorColumn() - 1 +
            (screen.behindRowEnd() ? 1 : 0);
  int at = end - static_cast<int>(after);
  if (at < 0) at = 0;
  screen.placeCursor(at / Screen::columns + 1, at % Screen::columns + 1);
}

void acceptAnswer(Screen& screen, const Screen& snapshot, const std::string& answer) {
  screen.restore(snapshot);
  screen.typeText(answer);
  screen.endLine();
}

}  // namespace dupsnoop::platform
