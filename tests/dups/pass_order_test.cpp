// The passes step over the pairs that the comparer's nextCandidate passes over; the comparer
// must still be asked about exactly the pairs, in exactly the order, that every-entry-against-
// every-entry loops ask about when they skip the same pairs, and the marks must come out the
// same, also while what the comparer knows changes under the walk.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dosfs/file_list.h"
#include "dups/duplicate_passes.h"
#include "dups/sort_by_size.h"
#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"

namespace dupsnoop::dups {
namespace {

using dosfs::FileList;
using testing::FakeDos;
using testing::FakeMachine;
using testing::ScriptedInput;

const std::string sourceDir = "C:\\S\\";
const std::string targetDir = "C:\\T\\";

// Files by path: the contents they stand for (equal numbers: Identical), and which entry
// they are. Keys, once published, are the contents' number + 1, so that different keys
// never belong to Identical files; from time to time the comparer forgets them all or
// publishes some at random, as an engine does when its facts grow old.
struct World {
  std::map<std::string, int> contents;
  std::map<std::string, std::pair<ListSide, int>> entryOf;
};

class KeyedComparer : public Comparer {
 public:
  KeyedComparer(const World& world, unsigned seed, int sources, int targets)
      : world_(world), random_(seed) {
    sourceKeys_.assign(static_cast<std::size_t>(sources), 0);
    targetKeys_.assign(static_cast<std::size_t>(targets), 0);
  }
  std::vector<std::string> log;

  void compareFiles(std::string& path1, std::string& path2, CompareResult& result) override {
    std::string entry = "compare ";
    log.push_back(entry.append(path1).append("|").append(path2));
    int a = world_.contents.at(path1);
    int b = world_.contents.at(path2);
    result = a == b ? CompareResult::Identical : CompareResult::Different;
    publish(path1);
    publish(path2);
    stir();
  }
  int nextCandidate(ListSide outerSide, int outer, ListSide innerSide, int from, int end) override {
    while (from < end && settled(outerSide, outer, innerSide, from)) ++from;
    return from;
  }
  // Two different published keys: contents that differ.
  bool settled(ListSide side1, int index1, ListSide side2, int index2) {
    std::uint64_t key1 = keys(side1)[static_cast<std::size_t>(index1 - 1)];
    std::uint64_t key2 = keys(side2)[static_cast<std::size_t>(index2 - 1)];
    return key1 != 0 && key2 != 0 && key1 != key2;
  }

 private:
  void publish(const std::string& path) {
    auto [side, index] = world_.entryOf.at(path);
    keys(side)[static_cast<std::size_t>(index - 1)] =
        static_cast<std::uint64_t>(world_.contents.at(path)) + 1;
  }
  std::vector<std::uint64_t>& keys(ListSide side) {
    return side == ListSide::Source ? sourceKeys_ : targetKeys_;
  }
  void stir() {
    auto roll = random_() % 100;
    if (roll < 3) {
      std::fill(sourceKeys_.begin(), sourceKeys_.end(), 0);
      std::fill(targetKeys_.begin(), targetKeys_.end(), 0);
    } else if (roll < 20) {
      auto it = world_.entryOf.begin();
      std::advance(it, static_cast<long>(random_() % world_.entryOf.size()));
      publish(it->first);
    }
  }

