/*
 * Checks the conversions between the program's code page 437 bytes and the UTF-8 of the host.
 * There are two ways out: displayText draws a control byte as a glyph and cannot be undone, while
 * cp437ToUtf8 keeps it as the control itself, so that utf8ToCp437Exact gives back the same bytes.
 * On the way in, what has no byte in the code page becomes a question mark, or no result at all in
 * the exact form. Utf8Decoder is also driven directly, one byte at a time.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace dupsnoop::platform {
namespace {

TEST(DisplayText, ShowsEveryByteAsItsCodePage437CharacterInOneCell) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string shown;
  };
  // The length is given with the text that holds a NUL, because a string built from the literal
  // alone would end there.
  const std::vector<Case> cases = {
      {"plain text", "C:\\SRC\\A.TXT", "C:\\SRC\\A.TXT"},
      {"NUL shows blank", std::string("a\0b", 3), "a b"},
      {"control bytes show their glyphs", "\x01\x1b\x1f", "\xe2\x98\xba\xe2\x86\x90\xe2\x96\xbc"},
      {"7Fh is the house", "\x7f", "\xe2\x8c\x82"},
      {"the frame", "\xd5\xcd\xb8", "\xe2\x95\x92\xe2\x95\x90\xe2\x95\x95"},
      // The two bytes would make U+037E as UTF-8: they are never taken as UTF-8.
      {"a frame corner after a space", " \xcd\xbe", " \xe2\x95\x90\xe2\x95\x9b"},
      {"bytes that look like UTF-8 are code page 437", "\xc3\x84", "\xe2\x94\x9c\xc3\xa4"},
      {"high bytes", "\x82t\x82 \x9b\xff", "\xc3\xa9t\xc3\xa9 \xc2\xa2\xc2\xa0"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(displayText(c.bytes), c.shown) << c.what;
}

// A control character on a terminal would act instead of showing: none is ever sent, neither
// C0 nor DEL nor, as UTF-8, C1.
TEST(DisplayText, NoByteShowsAsAControlCharacter) {
  for (int b = 0; b < 256; ++b) {
    std::string_view glyph = displayGlyph(static_cast<std::uint8_t>(b));
    ASSERT_FALSE(glyph.empty()) << b;
    for (char c : glyph) {
      auto u = static_cast<unsigned char>(c);
      EXPECT_FALSE(u < 0x20 || u == 0x7f) << b;
    }
    // C1 controls are U+0080 to U+009F, in UTF-8 C2 80 to C2 9F. Byte FFh shows as C2 A0, a
    // no-break space, and just passes.
    bool c1 = glyph.size() == 2 && static_cast<unsigned char>(glyph[0]) == 0xC2 &&
              static_cast<unsigned char>(glyph[1]) < 0xA0;
    EXPECT_FALSE(c1) << b;
    EXPECT_EQ(utf8ToCp437(glyph).size(), 1u) << b;  // one character, one cell
  }
}

TEST(Utf8ToCp437, EachHostCharacterIsOneByte) {
  struct Case {
    const char* what;
    std::string utf8;
    std::string text;
    bool exact;
  };
  // One mark stands for a sequence cut short, and the character that broke it is kept: C3 z gives
  // ?z. Some literals are split because a hex escape takes in the hex digits after it: \x9b1 would
  // be read as one number.
  const std::vector<Case> cases = {
      {"ASCII", "C:\\SRC\\A.TXT", "C:\\SRC\\A.TXT", true},
      {"a typed accent", "caf\xc3\xa9", "caf\x82", true},
      {"box drawing", "\xe2\x95\x90\xe2\x95\x9b", "\xcd\xbe", true},
      {"ASCII controls stay themselves", std::string("a\0\x01\x7f", 4),
       std::string("a\0\x01\x7f", 4), true},
      {"a C1 control has no byte",
       "a\xc2\x9b"
       "1m",
       "a?1m", false},
      {"a character outside the code page", "x\xe2\x82\xac\xf0\x9f\x98\x80", "x??", false},
      {"a display glyph is not the control it stands for", "\xe2\x98\xba", "?", false},
      {"a stray continuation byte",
       "a\x80"
       "b",
       "a?b", false},
      {"a sequence cut short by ASCII", "\xc3z", "?z", false},
      {"a sequence cut short by another", "\xe2\x82\xc3\xa9", "?\x82", false},
      {"a sequence cut short by the end", "ab\xe2\x82", "ab?", false},
      {"overlong", "\xc0\xaf\xe0\x80\xaf", "???", false},
      {"a surrogate", "\xed\xa0\x80", "?", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "?", false},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToCp437(c.utf8), c.text) << c.what;
    std::optional<std::string> exact = utf8ToCp437Exact(c.utf8);
    EXPECT_EQ(exact.has_value(), c.exact) << c.what;
    if (exact) {
      EXPECT_EQ(*exact, c.text) << c.what;
    }
  }
}

TEST(Utf8ToCp437, ProgramTextGoesToTheHostAndBackUnchanged) {
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(utf8ToCp437Exact(cp437ToUtf8(one)), std::optional<std::string>(one)) << b;
    // A high byte must never decode to ASCII, or it could turn into a backslash or another
    // character with a meaning.
    EXPECT_EQ(cp437ToUnicode(static_cast<std::uint8_t>(b)) < 0x80, b < 0x80) << b;
  }
  std::mt19937 random(7);
  for (int round = 0; round < 500; ++round) {
    std::string text;
    for (auto k = random() % 20; k > 0; --k) text.push_back(static_cast<char>(random() % 256));
    EXPECT_EQ(utf8ToCp437Exact(cp437ToUtf8(text)), std::optional<std::string>(text)) << round;
  }
  EXPECT_EQ(cp437ToUtf8("caf\x82"), "caf\xc3\xa9");
}

TEST(Utf8Decoder, TakesCharactersAByteAtATime) {
  Utf8Decoder decoder;
  using Step = Utf8Decoder::Step;
  EXPECT_EQ(decoder.feed(0xE2).step, Step::Pending);
  EXPECT_TRUE(decoder.pending());
  EXPECT_EQ(decoder.feed(0x82).step, Step::Pending);
  // E2 82 AC carries the bits of 20ACh: 2 from the first byte, then 02h and 2Ch, six bits from
  // each byte that follows.
  Utf8Decoder::Result euro = decoder.feed(0xAC);
  EXPECT_EQ(euro.step, Step::Character);
  EXPECT_EQ(euro.character, U'\u20AC');
  EXPECT_FALSE(decoder.pending());
  EXPECT_EQ(decoder.feed(0xC3).step, Step::Pending);
  Utf8Decoder::Result broken = decoder.feed('x');
  EXPECT_EQ(broken.step, Step::Malformed);
  // The x ended the broken sequence without being used, so the caller has to feed it again, as the
  // next step does.
  EXPECT_TRUE(broken.feedAgain);
  EXPECT_EQ(decoder.feed('x').character, U'x');
}

}  // namespace
}  // namespace dupsnoop::platform
