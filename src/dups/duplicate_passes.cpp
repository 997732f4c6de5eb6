#include "dups/duplicate_passes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dups/compared_file.h"

namespace dupsnoop::dups {

namespace {

using dosfs::FileEntry;
using dosfs::FileList;

// A label and the text behind it, each printed as one item, and the line ended.
void printLabelled(platform::Screen& screen, std::string_view label, std::string_view text) {
  screen.printText(label);
  screen.printText(text);
  screen.endLine();
}

void showStatus(platform::Screen& screen, const std::string& dir) {
  screen.setViewport(12, 13);
  screen.clearViewport();
  printLabelled(screen, statusLabel, dir);
}

// The path of an entry: its directory and the whole 12-character name field.
std::string pathOf(const std::string& dir, const FileEntry& entry) {
  return dir + entry.nameField();
}

// Whether the list's sizes ascend, as the sort leaves them: then the candidates of an entry
// are one run of neighbouring entries.
bool ascending(const FileList& list) {
  for (int i = 2; i <= list.count(); ++i)
    if (list.entry(i - 1).size > list.entry(i).size) return false;
  return true;
}

// The first index from `from` up to `end` (exclusive) whose pair with an entry of content
// key `key` the keys do not settle, or `end`: a pair of two different non-zero keys is one
// that knownDifferent answers true without asking the comparer, so that skipping it here
// changes nothing. The keys are read as they are now; they change only inside the comparer.
// Where the keys from `at` up to `limit` (exclusive), taken eight at a time, come to a
// group of eight that holds 0 or `key`. Millions of pairs go by here: whole groups are
// compared at once, with the processor's wide compares where it has them.
using KeyLanes = std::uint64_t __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) std::size_t settledGroups(const std::uint64_t* k,
                                                                            std::size_t at,
                                                                            std::size_t limit,
                                                                            std::uint64_t key) {
  const KeyLanes zero = {0, 0, 0, 0};
  const KeyLanes wanted = {key, key, key, key};
  while (at + 8 <= limit) {
    KeyLanes low, high;
    std::memcpy(&low, k + at, sizeof low);
    std::memcpy(&high, k + at + 4, sizeof high);
    KeyLanes hit = (low == zero) | (low == wanted) | (high == zero) | (high == wanted);
    if ((hit[0] | hit[1] | hit[2] | hit[3]) != 0) break;
    at += 8;
  }
  return at;
}

int nextUnsettled(const std::vector<std::uint64_t>& keys, std::uint64_t key, int from, int end) {
  if (key == 0) return from;
  auto limit = std::min(static_cast<std::size_t>(end - 1), keys.size());
  const std::uint64_t* k = keys.data();
  std::size_t at = settledGroups(k, static_cast<std::size_t>(from - 1), limit, key);
  while (at < limit && k[at] != 0 && k[at] != key) ++at;
  return static_cast<int>(at) + 1;
}

std::uint64_t keyOf(const std::vector<std::uint64_t>& keys, int index) {
  auto at = static_cast<std::size_t>(index - 1);
  return at < keys.size() ? keys[at] : 0;
}

// Everything one pass needs.
struct Pass {
  platform::Screen& screen;
  Comparer& comparer;
  Totals& totals;

