// The conversions of text at the edges: what is shown is valid UTF-8 without a control
// character, one glyph a byte that gives the byte back; host text comes in one byte a character,
// as a keyboard's decoder takes it too, and program text goes out to the host and back unchanged.
// The UTF-8 rules are checked against a decoder written out here.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/cp437.h"

namespace {

using namespace dupsnoop::platform;

// The length of the well-formed UTF-8 character at the start of text (overlong forms,
// surrogates and code points above 10FFFFh are not), or 0; ASCII counts as 1.
std::size_t decodedLength(std::string_view text) {
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(std::uint8_t(text[i])); };
  std::uint32_t lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = lead >= 0xF8   ? 0
                       : lead >= 0xF0 ? 4
                       : lead >= 0xE0 ? 3
                       : lead >= 0xC0 ? 2
                                      : 0;
  if (length == 0 || text.size() < length) return 0;
  std::uint32_t code = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decodedLength(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// No C0 control, DEL or (as UTF-8) C1 control: nothing a terminal would act on.
bool noControls(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = std::uint8_t(text[i]);
    if (b < 0x20 || b == 0x7F) return false;
    if (b == 0xC2 && i + 1 < text.size() && std::uint8_t(text[i + 1]) < 0xA0) return false;
  }
  return true;
}

// The code page 437 byte of each glyph displayGlyph gives; the blank stands for 20h.
const std::map<std::string, std::uint8_t>& bytesOfGlyphs() {
  static const std::map<std::string, std::uint8_t> table = [] {
    std::map<std::string, std::uint8_t> t;
    for (int b = 0; b < 256; ++b) t[std::string(displayGlyph(std::uint8_t(b)))] = std::uint8_t(b);
    return t;
  }();
  return table;
}

void checkTable() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  for (int b = 0; b < 256; ++b) {
    std::string_view shown = displayGlyph(std::uint8_t(b));
    FUZZ_CHECK(!shown.empty() && decodedLength(shown) == shown.size() && noControls(shown));
    if (b >= 0x20 && b < 0x7F) FUZZ_CHECK(shown == std::string(1, char(b)));
  }
  // 255 glyphs: the blank of NUL and of the space is the one shared.
  FUZZ_CHECK(bytesOfGlyphs().size() == 255);
}

// What a terminal shows of bytes: one glyph a byte, each giving its byte back (NUL the blank).
void checkShown(std::string_view bytes) {
  std::string shown = displayText(bytes);
  FUZZ_CHECK(validUtf8(shown) && noControls(shown));
  std::string back;
  for (std::size_t i = 0; i < shown.size();) {
    std::size_t n = decodedLength(std::string_view(shown).substr(i));
    auto found = bytesOfGlyphs().find(shown.substr(i, n));
    FUZZ_CHECK(found != bytesOfGlyphs().end());
    back.push_back(char(found->second));
    i += n;
  }
  std::string expected(bytes);
  for (char& c : expected)
    if (c == '\0') c = ' ';
  FUZZ_CHECK(back == expected);
}

// Host text in: one byte for each well-formed character (the stand-in for one without a byte)
// and one stand-in for each malformed piece; exact only for well-formed text whose characters
// all have bytes, and then the way back gives the host text again.
void checkIn(std::string_view utf8) {
  std::string text = utf8ToCp437(utf8);
  FUZZ_CHECK(text.size() <= utf8.size());
  std::optional<std::string> exact = utf8ToCp437Exact(utf8);
  if (exact) {
    FUZZ_CHECK(validUtf8(utf8));
    FUZZ_CHECK(*exact == text);
    FUZZ_CHECK(cp437ToUtf8(*exact) == utf8);
  }
  if (validUtf8(utf8)) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < utf8.size(); i += decodedLength(utf8.substr(i))) ++characters;
    FUZZ_CHECK(text.size() == characters);
  }
  // The decoder a keyboard uses gives the same characters, byte by byte.
  Utf8Decoder decoder;
  std::string keyed;
  auto take = [&](const Utf8Decoder::Result& r) {
    if (r.step == Utf8Decoder::Step::Character)
      keyed.push_back(char(unicodeToCp437(r.character).value_or(std::uint8_t(unmappable))));
    else if (r.step == Utf8Decoder::Step::Malformed)
      keyed.push_back(unmappable);
  };
  for (char c : utf8) {
    Utf8Decoder::Result r = decoder.feed(std::uint8_t(c));
    take(r);
    if (r.feedAgain) take(decoder.feed(std::uint8_t(c)));
  }
  if (decoder.pending()) keyed.push_back(unmappable);
  FUZZ_CHECK(keyed == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkTable();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkShown(bytes);
  checkIn(bytes);
  // Program text out to the host and back in is itself.
  FUZZ_CHECK(utf8ToCp437Exact(cp437ToUtf8(bytes)) ==
             std::optional<std::string>(std::string(bytes)));
  return 0;
}
