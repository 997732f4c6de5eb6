#pragma once

#include "dosfs/file_list.h"

namespace dupsnoop::dups {

// Ascending size, in place, by a Shell sort with halving gaps and an exchanging inner loop.
// The exact exchanges fix the order among files of equal size.
void sortBySize(dosfs::FileList& list);

}  // namespace dupsnoop::dups
