#include "platform/cp437.h"

#include <array>

namespace dupsnoop::platform {

namespace {

// Code page 437 as UTF-8, with the glyphs of the control bytes (NUL shows as a blank).
constexpr std::array<std::string_view, 256> cp437 = {
    " ",
    "\xe2\x98\xba",
    "\xe2\x98\xbb",
    "\xe2\x99\xa5",
    "\xe2\x99\xa6",
    "\xe2\x99\xa3",
    "\xe2\x99\xa0",
    "\xe2\x80\xa2",
    "\xe2\x97\x98",
    "\xe2\x97\x8b",
    "\xe2\x97\x99",
    "\xe2\x99\x82",
    "\xe2\x99\x80",
    "\xe2\x99\xaa",
    "\xe2\x99\xab",
    "\xe2\x98\xbc",
    "\xe2\x96\xba",
    "\xe2\x97\x84",
    "\xe2\x86\x95",
    "\xe2\x80\xbc",
    "\xc2\xb6",
    "\xc2\xa7",
    "\xe2\x96\xac",
    "\xe2\x86\xa8",
    "\xe2\x86\x91",
    "\xe2\x86\x93",
    "\xe2\x86\x92",
    "\xe2\x86\x90",
    "\xe2\x88\x9f",
    "\xe2\x86\x94",
    "\xe2\x96\xb2",
    "\xe2\x96\xbc",
    " ",
    "!",
    "\"",
    "#",
    "$",
    "%",
    "&",
    "'",
    "(",
    ")",
    "*",
    "+",
    ",",
    "-",
    ".",
    "/",
    "0",
    "1",
    "2",
    "3",
    "4",
    "5",
    "6",
    "7",
    "8",
    "9",
    ":",
    ";",
    "<",
    "=",
    ">",
    "?",
    "@",
    "A",
    "B",
    "C",
    "D",
    "E",
    "F",
    "G",
    "H",
    "I",
    "J",
    "K",
    "L",
    "M",
    "N",
    "O",
    "P",
    "Q",
    "R",
    "S",
    "T",
    "U",
    "V",
    "W",
    "X",
    "Y",
    "Z",
    "[",
    "\\",
    "]",
    "^",
    "_",
    "`",
    "a",
    "b",
    "c",
    "d",
    "e",
    "f",
    "g",
    "h",
    "i",
    "j",
    "k",
    "l",
    "m",
    "n",
    "o",
    "p",
    "q",
    "r",
    "s",
    "t",
    "u",
    "v",
    "w",
    "x",
    "y",
    "z",
    "{",
    "|",
    "}",
    "~",
    "\xe2\x8c\x82",
    "\xc3\x87",
    "\xc3\xbc",
    "\xc3\xa9",
    "\xc3\xa2",
    "\xc3\xa4",
    "\xc3\xa0",
    "\xc3\xa5",
    "\xc3\xa7",
    "\xc3\xaa",
    "\xc3\xab",
    "\xc3\xa8",
    "\xc3\xaf",
    "\xc3\xae",
    "\xc3\xac",
    "\xc3\x84",
    "\xc3\x85",
    "\xc3\x89",
    "\xc3\xa6",
    "\xc3\x86",
    "\xc3\xb4",
    "\xc3\xb6",
    "\xc3\xb2",
    "\xc3\xbb",
    "\xc3\xb9",
    "\xc3\xbf",
    "\xc3\x96",
    "\xc3\x9c",
    "\xc2\xa2",
    "\xc2\xa3",
    "\xc2\xa5",
    "\xe2\x82\xa7",
    "\xc6\x92",
    "\xc3\xa1",
    "\xc3\xad",
    "\xc3\xb3",
    "\xc3\xba",
    "\xc3\xb1",
    "\xc3\x91",
    "\xc2\xaa",
    "\xc2\xba",
    "\xc2\xbf",
    "\xe2\x8c\x90",
    "\xc2\xac",
    "\xc2\xbd",
    "\xc2\xbc",
    "\xc2\xa1",
    "\xc2\xab",
    "\xc2\xbb",
    "\xe2\x96\x91",
    "\xe2\x96\x92",
    "\xe2\x96\x93",
    "\xe2\x94\x82",
    "\xe2\x94\xa4",
    "\xe2\x95\xa1",
    "\xe2\x95\xa2",
    "\xe2\x95\x96",
    "\xe2\x95\x95",
    "\xe2\x95\xa3",
    "\xe2\x95\x91",
    "\xe2\x95\x97",
    "\xe2\x95\x9d",
    "\xe2\x95\x9c",
    "\xe2\x95\x9b",
    "\xe2\x94\x90",
    "\xe2\x94\x94",
    "\xe2\x94\xb4",
    "\xe2\x94\xac",
    "\xe2\x94\x9c",
    "\xe2\x94\x80",
    "\xe2\x94\xbc",
    "\xe2\x95\x9e",
    "\xe2\x95\x9f",
    "\xe2\x95\x9a",
    "\xe2\x95\x94",
    "\xe2\x95\xa9",
    "\xe2\x95\xa6",
    "\xe2\x95\xa0",
    "\xe2\x95\x90",
    "\xe2\x95\xac",
    "\xe2\x95\xa7",
    "\xe2\x95\xa8",
    "\xe2\x95\xa4",
    "\xe2\x95\xa5",
    "\xe2\x95\x99",
    "\xe2\x95\x98",
    "\xe2\x95\x92",
    "\xe2\x95\x93",
    "\xe2\x95\xab",
    "\xe2\x95\xaa",
    "\xe2\x94\x98",
    "\xe2\x94\x8c",
    "\xe2\x96\x88",
    "\xe2\x96\x84",
    "\xe2\x96\x8c",
    "\xe2\x96\x90",
    "\xe2\x96\x80",
    "\xce\xb1",
    "\xc3\x9f",
    "\xce\x93",
    "\xcf\x80",
    "\xce\xa3",
    "\xcf\x83",
    "\xc2\xb5",
    "\xcf\x84",
    "\xce\xa6",
    "\xce\x98",
    "\xce\xa9",
    "\xce\xb4",
    "\xe2\x88\x9e",
    "\xcf\x86",
    "\xce\xb5",
    "\xe2\x88\xa9",
    "\xe2\x89\xa1",
    "\xc2\xb1",
    "\xe2\x89\xa5",
    "\xe2\x89\xa4",
    "\xe2\x8c\xa0",
    "\xe2\x8c\xa1",
    "\xc3\xb7",
    "\xe2\x89\x88",
    "\xc2\xb0",
    "\xe2\x88\x99",
    "\xc2\xb7",
    "\xe2\x88\x9a",
    "\xe2\x81\xbf",
    "\xc2\xb2",
    "\xe2\x96\xa0",
    "\xc2\xa0",
};

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string_view cp437ToUtf8(std::uint8_t byte) { return cp437[byte]; }

std::size_t utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t least = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, least = 0x80, code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, least = 0x800, code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, least = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (!continuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3Fu);
  }
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (code < least || code > 0x10FFFF || surrogate) return 0;
  return length;
}

