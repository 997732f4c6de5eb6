#include "dups/sort_by_size.h"

#include <utility>

namespace dupsnoop::dups {

void sortBySize(dosfs::FileList& list) {
  const int n = list.count();
  for (int gap = n / 2; gap > 0; gap /= 2) {
    for (int i = 1; i <= n - gap; ++i) {
      // Only a strictly greater size moves an entry, so the exchanges below, and with them
      // the order among files of equal size, are always the same for the same list.
      for (int j = i; j > 0 && list.entry(j).size > list.entry(j + gap).size; j -= gap) {
        std::swap(list.entry(j), list.entry(j + gap));
      }
    }
  }
}

}  // namespace dupsnoop::dups
