// The DOS names of one directory's host names: each an 8.3 name in upper case, no two alike,
// a short name keeps its spelling, and the names do not depend on the directory's order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/ascii.h"
#include "platform/host/dos_names.h"

namespace {

using namespace dupsnoop::platform::host;

std::map<std::string, std::string> byHostName(const std::vector<std::string>& hostNames) {
  std::vector<std::string> dosNames = assignDosNames(hostNames);
  FUZZ_CHECK(dosNames.size() == hostNames.size());
  std::map<std::string, std::string> names;
  for (std::size_t i = 0; i < hostNames.size(); ++i) names[hostNames[i]] = dosNames[i];
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> hostNames =
      dupsnoop::fuzz::hostNames(std::string_view(reinterpret_cast<const char*>(data), size), 64);
  std::map<std::string, std::string> names = byHostName(hostNames);

  std::map<std::string, int> spellings;  // upper-cased host names, and how many have each
  for (const std::string& name : hostNames) ++spellings[dupsnoop::platform::upperAscii(name)];
  std::set<std::string> given;
  for (const auto& [host, dos] : names) {
    FUZZ_CHECK(isShortName(dos));
    FUZZ_CHECK(dos == dupsnoop::platform::upperAscii(dos));
    FUZZ_CHECK(given.insert(dos).second);
    FUZZ_CHECK(matchesPattern(dos, "*.*"));
    FUZZ_CHECK(matchesPattern(dos, dos));
    std::string upper = dupsnoop::platform::upperAscii(host);
    if (isShortName(upper) && spellings[upper] == 1) {
      FUZZ_CHECK(dos == upper);
    } else {
      // An alias, which no host name of the directory spells, in any case.
      FUZZ_CHECK(dos.find('~') != std::string::npos);
      FUZZ_CHECK(!spellings.contains(dos));
    }
  }

  std::vector<std::string> reordered(hostNames.rbegin(), hostNames.rend());
  if (reordered.size() > 2) std::rotate(reordered.begin(), reordered.begin() + 1, reordered.end());
  FUZZ_CHECK(byHostName(reordered) == names);
  return 0;
}
