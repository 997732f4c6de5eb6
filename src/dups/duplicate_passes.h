#pragma once

#include <string>
#include <string_view>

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

// Two entries are a candidate pair when their sizes differ by at most this many bytes.
inline constexpr FileSize sizeWindow = 128;
// Each duplicate wastes its size rounded up to whole clusters of this many bytes.
inline constexpr FileSize clusterSize = 2048;

inline constexpr std::string_view statusLabel = " ... Snooping in ";
inline constexpr std::string_view fileLabel = " FILE = ";
inline constexpr std::string_view dupLabel = " DUP  = ";

// Sizes within sizeWindow of each other; an entry that names no file is no candidate.
bool isCandidate(const dosfs::FileEntry& a, const dosfs::FileEntry& b);

// The space a duplicate of size bytes wastes: whole clusters, and one cluster for 0 bytes.
FileSize wastedSpace(FileSize size);

// Adds one duplicate of size bytes to the totals and prints its " FILE = " and " DUP  = "
// lines at the cursor.
void recordDuplicate(platform::Screen& screen, Totals& totals, FileSize size,
                     const std::string& filePath, const std::string& dupPath);

// Passes A (source against target) and B (within the target) when the two directories
// differ, then pass C (within the source): each duplicate is shown, totalled and marked in
// its entry's link. One directory under two spellings counts as the same directory, as equal
// strings do: only pass C runs. Returns with the text viewport at rows 15 to 22.
void runDuplicatePasses(platform::Platform& platform, Comparer& comparer, PassLists lists,
                        Totals& totals);

}  // namespace dupsnoop::dups
