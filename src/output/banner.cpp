#include "output/banner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace dupsnoop::output {
namespace {

// The notice texts are kept as pairs of byte strings of equal length whose exclusive-or is
// the text, so the texts do not stand in the program file as they are shown. The pairs are
// made by notice_pairs.py beside this file; `notice_pairs.py --show` prints the texts.
struct NoticePair {
  std::string_view first;
  std::string_view second;
};

constexpr std::array<NoticePair, 9> noticePairs{
    // notice 1, 32 characters
    NoticePair{"\xD1\xB4\xE1\xAF\xAB\x8E\xAF\xFF\xCC\x85\xEA\xC8\xB2\xDC\x85\xA1"
               "\xBA\xCB\xB2\xF7\xC8\xAF\xC0\xD6\xD2\xC4\xB8\xD5\xBE\x83\xC1\x9C",
               "\x95\xE1\xB1\xFC\xE5\xC1\xE0\xAF\xEC\xA8\xCA\x8C\xC7\xAC\xE9\xC8"
               "\xD9\xAA\xC6\x92\xE8\xE9\xA9\xBA\xB7\xE4\xFE\xBC\xD0\xE7\xA4\xEE"},
    // notice 2, 21 characters
    NoticePair{"\x82\x9D\xE9\x81\x84\x95\x9E\xA2\x8B\xB2\xDA\x8F\x86\xB6\xCE\xB8"
               "\x89\xCB\xC6\xED\xCB",
               "\xC4\xF4\x87\xE5\xF7\xB5\xF7\xC6\xEE\xDC\xAE\xE6\xE5\xD7\xA2\x98"
               "\xEF\xA2\xAA\x88\xB8"},
    // notice 3, 12 characters
    NoticePair{"\xE3\xA4\xA5\xCA\xC4\x93\xFA\xC4\x9E\xA0\xD7\xD0",
               "\xB5\xC1\xD7\xB9\xAD\xFC\x94\xE4\xAF\x8E\xE7\xE0"},
    // notice 4, 15 characters
    NoticePair{"\xFF\xFB\xBA\xC2\xD7\x85\xF2\xB8\x93\xF8\xA8\x89\xCC\xD9\xC9",
               "\xAC\x93\xD5\xB5\xA4\xA5\x97\xD9\xF0\x90\x88\xF9\xAD\xB0\xBB"},
    // notice 5, 14 characters
    NoticePair{"\xF5\xFA\x8D\xA7\xD8\xC2\x8A\xF2\xD2\xC5\xC3\xE8\xD1\xCF",
               "\xB3\x88\xE8\xC2\xAF\xA3\xF8\x97\xFE\xE5\xF1\xD8\xE3\xF9"},
    // notice 6, 14 characters
    NoticePair{"\xB0\x98\xE8\xF9\xD6\xDB\xDF\xAB\xBC\x9E\x9C\xBE\xFF\x85",
               "\xE3\xED\x85\x8A\xF6\xAF\xB7\xCE\x9C\xE9\xFD\xCD\x8B\xE0"},
    // notice 7, 13 characters
    NoticePair{"\xCF\xDF\xCF\x92\x95\xF8\x86\xB6\xE6\x96\xAA\xC5\xDF",
               "\x89\xAD\xAA\xF7\xB5\x8C\xE9\x96\x95\xFE\xCB\xB7\xBA"},
    // notice 8, 19 characters
    NoticePair{"\xD0\xCC\xCC\x85\x9D\x87\xAF\x82\x9A\x8B\xBD\x96\xE8\xA7\xF7\x8F"
               "\xF3\x9E\xDD",
               "\x93\xA4\xA9\xE6\xF6\xA7\xCD\xE7\xFC\xE4\xCF\xF3\xC8\xC3\x92\xE3"
               "\x96\xEA\xB8"},
    // notice 9, 26 characters
    NoticePair{"\xBD\xE2\xBB\x8C\xC5\xCD\xBD\x94\xA2\xF2\xBD\x99\x8B\xDE\xCF\xFF"
               "\x89\x8A\xE0\x94\xD1\xC9\xF0\xDF\xA1\xE8",
               "\xF8\x86\xD2\xF8\xE5\xB9\xD5\xF1\x82\x80\xD8\xE9\xE4\xAC\xBB\xD3"
               "\xA9\xFE\x88\xF1\xBF\xE9\x82\xAA\xCF\xC6"},
};

constexpr bool pairsFitTheFrame() {
  for (std::size_t i = 0; i < noticePairs.size(); ++i) {
    if (noticePairs[i].first.size() != noticeLengths[i]) return false;
    if (noticePairs[i].second.size() != noticeLengths[i]) return false;
  }
  return true;
}
static_assert(pairsFitTheFrame(), "every stored pair must have its notice's length");

// Code page 437 frame characters.
constexpr char topLeft = static_cast<char>(213);
constexpr char topRight = static_cast<char>(184);
constexpr char bottomLeft = static_cast<char>(212);
constexpr char bottomRight = static_cast<char>(190);
constexpr char horizontal = static_cast<char>(205);
constexpr char vertical = static_cast<char>(179);
constexpr char ruleLeft = static_cast<char>(198);
constexpr char ruleRight = static_cast<char>(181);
constexpr char dividerTop = static_cast<char>(209);
constexpr char dividerBottom = static_cast<char>(207);

std::string spaces(std::size_t count) { return std::string(count, ' '); }
std::string rule(std::size_t count) { return std::string(count, horizontal); }

// A full-width rule: left end, 78 horizontals, right end.
std::string ruleLine(char left, char right) { return left + rule(78) + right; }

// An inner rule with the divider junction in column 41.
std::string dividedRule(char junction) {
  return ruleLeft + rule(39) + junction + rule(38) + ruleRight;
}

// A row between the two edges: lead spaces, the text, trail spaces.
std::string framedRow(std::size_t lead, const std::string& text, std::size_t trail) {
  return vertical + spaces(lead) + text + spaces(trail) + vertical;
}

// A row of rows 4 to 6: a left cell from column 2 to 40 and a right one from 42 to 79.
std::string twoCellRow(const std::string& left, std::size_t leftTrail, const std::string& right,
                       std::size_t rightTrail) {
  return vertical + spaces(9) + left + spaces(leftTrail) + vertical + spaces(11) + right +
         spaces(rightTrail) + vertical;
}

// Row 10: the text from column (80 - length) div 2 on, within the 80 columns, then the edges.
std::string centredRow(const std::string& text) {
  constexpr std::size_t width = 80;
  std::string row(width, ' ');
  std::size_t start = (width - std::min(text.size(), width)) / 2;  // 1-based column start
  if (start == 0) start = 1;
  for (std::size_t k = 0; k < text.size() && start - 1 + k < width; ++k)
    row[start - 1 + k] = text[k];
  row.front() = vertical;
  row.back() = vertical;
  return row;
}

}  // namespace

