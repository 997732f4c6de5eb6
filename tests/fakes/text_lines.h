#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dupsnoop::testing {

// The lines of text, each without its line end; nothing after a final line end.
inline std::vector<std::string> splitLines(std::string_view text, std::string_view lineEnd) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(lineEnd, start);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end + lineEnd.size();
  }
  return lines;
}

// The CR LF lines of a report file.
inline std::vector<std::string> splitCrlf(std::string_view text) {
  return splitLines(text, "\r\n");
}

}  // namespace dupsnoop::testing
