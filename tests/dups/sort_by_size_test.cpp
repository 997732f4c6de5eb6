/*
 * Builds short lists of lettered entries, sorts them by size and reads the letters back as a
 * string, so that a whole ordering is compared at once. Each entry also carries its starting
 * position in link, which shows whether name, size and link moved together. The tests pin the
 * exact order of equal sizes, ascending order on a longer list, and the empty list.
 */
#include "dups/sort_by_size.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dupsnoop::dups {
namespace {

using Named = std::vector<std::pair<char, FileSize>>;

// Letters must run A, B, C in list order, since order() derives the expected link from the letter:
// 'C' must carry 3. List entries count from 1, the vector from 0.
dosfs::FileList listOf(const Named& entries) {
  dosfs::FileList list(static_cast<std::int16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    dosfs::FileEntry& entry = list.entry(static_cast<int>(i) + 1);
    entry.name.fill(' ');
    entry.name[0] = entries[i].first;
    entry.size = entries[i].second;
    entry.link = static_cast<std::int16_t>(i + 1);  // travels with its entry
  }
  return list;
}

std::string order(const dosfs::FileList& list) {
  std::string letters;
  for (int i = 1; i <= list.count(); ++i) {
    letters += list.entry(i).name[0];
    EXPECT_EQ(list.entry(i).link, list.entry(i).name[0] - 'A' + 1) << "entry moved in parts";
  }
  return letters;
}

TEST(SortBySize, ExchangeSequenceFixesTheOrderOfEqualSizes) {
  struct Case {
    Named entries;  // in list order; letters A, B, ... in that order
    const char* sorted;
  };
  // A stable sort would fail here: sizes 3, 2, 2, 1 must give DCBA, not DBCA, while in EBCDA the
  // three equal entries keep their order.
  const std::vector<Case> cases = {
      {{{'A', 7}}, "A"},
      {{{'A', 2}, {'B', 1}}, "BA"},
      {{{'A', 3}, {'B', 3}}, "AB"},
      {{{'A', 5}, {'B', 5}, {'C', 1}}, "CAB"},
      {{{'A', 3}, {'B', 2}, {'C', 2}, {'D', 1}}, "DCBA"},  // W A B Z ends Z B A W
      {{{'A', 4}, {'B', 2}, {'C', 2}, {'D', 2}, {'E', 1}}, "EBCDA"},
      {{{'A', 1}, {'B', 2}, {'C', 2}, {'D', 9}}, "ABCD"},
      // Sizes beyond 32 bits order as sizes, not by their low bits.
      {{{'A', (FileSize{1} << 32) + 10}, {'B', 10}, {'C', 0}}, "CBA"},
  };
  for (const Case& c : cases) {
    dosfs::FileList list = listOf(c.entries);
    sortBySize(list);
    EXPECT_EQ(order(list), c.sorted);
  }
}

TEST(SortBySize, LongListEndsAscending) {
  Named entries;
  // The remainders step by 2 modulo 13, so each size from 0 to 12 occurs twice, and neighbours may
  // be equal below.
  for (int i = 0; i < 26; ++i) entries.emplace_back(static_cast<char>('A' + i), (i * 7919) % 13);
  dosfs::FileList list = listOf(entries);
  sortBySize(list);
  for (int i = 2; i <= list.count(); ++i) EXPECT_LE(list.entry(i - 1).size, list.entry(i).size);
}

TEST(SortBySize, EmptyListStaysEmpty) {
  dosfs::FileList list;
  sortBySize(list);
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace dupsnoop::dups
