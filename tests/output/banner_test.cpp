/*
 * Checks the framed banner that buildBanner writes into two caller-owned arrays: nine notices and
 * the eleven 80-column rows that show them. Apart from the test of noticeFromPair, which works on
 * byte strings alone, the tests build a fresh Banner and look at it by 1-based row and column.
 * They cover the notice texts, the frame and divider characters, the place of the notices in the
 * rows, and a repeated build.
 */
#include "output/banner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace dupsnoop::output {
namespace {

struct Banner {
  std::array<std::string, 9> notices;
  std::array<std::string, 11> lines;
  Banner() { buildBanner(notices, lines); }

  // 1-based row and column, as the screen counts them.
  std::uint8_t at(int row, int column) const {
    // Frame characters lie above 127 and would be negative where char is signed; the cast lets
    // them compare equal to codes such as 213.
    return static_cast<std::uint8_t>(
        lines[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)]);
  }
  std::string cells(int row, int first, std::size_t count) const {
    return lines[static_cast<std::size_t>(row - 1)].substr(static_cast<std::size_t>(first - 1),
                                                           count);
  }
};

// Builds strings from byte values, zeros included; a plain literal would end at its first NUL when
// made into a std::string.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text.push_back(static_cast<char>(v));
  return text;
}

TEST(NoticeFromPair, IsTheByteWiseExclusiveOr) {
  // C1h^80h = 41h 'A', 80h^B0h = 30h '0' and FFh^DFh = 20h, a space.
  EXPECT_EQ(noticeFromPair(bytes({0xC1, 0x80, 0xFF}), bytes({0x80, 0xB0, 0xDF})), "A0 ");
  EXPECT_EQ(noticeFromPair(bytes({0x12, 0x34}), bytes({0x12, 0x34})), bytes({0, 0}));
  EXPECT_EQ(noticeFromPair("", ""), "");
}

TEST(BuildBanner, NoticesHaveTheirLengthsAndArePrintableText) {
  Banner banner;
  for (std::size_t i = 0; i < banner.notices.size(); ++i) {
    const std::string& text = banner.notices[i];
    EXPECT_EQ(text.size(), noticeLengths[i]) << "notice " << i + 1;
    // A byte of 80h or more fails whether char is signed (it is negative) or not (it is above
    // 7Eh).
    for (char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "notice " << i + 1 << ": " << text;
  }
  EXPECT_EQ(banner.notices[0], "DUPSNOOP - Duplicate File Finder");
}

TEST(BuildBanner, EveryLineIsEightyCharacters) {
  Banner banner;
  for (std::size_t r = 0; r < banner.lines.size(); ++r)
    EXPECT_EQ(banner.lines[r].size(), 80u) << "row " << r + 1;
}

TEST(BuildBanner, FrameRowsAndEdges) {
  Banner banner;
  struct Rule {
    int row;
    int left, fill, right;
  };
  // In code page 437 these are double horizontal rules with single vertical ends: top, a
  // full-width inner rule, and bottom.
  for (const Rule& r :
       std::vector<Rule>{{1, 213, 205, 184}, {9, 198, 205, 181}, {11, 212, 205, 190}}) {
    EXPECT_EQ(banner.at(r.row, 1), r.left) << "row " << r.row;
    EXPECT_EQ(banner.cells(r.row, 2, 78), std::string(78, static_cast<char>(r.fill)))
        << "row " << r.row;
    EXPECT_EQ(banner.at(r.row, 80), r.right) << "row " << r.row;
  }
  for (int row : {3, 7}) {
    EXPECT_EQ(banner.at(row, 1), 198);
    EXPECT_EQ(banner.at(row, 80), 181);
  }
  for (int row : {2, 4, 5, 6, 8, 10}) {
    EXPECT_EQ(banner.at(row, 1), 179) << "row " << row;
    EXPECT_EQ(banner.at(row, 80), 179) << "row " << row;
  }
}

TEST(BuildBanner, DividerInColumnFortyOneOfRowsThreeToSeven) {
  Banner banner;
  std::vector<int> column41;
  for (int row = 3; row <= 7; ++row) column41.push_back(banner.at(row, 41));
  // The divider hangs from a junction in row 3 (209) and ends on one in row 7 (207), with plain
  // verticals (179) between.
  EXPECT_EQ(column41, (std::vector<int>{209, 179, 179, 179, 207}));
  // The full-width rules have no junction there.
  for (int row : {1, 9, 11}) EXPECT_EQ(banner.at(row, 41), 205) << "row " << row;
}

TEST(BuildBanner, NoticesStandInTheirCells) {
  Banner banner;
  struct Place {
    int notice, row, column;
  };
  for (const Place& p : std::vector<Place>{{1, 2, 26},
                                           {2, 4, 11},
                                           {3, 4, 53},
                                           {4, 5, 11},
                                           {5, 5, 53},
                                           {6, 6, 11},
                                           {7, 6, 53},
                                           {8, 8, 31},
                                           {9, 10, 27}}) {
    const std::string& text = banner.notices[static_cast<std::size_t>(p.notice - 1)];
    EXPECT_EQ(banner.cells(p.row, p.column, text.size()), text) << "notice " << p.notice;
  }
  // Everything else between the edges of the text rows is blank, but for the divider.
  std::string row4 = banner.lines[3];
  // Offsets are 0-based: 1 to 9 are columns 2 to 10, just before notice 2 at column 11. Offset 40,
  // the divider, is left out.
  EXPECT_EQ(row4.substr(1, 9), std::string(9, ' '));
  EXPECT_EQ(row4.substr(31, 9), std::string(9, ' '));
  EXPECT_EQ(row4.substr(41, 11), std::string(11, ' '));
  EXPECT_EQ(row4.substr(64, 15), std::string(15, ' '));
}

TEST(BuildBanner, CentredRowHasTwentyFiveAndTwentySevenSpaces) {
  Banner banner;
  const std::string& row = banner.lines[9];
  EXPECT_EQ(row.substr(1, 25), std::string(25, ' '));
  // Equality also fixes notice 9 at 26 characters: 1 + 25 + 26 + 27 + 1 = 80 with both edges.
  EXPECT_EQ(row.substr(26, 26), banner.notices[8]);
  EXPECT_EQ(row.substr(52, 27), std::string(27, ' '));
}

TEST(BuildBanner, ASecondCallGivesTheSameBanner) {
  Banner first;
  std::array<std::string, 9> notices = first.notices;
  std::array<std::string, 11> lines = first.lines;
  // The arrays go in already filled, so a build that appended to old contents would fail here.
  buildBanner(notices, lines);
  EXPECT_EQ(notices, first.notices);
  EXPECT_EQ(lines, first.lines);
}

}  // namespace
}  // namespace dupsnoop::output
