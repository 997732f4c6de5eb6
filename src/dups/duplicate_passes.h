#pragma once

#include <string>

#include "dosfs/file_list.h"
#include "dups/compare_files.h"
#include "dups/totals.h"
#include "platform/platform.h"

namespace dupsnoop::dups {

// The two directories and their sorted lists, as the passes read them and mark them.
struct PassLists {
  const std::string& sourceDir;
  const std::string& targetDir;
  dosfs::FileList& sourceList;
  dosfs::FileList& targetList;
};

// Passes A (source against target) and B (within the target) when the two directory strings
// differ, then pass C (within the source): each duplicate is shown, totalled and marked in
// its entry's link. Returns with the text viewport at rows 15 to 22.
void runDuplicatePasses(platform::Platform& platform, Comparer& comparer, PassLists lists,
                        Totals& totals);

}  // namespace dupsnoop::dups
