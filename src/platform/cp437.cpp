/*
 * Converts text between UTF-8 and code page 437, and gives each byte a visible glyph for display.
 * Two constant arrays feed everything: reverseTable sorts the upper half for the way in, and
 * glyphTable joins both arrays into ready-made UTF-8 for the way out to a screen. Both inbound
 * functions run through convertIn, which drives a Utf8Decoder, and they differ only in what they
 * do with a character that has no byte. The derived tables are built on first use and only read
 * afterwards.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace dupsnoop::platform {

namespace {

// clang-format off
// The characters of bytes 80h to FFh.
constexpr std::array<char32_t, 128> upperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The glyphs a display shows for the control bytes 00h to 1Fh (NUL a blank); 7Fh is the house.
constexpr std::array<char32_t, 32> controlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on
constexpr char32_t deleteGlyph = 0x2302;

// The size of c picks the length: U+2551 falls below 10000h and becomes E2 95 91. Nothing here
// rejects surrogates or values above U+10FFFF; the callers pass only ASCII and characters from the
// tables above.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The control bytes must be picked out before cp437ToUnicode, which would hand them back as
// controls for the terminal to act on.
char32_t displayCharacter(std::uint8_t byte) {
  if (byte < 0x20) return controlGlyphs[byte];
  if (byte == 0x7F) return deleteGlyph;
  return cp437ToUnicode(byte);
}

// The UTF-8 of every byte's glyph, made once.
const std::array<std::string, 256>& glyphTable() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> made;
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
    for (int b = 0; b < 256; ++b)
      appendUtf8(made[b], displayCharacter(static_cast<std::uint8_t>(b)));
    return made;
  }();
  return table;
}

// The upper half sorted by character, for the way in.
const std::array<std::pair<char32_t, std::uint8_t>, 128>& reverseTable() {
  static const std::array<std::pair<char32_t, std::uint8_t>, 128> table = [] {
    std::array<std::pair<char32_t, std::uint8_t>, 128> made;
    for (int i = 0; i < 128; ++i) made[i] = {upperHalf[i], static_cast<std::uint8_t>(0x80 + i)};
    // Pairs compare by character first, the order that the binary search in unicodeToCp437 depends
    // on.
    std::sort(made.begin(), made.end());
    return made;
  }();
  return table;
}

// Converts utf8, calling out(byte) for each character that has a byte and unknown() for each
// that has none or is malformed.
template <class Out, class Unknown>
void convertIn(std::string_view utf8, Out&& out, Unknown&& unknown) {
  Utf8Decoder decoder;
  auto take = [&](const Utf8Decoder::Result& r) {
    if (r.step == Utf8Decoder::Step::Malformed) {
      unknown();
    } else if (r.step == Utf8Decoder::Step::Character) {
      if (auto byte = unicodeToCp437(r.character))
        out(*byte);
      else
        unknown();
    }
  };
  for (char c : utf8) {
    auto r = decoder.feed(static_cast<std::uint8_t>(c));
    take(r);
    // One repeat is enough: the decoder has dropped the broken sequence, so the byte now starts
    // afresh and cannot ask again. C3 41 thus gives one unknown() and then the byte 41h.
    if (r.feedAgain) take(decoder.feed(static_cast<std::uint8_t>(c)));
  }
  // Input that stops inside a sequence, such as E2 95 alone, counts as one malformed piece.
  if (decoder.pending()) unknown();
}

}  // namespace

char32_t cp437ToUnicode(std::uint8_t byte) { return byte < 0x80 ? byte : upperHalf[byte - 0x80]; }

std::optional<std::uint8_t> unicodeToCp437(char32_t character) {
  if (character < 0x80) return static_cast<std::uint8_t>(character);
  const auto& table = reverseTable();
  // Byte 0 sorts before every byte in the table, so the search lands on the character's own pair
  // if there is one: {FCh, 0} stops at {FCh, 81h}.
  auto at =
      std::lower_bound(table.begin(), table.end(), std::pair<char32_t, std::uint8_t>{character, 0});
  if (at == table.end() || at->first != character) return std::nullopt;
  return at->second;
}

std::string utf8ToCp437(std::string_view utf8) {
  std::string text;
  // An upper bound: every byte put out uses up at least one byte of the input.
  text.reserve(utf8.size());
  convertIn(
      utf8, [&](std::uint8_t b) { text.push_back(static_cast<char>(b)); },
      [&] { text.push_back(unmappable); });
  return text;
}

std::optional<std::string> utf8ToCp437Exact(std::string_view utf8) {
  std::string text;
  text.reserve(utf8.size());
  // A flag, not a search for `unmappable` in the result, because a real '?' in the input is an
  // exact conversion.
  bool exact = true;
  convertIn(
      utf8, [&](std::uint8_t b) { text.push_back(static_cast<char>(b)); }, [&] { exact = false; });
  if (!exact) return std::nullopt;
  return text;
}

std::string cp437ToUtf8(std::string_view text) {
  // The lower half is ASCII in both: a text of it alone is its own UTF-8.
  auto ascii = [](char c) { return static_cast<std::uint8_t>(c) < 0x80; };
  if (std::all_of(text.begin(), text.end(), ascii)) return std::string(text);
  std::string utf8;
  // Only a starting size: a byte from the upper half takes two or three bytes in UTF-8.
  utf8.reserve(text.size());
  for (char c : text) appendUtf8(utf8, cp437ToUnicode(static_cast<std::uint8_t>(c)));
  return utf8;
}

// The view points into the static table, so it outlives the call.
std::string_view displayGlyph(std::uint8_t byte) { return glyphTable()[byte]; }

std::string displayText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  // Printable ASCII is its own glyph: runs of it are copied as they stand.
  auto plain = [](char c) { return c >= 0x20 && c < 0x7F; };
  // Bytes from 80h up end a run whether char is signed (they are negative) or unsigned (they
  // exceed 7Eh).
  for (auto at = text.begin(); at != text.end();) {
    auto run = std::find_if_not(at, text.end(), plain);
    shown.append(at, run);
    if (run == text.end()) break;
    shown.append(displayGlyph(static_cast<std::uint8_t>(*run)));
    at = run + 1;
  }
  return shown;
}

// Between calls left_ counts the continuation bytes still due, code_ gathers the bits and least_
// is the smallest value that length may encode. E2 95 91 takes code_ through 2h and 95h to 2551h.
Utf8Decoder::Result Utf8Decoder::feed(std::uint8_t byte) {
  bool continuation = (byte & 0xC0) == 0x80;
  if (left_ > 0) {
    if (!continuation) {
      left_ = 0;
      return {Step::Malformed, 0, true};
    }
    code_ = (code_ << 6) | (byte & 0x3Fu);
    if (--left_ > 0) return {};
    bool surrogate = code_ >= 0xD800 && code_ <= 0xDFFF;
    // Judged only at the last byte, so a bad sequence is reported once as a whole: E0 80 80 gives
    // 0, below 800h, and is overlong.
    if (code_ < least_ || code_ > 0x10FFFF || surrogate) return {Step::Malformed, 0, false};
    return {Step::Character, code_, false};
  }
  if (byte < 0x80) return {Step::Character, byte, false};
  // C0 and C1 are left out since they could only begin overlong forms of ASCII; leads above F4
  // would pass U+10FFFF.
  if (byte >= 0xC2 && byte <= 0xDF) {
    left_ = 1, least_ = 0x80, code_ = byte & 0x1Fu;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    left_ = 2, least_ = 0x800, code_ = byte & 0x0Fu;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    left_ = 3, least_ = 0x10000, code_ = byte & 0x07u;
  } else {
    return {Step::Malformed, 0, false};  // a stray continuation byte or an impossible lead
  }
  return {};
}

}  // namespace dupsnoop::platform