std::size_t hostCharacterLength(std::string_view text, std::size_t at) {
  auto high = [&](std::size_t i) { return static_cast<unsigned char>(text[i]) >= 0x80; };
  if (at >= text.size() || !high(at)) return 0;
  std::size_t start = at;
  while (start > 0 && high(start - 1)) --start;
  std::size_t end = at;
  while (end < text.size() && high(end)) ++end;
  std::size_t found = 0;
  for (std::size_t i = start; i < end;) {
    std::size_t n = utf8SequenceLength(text.substr(i, end - i));
    if (n == 0) return 0;
    if (i == at) found = n;
    i += n;
  }
  return found;
}

std::string displayText(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size());
  auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t end = i;
    if (byteAt(i) >= 0x20 && byteAt(i) < 0x7F) {
      // Printable ASCII stands for itself: taken a run at a time.
      while (end < bytes.size() && byteAt(end) >= 0x20 && byteAt(end) < 0x7F) ++end;
      shown.append(bytes.substr(i, end - i));
    } else if (byteAt(i) >= 0x80) {
      // A run of bytes 80h and above: typed UTF-8 when the whole run is, else code page 437.
      while (end < bytes.size() && byteAt(end) >= 0x80) ++end;
      std::string_view run = bytes.substr(i, end - i);
      std::size_t valid = 0;
      while (valid < run.size()) {
        std::size_t n = utf8SequenceLength(run.substr(valid));
        if (n == 0) break;
        valid += n;
      }
      if (valid == run.size()) {
        shown.append(run);
      } else {
        for (char c : run) shown.append(cp437ToUtf8(static_cast<std::uint8_t>(c)));
      }
    } else {
      end = i + 1;
      shown.append(cp437ToUtf8(byteAt(i)));
    }
    i = end;
  }
  return shown;
}

}  // namespace dupsnoop::platform
