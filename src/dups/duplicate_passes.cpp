#include "dups/duplicate_passes.h"

#include <algorithm>
#include <cstdint>
#include <optional>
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

// Pass A: every source entry against every target entry. The comparer passes over the pairs
// it already knows to be different.
void sourceAgainstTarget(Pass& pass, PassLists lists) {
  FileList& sources = lists.sourceList;
  FileList& targets = lists.targetList;
  const int end = targets.count() + 1;
  for (int i = 1; i <= sources.count(); ++i) {
    beginOuterStep(pass.screen);
    FileEntry& source = sources.entry(i);
    auto next = [&](int from) {
      return pass.comparer.nextCandidate(ListSide::Source, i, ListSide::Target, from, end);
    };
    // Once the source entry is marked (a copy of an earlier one), no later target is its
    // pair: the walk ends there.
    for (int j = next(1); j < end && source.link == 0; j = next(j + 1)) {
      FileEntry& target = targets.entry(j);
      // A target already marked is compared again: a later source entry that matches it is
      // a copy of the source entry the target was marked with.
      if (!isCandidate(source, target)) continue;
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
  const int end = list.count() + 1;
  for (int i = 1; i <= list.count(); ++i) {
    beginOuterStep(pass.screen);
    const FileEntry& outer = list.entry(i);
    auto next = [&](int from) { return pass.comparer.nextCandidate(side, i, side, from, end); };
    if (outer.link == 0) {
      for (int j = next(i + 1); j < end; j = next(j + 1)) {
        FileEntry& inner = list.entry(j);
        if (inner.link != 0 || !isCandidate(outer, inner)) continue;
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
// no file is looked up for them; when the services tell that both paths name one directory,
// neither is any file (a directory of thousands of files is given twice in two calls).
bool sameDirectoryListed(platform::Platform& platform, PassLists lists) {
  if (lists.sourceDir == lists.targetDir) return true;
  const FileList& sources = lists.sourceList;
  const FileList& targets = lists.targetList;
  if (sources.count() == 0 || sources.count() != targets.count()) return false;
  for (int i = 1; i <= sources.count(); ++i) {
    if (sources.entry(i).name != targets.entry(i).name) return false;
    if (sources.entry(i).size != targets.entry(i).size) return false;
  }
  if (std::optional<FileIdentity> source = platform.dos.directoryIdentity(lists.sourceDir)) {
    if (source == platform.dos.directoryIdentity(lists.targetDir)) return true;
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
  showStatus(screen, lists.sourceDir);
  const bool acrossLists = !sameDirectoryListed(platform, lists);
  comparer.beginPasses(lists.sourceDir, lists.targetDir, lists.sourceList, lists.targetList,
                       acrossLists);
  if (acrossLists) {
    comparer.beginPass('A');
    sourceAgainstTarget(pass, lists);
    showStatus(screen, lists.targetDir);
    comparer.beginPass('B');
    withinList(pass, lists.targetDir, lists.targetList, ListSide::Target, /*negativeMarks=*/true,
               /*laterFileFirst=*/false);
  }
  showStatus(screen, lists.sourceDir);
  comparer.beginPass('C');
  withinList(pass, lists.sourceDir, lists.sourceList, ListSide::Source, /*negativeMarks=*/false,
             /*laterFileFirst=*/true);
  comparer.endPasses();
  // The pair viewport is left set also when the source list has no entry to set it.
  if (lists.sourceList.count() == 0) screen.setViewport(15, 22);
}

}  // namespace dupsnoop::dups
