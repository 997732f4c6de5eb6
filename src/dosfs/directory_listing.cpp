// Placeholder until the directory listing lands.
#include "dosfs/directory_listing.h"

namespace dupsnoop::dosfs {

bool DirectorySearch::findEntry(std::string_view, std::string&, FileSize&) { return false; }
int DirectorySearch::countEntries(std::string_view) { return 0; }
void DirectorySearch::fillFileList(FileList&, std::string_view) {}
void allocateFileList(platform::Platform&, FileList& list, int count, std::string_view) {
  list = FileList(static_cast<std::int16_t>(count));
}

}  // namespace dupsnoop::dosfs
