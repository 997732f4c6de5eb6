#pragma once

#include <array>
#include <string>

#include "dosfs/file_list.h"
#include "dups/totals.h"
#include "platform/types.h"

namespace dupsnoop::run {

// All state of one run. The driver owns it and hands each part what that part needs.
struct RunState {
  // The run parameters: existing directories ending in one backslash, and the report path
  // as given (empty: no report).
  std::string sourceDir;
  std::string targetDir;
  std::string reportPath;

  dosfs::FileList sourceList;
  dosfs::FileList targetList;

  dups::Totals totals;

  // 1-based texts kept in 0-based arrays: noticeTexts[0] is notice 1, the title.
  std::array<std::string, 9> noticeTexts;
  std::array<std::string, 11> bannerLines;
};

}  // namespace dupsnoop::run
