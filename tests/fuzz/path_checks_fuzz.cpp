// isValidReportName against its rule written out another way, and what normalizeDir makes of
// any path.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosfs/path_checks.h"
#include "fuzz/fuzz_check.h"

namespace {

using dupsnoop::dosfs::isValidReportName;
using dupsnoop::dosfs::normalizeDir;
using dupsnoop::dosfs::validNameChars;

std::string upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

// A base of 1 to 8 characters, then at most one dot and an extension of up to 3.
bool reportNameRule(std::string_view name) {
  std::string upperName = upper(name);
  bool allValid = std::all_of(upperName.begin(), upperName.end(), [](char c) {
    return validNameChars.find(c) != std::string_view::npos;
  });
  if (!allValid) return false;
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return !name.empty() && name.size() <= 8;
  std::string_view base = name.substr(0, dot);
  std::string_view extension = name.substr(dot + 1);
  return !base.empty() && base.size() <= 8 && extension.find('.') == std::string_view::npos &&
         extension.size() <= 3;
}

void checkReportName(std::string_view name) {
  bool valid = isValidReportName(name);
  FUZZ_CHECK(valid == reportNameRule(name));
  FUZZ_CHECK(valid == isValidReportName(upper(name)));
}

void checkNormalizeDir(std::string_view given) {
  std::string dir(given);
  normalizeDir(dir);
  if (given.empty()) {
    FUZZ_CHECK(dir.empty());
    return;
  }
  // The path without its trailing backslashes, and one backslash.
  std::string_view kept = given.substr(0, given.find_last_not_of('\\') + 1);
  if (given.find_first_not_of('\\') == std::string_view::npos) kept = {};
  FUZZ_CHECK(dir == std::string(kept) + '\\');
  std::string again = dir;
  normalizeDir(again);
  FUZZ_CHECK(again == dir);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkReportName(text);
  checkNormalizeDir(text);
  return 0;
}
