#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace dupsnoop::platform {
namespace {

TEST(DisplayText, ShowsBytesThroughCodePage437AndTypedUtf8AsItIs) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"plain text", "C:\\SRC\\A.TXT", "C:\\SRC\\A.TXT"},
      {"NUL shows blank", std::string("a\0b", 3), "a b"},
      {"control bytes show their glyphs", "\x01\x1f", "\xe2\x98\xba\xe2\x96\xbc"},
      {"7Fh is the house", "\x7f", "\xe2\x8c\x82"},
      {"the frame", "\xd5\xcd\xb8", "\xe2\x95\x92\xe2\x95\x90\xe2\x95\x95"},
      {"typed UTF-8 passes", "\xc3\x84rger", "\xc3\x84rger"},
      {"a run valid only in part is code page 437 throughout", "\xc3\x84\xcd",
       "\xe2\x94\x9c\xc3\xa4\xe2\x95\x90"},
      {"two runs, one valid", "\xc3\xa9 \xcd\xcd\xb8",
       "\xc3\xa9 \xe2\x95\x90\xe2\x95\x90\xe2\x95\x95"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(displayText(c.bytes), c.shown) << c.what;
}

// The rule, one byte at a time as hostCharacterLength states it: the reference for any input.
std::string byteByByte(std::string_view bytes) {
  std::string shown;
  for (std::size_t i = 0; i < bytes.size();) {
    if (std::size_t n = hostCharacterLength(bytes, i); n > 0) {
      shown.append(bytes.substr(i, n));
      i += n;
    } else {
      shown.append(cp437ToUtf8(static_cast<std::uint8_t>(bytes[i])));
      ++i;
    }
  }
  return shown;
}

TEST(DisplayText, AgreesWithTheRuleByteByByteOnRandomBytes) {
  std::mt19937 random(7);
  const std::vector<std::string> pieces = {
      "a",    " ",    "\\",   "\xc3\x84", "\xe2\x82\xac",       "\xf0\x9f\x98\x80",
      "\xcd", "\xb8", "\x80", "\xff",     std::string(1, '\0'), "\x1b"};
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    auto count = random() % 12;
    for (unsigned k = 0; k < count; ++k) bytes += pieces[random() % pieces.size()];
    EXPECT_EQ(displayText(bytes), byteByByte(bytes)) << round;
  }
}

}  // namespace
}  // namespace dupsnoop::platform
