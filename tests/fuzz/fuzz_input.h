#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace dupsnoop::fuzz {

// The lines of a fuzz input, split at "\n" (a last line without one counts too).
inline std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    result.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return result;
}

// The names of one host directory in the lines: each line that a host file could be named
// (1 to 255 bytes, no "/" or NUL, not "." or ".."), each name once, at most `most` of them.
inline std::vector<std::string> hostNames(std::string_view text, std::size_t most) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (std::string& line : lines(text)) {
    if (names.size() == most) break;
    bool possible = !line.empty() && line.size() <= 255 && line != "." && line != ".." &&
                    line.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
    if (possible && seen.insert(line).second) names.push_back(std::move(line));
  }
  return names;
}

}  // namespace dupsnoop::fuzz