std::string noticeFromPair(std::string_view first, std::string_view second) {
  std::string text;
  text.reserve(first.size());
  for (std::size_t j = 0; j < first.size() && j < second.size(); ++j) {
    auto a = static_cast<std::uint8_t>(first[j]);
    auto b = static_cast<std::uint8_t>(second[j]);
    text.push_back(static_cast<char>(a ^ b));
  }
  return text;
}

void buildBanner(std::array<std::string, 9>& noticeTexts,
                 std::array<std::string, 11>& bannerLines) {
  for (std::size_t i = 0; i < noticePairs.size(); ++i)
    noticeTexts[i] = noticeFromPair(noticePairs[i].first, noticePairs[i].second);
  const auto& n = noticeTexts;
  bannerLines = {
      ruleLine(topLeft, topRight),       framedRow(24, n[0], 22),
      dividedRule(dividerTop),           twoCellRow(n[1], 9, n[2], 15),
      twoCellRow(n[3], 15, n[4], 13),    twoCellRow(n[5], 16, n[6], 14),
      dividedRule(dividerBottom),        framedRow(29, n[7], 30),
      ruleLine(ruleLeft, ruleRight),     centredRow(n[8]),
      ruleLine(bottomLeft, bottomRight),
  };
}

}  // namespace dupsnoop::output