  bool identical(std::string& firstPath, std::string& secondPath) {
    CompareResult result = CompareResult::Different;
    comparer.compareFiles(firstPath, secondPath, result);
    return result == CompareResult::Identical;  // NoMemory counts as no duplicate
  }
};

// Each outer step writes its pairs from row 15 on, over what an earlier step left there,
// and ends with an empty line.
void beginOuterStep(platform::Screen& screen) { screen.setViewport(15, 22); }
void endOuterStep(platform::Screen& screen) { screen.endLine(); }

// Pass A: every source entry against every target entry.
void sourceAgainstTarget(Pass& pass, PassLists lists) {
  FileList& sources = lists.sourceList;
  FileList& targets = lists.targetList;
  const std::vector<std::uint64_t>& sourceKeys = pass.comparer.contentKeys(ListSide::Source);
  const std::vector<std::uint64_t>& targetKeys = pass.comparer.contentKeys(ListSide::Target);
  // With both lists in ascending order, the targets within the size window of a source form
  // a run [first, last] that only moves up as the sources grow.
  const bool windowed = ascending(sources) && ascending(targets);
  int first = 1;
  int last = 0;
  for (int i = 1; i <= sources.count(); ++i) {
    beginOuterStep(pass.screen);
    FileEntry& source = sources.entry(i);
    int begin = 1;
    int end = targets.count() + 1;
    if (windowed) {
      while (first <= targets.count() && targets.entry(first).size < source.size - sizeWindow)
        ++first;
      if (last < first - 1) last = first - 1;
      while (last < targets.count() && targets.entry(last + 1).size <= source.size + sizeWindow)
        ++last;
      begin = first;
      end = last + 1;
    }
    for (int j = begin; j < end; ++j) {
      j = nextUnsettled(targetKeys, keyOf(sourceKeys, i), j, end);
      if (j == end) break;
      FileEntry& target = targets.entry(j);
      // A target already marked is compared again: a later source entry that matches it is
      // a copy of the source entry the target was marked with.
      if (source.link != 0 || !isCandidate(source, target)) continue;
      if (pass.comparer.knownDifferent(ListSide::Source, i, ListSide::Target, j)) continue;
      std::string firstPath = pathOf(lists.sourceDir, source);
      std::string secondPath = pathOf(lists.targetDir, target);
      if (!pass.identical(firstPath, secondPath)) continue;
      recordDuplicate(pass.screen, pass.totals, target.size, firstPath, secondPath);
      if (target.link == 0) {
        target.link = static_cast<std::int16_t>(i);
      } else {
        source.link = target.link;
      }
    }
    endOuterStep(pass.screen);
  }
}

// Passes B and C: the entries of one list among themselves. An unmarked entry i meets every
// later unmarked entry j; a match marks j with mark(i). Pass C shows the later entry on the
// " FILE = " line.
void withinList(Pass& pass, const std::string& dir, FileList& list, ListSide side,
                bool negativeMarks, bool laterFileFirst) {
  const std::vector<std::uint64_t>& keys = pass.comparer.contentKeys(side);
  // In ascending order, the later entries within the size window of an entry are a run that
  // ends at `last`, which only moves up.
  const bool windowed = ascending(list);
  int last = 0;
  for (int i = 1; i <= list.count(); ++i) {
    beginOuterStep(pass.screen);
    const FileEntry& outer = list.entry(i);
    int end = list.count() + 1;
    if (windowed) {
      if (last < i) last = i;
      while (last < list.count() && list.entry(last + 1).size <= outer.size + sizeWindow) ++last;
      end = last + 1;
    }
    if (outer.link == 0) {
      for (int j = i + 1; j < end; ++j) {
        j = nextUnsettled(keys, keyOf(keys, i), j, end);
        if (j == end) break;
        FileEntry& inner = list.entry(j);
        if (inner.link != 0 || !isCandidate(outer, inner)) continue;
        if (pass.comparer.knownDifferent(side, i, side, j)) continue;
        std::string firstPath = pathOf(dir, outer);
        std::string secondPath = pathOf(dir, inner);
        if (!pass.identical(firstPath, secondPath)) continue;
        if (laterFileFirst) {
          recordDuplicate(pass.screen, pass.totals, inner.size, secondPath, firstPath);
        } else {
          recordDuplicate(pass.screen, pass.totals, inner.size, firstPath, secondPath);
        }
        inner.link = static_cast<std::int16_t>(negativeMarks ? -i : i);
      }
    }
    endOuterStep(pass.screen);
  }
}

// One directory under two spellings ("D\\" and ".\\D\\", or a link to the directory): the
// same names and sizes in the same order, each pair leading to one file. Passes A and B would
// then pair each file with the other's twin in both directions, and a report edited to delete
// every listed path would delete every copy. Different directories differ in their names, so
// no file is opened for them.
bool sameDirectoryListed(platform::Platform& platform, PassLists lists) {
  if (lists.sourceDir == lists.targetDir) return true;
  const FileList& sources = lists.sourceList;
  const FileList& targets = lists.targetList;
  if (sources.count() == 0 || sources.count() != targets.count()) return false;
  for (int i = 1; i <= sources.count(); ++i) {
    if (sources.entry(i).name != targets.entry(i).name) return false;
    if (sources.entry(i).size != targets.entry(i).size) return false;
  }
  for (int i = 1; i <= sources.count(); ++i) {
    if (!sameFile(platform, pathOf(lists.sourceDir, sources.entry(i)),
                  pathOf(lists.targetDir, targets.entry(i)))) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool isCandidate(const FileEntry& a, const FileEntry& b) {
  if (a.name[0] == '\0' || b.name[0] == '\0') return false;
  FileSize difference = a.size - b.size;
  return difference <= sizeWindow && difference >= -sizeWindow;
}

FileSize wastedSpace(FileSize size) { return ((size - 1) / clusterSize + 1) * clusterSize; }

void recordDuplicate(platform::Screen& screen, Totals& totals, FileSize size,
                     const std::string& filePath, const std::string& dupPath) {
  totals.duplicateBytes += size;
  totals.wastedBytes += wastedSpace(size);
  printLabelled(screen, fileLabel, filePath);
  printLabelled(screen, dupLabel, dupPath);
}

void runDuplicatePasses(platform::Platform& platform, Comparer& comparer, PassLists lists,
                        Totals& totals) {
  platform::Screen& screen = platform.screen;
  Pass pass{screen, comparer, totals};
  // The status is up while the comparer prepares, which can take a while for large files.
  showStatus(screen, lists.sourceDir);
  comparer.beginPasses(lists.sourceDir, lists.targetDir, lists.sourceList, lists.targetList);
  if (!sameDirectoryListed(platform, lists)) {
    sourceAgainstTarget(pass, lists);
    showStatus(screen, lists.targetDir);
    withinList(pass, lists.targetDir, lists.targetList, ListSide::Target, /*negativeMarks=*/true,
               /*laterFileFirst=*/false);
  }
  showStatus(screen, lists.sourceDir);
  withinList(pass, lists.sourceDir, lists.sourceList, ListSide::Source, /*negativeMarks=*/false,
             /*laterFileFirst=*/true);
  // The pair viewport is left set also when the source list has no entry to set it.
  if (lists.sourceList.count() == 0) screen.setViewport(15, 22);
}

}  // namespace dupsnoop::dups
