// Placeholder until the banner lands.
#include "output/banner.h"

namespace dupsnoop::output {

void buildBanner(std::array<std::string, 9>& noticeTexts, std::array<std::string, 11>& bannerLines) {
  noticeTexts.fill(std::string());
  bannerLines.fill(std::string(80, ' '));
}

}  // namespace dupsnoop::output
