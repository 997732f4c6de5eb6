#pragma once

#include <string>
#include <string_view>

namespace dupsnoop::platform {

// DOS names are compared without regard to case, and only the 26 ASCII letters have one:
// code page 437's other letters are left as they are, as DOS leaves them.
inline char upperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string upperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upperAscii(c);
  return result;
}

// Whether a and b are the same text up to the case of ASCII letters.
inline bool equalUpToAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upperAscii(a[i]) != upperAscii(b[i])) return false;
  return true;
}

}  // namespace dupsnoop::platform