  const World& world_;
  std::mt19937 random_;
  std::vector<std::uint64_t> sourceKeys_;
  std::vector<std::uint64_t> targetKeys_;
};

// Every pair, both loops in full, skipping the pairs the keys settle as they are at the pair.
void referencePasses(KeyedComparer& comparer, FileList& sources, FileList& targets) {
  auto path = [](const std::string& dir, const dosfs::FileEntry& e) { return dir + e.nameField(); };
  auto identical = [&](std::string first, std::string second) {
    CompareResult result = CompareResult::Different;
    comparer.compareFiles(first, second, result);
    return result == CompareResult::Identical;
  };
  for (int i = 1; i <= sources.count(); ++i) {
    auto& s = sources.entry(i);
    for (int j = 1; j <= targets.count(); ++j) {
      auto& t = targets.entry(j);
      if (s.link != 0 || !isCandidate(s, t)) continue;
      if (comparer.settled(ListSide::Source, i, ListSide::Target, j)) continue;
      if (!identical(path(sourceDir, s), path(targetDir, t))) continue;
      if (t.link == 0) {
        t.link = static_cast<std::int16_t>(i);
      } else {
        s.link = t.link;
      }
    }
  }
  auto within = [&](const std::string& dir, FileList& list, ListSide side, bool negative) {
    for (int i = 1; i <= list.count(); ++i) {
      const auto& outer = list.entry(i);
      if (outer.link != 0) continue;
      for (int j = i + 1; j <= list.count(); ++j) {
        auto& inner = list.entry(j);
        if (inner.link != 0 || !isCandidate(outer, inner)) continue;
        if (comparer.settled(side, i, side, j)) continue;
        if (!identical(path(dir, outer), path(dir, inner))) continue;
        inner.link = static_cast<std::int16_t>(negative ? -i : i);
      }
    }
  };
  within(targetDir, targets, ListSide::Target, true);
  within(sourceDir, sources, ListSide::Source, false);
}

struct Lists {
  FileList sources;
  FileList targets;
  World world;
};

// Sizes close together, so that windows overlap, and few different contents, so that there
// are copies; a few entries name no file, as a directory that shrank leaves none, though.
Lists makeLists(unsigned seed, int sources, int targets, bool sorted) {
  std::mt19937 random(seed);
  Lists lists;
  lists.sources = FileList(static_cast<std::int16_t>(sources));
  lists.targets = FileList(static_cast<std::int16_t>(targets));
  auto fill = [&](FileList& list, const std::string& dir, char letter) {
    for (int i = 1; i <= list.count(); ++i) {
      auto& e = list.entry(i);
      std::string name(1, letter);
      name.append(std::to_string(i)).append(".DAT");
      e.name.fill(' ');
      std::copy(name.begin(), name.end(), e.name.begin());
      e.size = static_cast<FileSize>(random() % 600);
      lists.world.contents[dir + e.nameField()] = static_cast<int>(random() % 6);
    }
    if (sorted) sortBySize(list);
    for (int i = 1; i <= list.count(); ++i)
      lists.world.entryOf[dir + list.entry(i).nameField()] = {
          dir == sourceDir ? ListSide::Source : ListSide::Target, i};
  };
  fill(lists.sources, sourceDir, 'S');
  fill(lists.targets, targetDir, 'T');
  return lists;
}

std::vector<int> links(const FileList& list) {
  std::vector<int> result;
  for (int i = 1; i <= list.count(); ++i) result.push_back(list.entry(i).link);
  return result;
}

TEST(PassOrder, TheComparerIsAskedAboutTheSamePairsInTheSameOrderAsByFullLoops) {
  struct Case {
    int sources, targets;
    bool sorted;
  };
  const std::vector<Case> cases = {{40, 40, true},  {70, 15, true}, {1, 60, true}, {60, 1, true},
                                   {35, 35, false}, {0, 20, true},  {20, 0, true}};
  for (const Case& c : cases) {
    for (unsigned seed = 1; seed <= 25; ++seed) {
      SCOPED_TRACE(::testing::Message()
                   << c.sources << "+" << c.targets << (c.sorted ? " sorted" : " unsorted")
                   << " seed " << seed);
      Lists expected = makeLists(seed, c.sources, c.targets, c.sorted);
      KeyedComparer reference(expected.world, seed, c.sources, c.targets);
      referencePasses(reference, expected.sources, expected.targets);

      Lists actual = makeLists(seed, c.sources, c.targets, c.sorted);
      KeyedComparer comparer(actual.world, seed, c.sources, c.targets);
      FakeDos dos;
      FakeMachine machine;
      ScriptedInput keyboard;
      platform::Screen screen;
      platform::Platform platform{screen, keyboard, dos, machine};
      Totals totals;
      runDuplicatePasses(platform, comparer, {sourceDir, targetDir, actual.sources, actual.targets},
                         totals);

      ASSERT_EQ(comparer.log, reference.log);
      EXPECT_EQ(links(actual.sources), links(expected.sources));
      EXPECT_EQ(links(actual.targets), links(expected.targets));
    }
  }
}

}  // namespace
}  // namespace dupsnoop::dups
