// Typed bytes through the key decoder into the line editor, and the answer drawn at a prompt:
// no control byte ever becomes part of an answer, the answer keeps its limit and the cursor
// stays inside it, printable ASCII is always the key of itself, and the drawn cursor stands
// on the screen at the character being edited.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/line_editor.h"
#include "platform/screen.h"

namespace {

using namespace dupsnoop::platform;

// In the fuzz input, 00h stands for a pause in the typing (a NUL key does nothing anyway).
constexpr std::uint8_t pauseMark = 0x00;

void checkKeys(std::uint8_t byte, bool wasWaiting, const std::vector<Key>& keys) {
  for (const Key& key : keys) {
    if (key.kind == Key::Kind::Character) FUZZ_CHECK(key.byte >= 0x20 && key.byte != 0x7F);
  }
  if (!wasWaiting && byte >= 0x20 && byte < 0x7F) {
    FUZZ_CHECK(keys.size() == 1 && keys[0] == (Key{Key::Kind::Character, byte}));
  }
  // A byte of 80h and above is a piece of a UTF-8 character: at most that character's key, or
  // the stand-in of a malformed one (and what an Esc that waited gives).
  if (byte >= 0x80) FUZZ_CHECK(keys.size() <= 2);
}

void checkEditor(const LineEditor& editor) {
  FUZZ_CHECK(editor.text().size() <= LineEditor::longestAnswer);
  FUZZ_CHECK(editor.cursor() <= editor.text().size());
  for (char c : editor.text()) {
    auto byte = static_cast<std::uint8_t>(c);
    FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
  }
}

// The cursor drawn after the answer stands on the screen, on the cell of the character being
// edited (an answer and its prompt take fewer rows than the viewport, so none of it scrolls
// away).
void checkDrawn(const Screen& screen, const LineEditor& editor) {
  FUZZ_CHECK(screen.cursorRow() >= 1 && screen.cursorRow() <= Screen::rows);
  FUZZ_CHECK(screen.cursorColumn() >= 1 && screen.cursorColumn() <= Screen::columns);
  if (editor.cursor() == editor.text().size()) return;
  FUZZ_CHECK(screen.cell(screen.cursorRow(), screen.cursorColumn()).character ==
             static_cast<std::uint8_t>(editor.text()[editor.cursor()]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The prompt: the cursor on a row of the viewport of the prompts, after a prompt text.
  Screen snapshot;
  snapshot.setViewport(12, 25);
  snapshot.moveToRow(12 + data[0] % 14);
  snapshot.printText(std::string(data[1] % 161, '='));
  Screen screen = snapshot;

  KeyDecoder decoder;
  LineEditor editor;
  for (std::size_t i = 2; i < size; ++i) {
    std::vector<Key> keys;
    if (data[i] == pauseMark) {
      keys = decoder.pause();
      FUZZ_CHECK(!decoder.waiting());
    } else {
      bool wasWaiting = decoder.waiting();
      keys = decoder.feed(data[i]);
      checkKeys(data[i], wasWaiting, keys);
    }
    for (const Key& key : keys) {
      LineEditor::Outcome outcome = editor.apply(key);
      checkEditor(editor);
      if (outcome != LineEditor::Outcome::Editing) {
        acceptAnswer(screen, snapshot, editor.text());
        FUZZ_CHECK(screen.cursorColumn() == 1 && !screen.behindRowEnd());
        editor = LineEditor{};
        screen = snapshot;
      }
      drawAnswer(screen, snapshot, editor);
      checkDrawn(screen, editor);
    }
  }
  return 0;
}
