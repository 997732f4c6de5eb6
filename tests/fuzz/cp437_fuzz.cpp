// The conversion of the program's bytes to the UTF-8 shown at the edges: its output is always
// valid UTF-8, it gives back the bytes it was given, and its UTF-8 lengths agree with a
// decoder written out here.
#include <cstddef>
#include <cstdint>
#include <map>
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

// The code page 437 byte of each character cp437ToUtf8 gives; the blank stands for 20h.
const std::map<std::string, std::uint8_t>& bytesOfCharacters() {
  static const std::map<std::string, std::uint8_t> table = [] {
    std::map<std::string, std::uint8_t> t;
    for (int b = 0; b < 256; ++b) t[std::string(cp437ToUtf8(std::uint8_t(b)))] = std::uint8_t(b);
    return t;
  }();
  return table;
}

void checkTable() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  for (int b = 0; b < 256; ++b) {
    std::string_view shown = cp437ToUtf8(std::uint8_t(b));
    FUZZ_CHECK(!shown.empty() && decodedLength(shown) == shown.size());
    if (b >= 0x20 && b < 0x7F) FUZZ_CHECK(shown == std::string(1, char(b)));
  }
  // 255 characters: the blank of NUL and of the space is the one character shared.
  FUZZ_CHECK(bytesOfCharacters().size() == 255);
}

// Every byte string comes back from what it is shown as, where no run of high bytes in it is
// valid UTF-8 (those pass through as they are); NUL comes back as the blank it shows as.
void checkRoundTrip(std::string_view bytes, const std::string& shown) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (hostCharacterLength(bytes, i) != 0) return;
  std::string back;
  for (std::size_t i = 0; i < shown.size();) {
    std::size_t n = decodedLength(std::string_view(shown).substr(i));
    auto found = bytesOfCharacters().find(shown.substr(i, n));
    FUZZ_CHECK(found != bytesOfCharacters().end());
    back.push_back(char(found->second));
    i += n;
  }
  std::string expected(bytes);
  for (char& c : expected)
    if (c == '\0') c = ' ';
  FUZZ_CHECK(back == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkTable();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::size_t sequence = utf8SequenceLength(bytes.substr(i));
    std::size_t decoded = decodedLength(bytes.substr(i));
    FUZZ_CHECK(sequence == (decoded > 1 ? decoded : 0));
    std::size_t host = hostCharacterLength(bytes, i);
    FUZZ_CHECK(host == 0 || host == sequence);
  }
  std::string shown = displayText(bytes);
  FUZZ_CHECK(validUtf8(shown));
  checkRoundTrip(bytes, shown);
  return 0;
}
