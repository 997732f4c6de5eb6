// Random runs, edits of their reports and changes of their files, chosen by the fuzzer's
// bytes, each applied: a file is deleted only when a delete line names it and a copy of it
// stays, and no other file changes (edited_report_property.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "apply/edited_report_property.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t at = 0;
  // Each choice takes the next byte (two for a choice of more than 256); none left: the first.
  auto pick = [&](unsigned bound) -> unsigned {
    if (bound <= 1 || at >= size) return 0;
    unsigned value = data[at++];
    if (bound > 256 && at < size) value = value << 8 | data[at++];
    return value % bound;
  };
  std::string broken = dupsnoop::testing::checkEditedReportApply(pick);
  if (!broken.empty()) std::fprintf(stderr, "%s\n", broken.c_str());
  FUZZ_CHECK(broken.empty());
  return 0;
}
