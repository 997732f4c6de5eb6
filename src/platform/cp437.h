#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dupsnoop::platform {

// The UTF-8 form of a code page 437 byte; control bytes (00h-1Fh, 7Fh) give their glyphs.
std::string_view cp437ToUtf8(std::uint8_t byte);

// Length of the valid multi-byte UTF-8 sequence that starts text, or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text);

// A byte string shown as UTF-8: valid multi-byte UTF-8 sequences pass through, every other
// byte is taken as code page 437.
std::string displayText(std::string_view bytes);

}  // namespace dupsnoop::platform
