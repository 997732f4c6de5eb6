#pragma once

#include <string>

#include "dosfs/file_list.h"
#include "dups/totals.h"
#include "platform/platform.h"

namespace dupsnoop::output {

struct ReportInput {
  const std::string& sourceDir;
  const std::string& targetDir;
  const dosfs::FileList& sourceList;
  const dosfs::FileList& targetList;
  const dups::Totals& totals;
  const std::string& title;       // notice 1
  const std::string& reportPath;  // not empty
};

// Writes the report file: a block per source entry, then per target entry, and the totals.
// It replaces a file of that name only once it is complete; a failure to create or write it
// ends the run through the fatal error path, leaving any earlier file untouched.
void writeReport(platform::Platform& platform, const ReportInput& input);

}  // namespace dupsnoop::output
