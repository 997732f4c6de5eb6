#pragma once

#include <array>
#include <string>

namespace dupsnoop::output {

// Assembles the nine notice texts (notice 1, the title, is noticeTexts[0]) and builds the
// eleven framed banner lines of 80 characters each.
void buildBanner(std::array<std::string, 9>& noticeTexts, std::array<std::string, 11>& bannerLines);

}  // namespace dupsnoop::output
