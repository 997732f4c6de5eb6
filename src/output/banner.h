#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace dupsnoop::output {

// The lengths of the nine notice texts; the frame's fixed spacing is made for them.
inline constexpr std::array<std::size_t, 9> noticeLengths{32, 21, 12, 15, 14, 14, 13, 19, 26};

// A notice text from its stored pair: the byte-wise exclusive-or of the two strings.
std::string noticeFromPair(std::string_view first, std::string_view second);

// Assembles the nine notice texts (notice 1, the title, is noticeTexts[0]) and builds the
// eleven framed banner lines of 80 characters each.
void buildBanner(std::array<std::string, 9>& noticeTexts, std::array<std::string, 11>& bannerLines);

}  // namespace dupsnoop::output
