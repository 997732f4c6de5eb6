#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dupsnoop::platform {

// The program's text is single bytes of code page 437, one byte to a screen cell. The host
// speaks UTF-8. Text crosses between the two only here, one conversion each way: host text in
// (the command line, typed answers, host names) through utf8ToCp437 or utf8ToCp437Exact, text
// out to the host's names through cp437ToUtf8, and text out to a terminal or a transcript
// through displayText.

// The character that stands in for a host character with no code page 437 form, and for a
// malformed UTF-8 sequence: a wildcard, so that it never names an existing file by accident.
inline constexpr char unmappable = '?';

// The Unicode character of a code page 437 byte: bytes below 80h are ASCII, controls included.
char32_t cp437ToUnicode(std::uint8_t byte);
// The code page 437 byte of a Unicode character, or nothing when it has none. ASCII (controls
// included) is itself; C1 controls (U+0080 to U+009F) and the display glyphs of the control
// bytes (such as U+263A) have no byte.
std::optional<std::uint8_t> unicodeToCp437(char32_t character);

// Host text to program text: each character its byte, a character without one and each
// malformed piece of UTF-8 `unmappable`.
std::string utf8ToCp437(std::string_view utf8);
// The same when every character has a byte and the text is well-formed UTF-8; else nothing
// (a host name that the program can reach only through its alias).
std::optional<std::string> utf8ToCp437Exact(std::string_view utf8);
// Program text to host text, byte for character (controls as themselves): for host names.
// utf8ToCp437Exact(cp437ToUtf8(t)) == t for every t.
std::string cp437ToUtf8(std::string_view text);

// The UTF-8 a terminal shows for one byte of program text in its one cell: the character, or
// for a control byte (00h to 1Fh and 7Fh) its visible glyph (NUL a blank). Never a control.
std::string_view displayGlyph(std::uint8_t byte);
// Program text as a terminal or a transcript shows it: displayGlyph of each byte.
std::string displayText(std::string_view text);

// UTF-8 taken a byte at a time, as it arrives from a keyboard: each character as it
// completes, and each malformed piece once (overlong forms, surrogates and code points above
// U+10FFFF are malformed).
class Utf8Decoder {
 public:
  enum class Step { Pending, Character, Malformed };
  struct Result {
    Step step = Step::Pending;
    char32_t character = 0;
    // A Malformed piece ended before this byte, which starts afresh: feed it again.
    bool feedAgain = false;
  };
  Result feed(std::uint8_t byte);
  // Inside a sequence; when the input ends or pauses there, that piece is malformed.
  bool pending() const { return left_ > 0; }
  void reset() { left_ = 0; }

 private:
  char32_t code_ = 0;
  char32_t least_ = 0;
  int left_ = 0;
};

}  // namespace dupsnoop::platform
