#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dupsnoop::platform {

// The UTF-8 form of a code page 437 byte; control bytes (00h-1Fh, 7Fh) give their glyphs.
std::string_view cp437ToUtf8(std::uint8_t byte);

// Length of the valid multi-byte UTF-8 sequence that starts text, or 0 when there is none.
std::size_t utf8SequenceLength(std::string_view text);

// Length of the UTF-8 character that starts at text[at] when the whole run of bytes of 80h and
// more around it is valid UTF-8 (a name typed on the host), else 0. Runs that are not, such as
// the frame "═══╕" whose last two bytes alone would make a valid sequence, are code page 437.
std::size_t hostCharacterLength(std::string_view text, std::size_t at);

// A byte string shown as UTF-8: runs of valid multi-byte UTF-8 (hostCharacterLength) pass
// through, every other byte is taken as code page 437.
std::string displayText(std::string_view bytes);

}  // namespace dupsnoop::platform
