// Placeholder until the sort lands.
#include "dups/sort_by_size.h"

namespace dupsnoop::dups {

void sortBySize(dosfs::FileList&) {}

}  // namespace dupsnoop::dups
