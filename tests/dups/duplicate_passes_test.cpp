/*
 * Runs the duplicate passes over fake directories and checks the pairs compared, the links left in
 * the lists, the lines printed and the totals. Pass A compares source with target entries, pass B
 * works within the target and pass C within the source; when both paths lead to one directory or
 * to the same files, only pass C runs. A link is the 1-based index of the entry a file copies, 0
 * for none, negated when pass B set it. Results accumulate in the fixture, so a test runs it once.
 */
#include "dups/duplicate_passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dosfs/directory_listing.h"
#include "dups/sort_by_size.h"
#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"
#include "platform/transcript.h"

namespace dupsnoop::dups {
namespace {

using testing::FakeDos;
using testing::FakeMachine;
using testing::ScriptedInput;

const std::string sourceDir = "C:\\S\\";
const std::string targetDir = "C:\\T\\";

// The plain comparison, noting each pair it is handed as "first|second" (names only).
class RecordingComparer : public Comparer {
 public:
  explicit RecordingComparer(platform::Platform& platform) : plain_(platform) {}
  std::vector<std::string> pairs;

  // The pair is noted before the comparison, so it counts even when the comparison cannot be made
  // for lack of storage.
  void compareFiles(std::string& path1, std::string& path2, CompareResult& result) override {
    pairs.push_back(nameOf(path1) + "|" + nameOf(path2));
    plain_.compareFiles(path1, path2, result);
  }
  static std::string nameOf(const std::string& path) {
    std::string name = path.substr(path.find_last_of('\\') + 1);
    return name.erase(name.find_last_not_of(' ') + 1);
  }

 private:
  PlainComparer plain_;
};

// Members are initialized in the order they are declared, so the fakes must come before the
// platform built on them, the platform before the comparer, and lines before the transcript whose
// callback appends to it.
struct Passes {
  FakeDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  platform::Platform platform{screen, keyboard, dos, machine};
  std::vector<std::string> lines;  // the transcript of what the passes printed
  platform::Transcript transcript{
      [this](std::string_view line) { lines.emplace_back(line.substr(0, line.size() - 1)); }};
  RecordingComparer comparer{platform};
  dosfs::FileList sourceList;
  dosfs::FileList targetList;
  Totals totals;

  Passes() {
    dos.addDir(sourceDir);
    dos.addDir(targetDir);
  }

  // The count comes first because the list is allocated from it, and the sort last because it
  // orders the filled entries. Sorting gives the shorter file the lower index, on which the
  // expected links depend.
  void list(const std::string& dir, dosfs::FileList& into) {
    dosfs::DirectorySearch search(dos);
    std::string pattern = dir + "*.*";
    dosfs::allocateFileList(platform, into, search.countEntries(pattern), dir);
    search.fillFileList(into, pattern);
    sortBySize(into);
  }
  // Lists both directories and runs the passes as the driver does after its listing.
  void run(const std::string& source = sourceDir, const std::string& target = targetDir) {
    list(source, sourceList);
    list(target, targetList);
    screen.setViewport(12, 25);
    screen.clearViewport();
    // Attached only after the screen is cleared, so that lines holds just what the passes print.
    screen.setObserver(&transcript);
    runDuplicatePasses(platform, comparer, {source, target, sourceList, targetList}, totals);
    transcript.finish();
    screen.setObserver(nullptr);
  }
  // The pair lines printed, in order.
  std::vector<std::string> pairLines() const {
    std::vector<std::string> result;
    for (const auto& line : lines)
      if (line.starts_with(fileLabel) || line.starts_with(dupLabel)) result.push_back(line);
    return result;
  }
  // Entries count from 1, so the first element belongs to entry 1: {0, 1, 1} says that entries 2
  // and 3 are copies of entry 1.
  std::vector<int> links(const dosfs::FileList& list) const {
    std::vector<int> result;
    for (int i = 1; i <= list.count(); ++i) result.push_back(list.entry(i).link);
    return result;
  }
  std::vector<std::string> names(const dosfs::FileList& list) const {
    std::vector<std::string> result;
    for (int i = 1; i <= list.count(); ++i) {
      std::string name = list.entry(i).nameField();
      result.push_back(name.erase(name.find_last_not_of(' ') + 1));
    }
    return result;
  }
};

// The name may have at most 12 characters: with a longer one the unsigned 12 - size() would wrap
// to a huge count.
std::string fileLine(const std::string& dir, const std::string& name) {
  return std::string(fileLabel) + dir + name + std::string(12 - name.size(), ' ');
}
std::string dupLine(const std::string& dir, const std::string& name) {
  return std::string(dupLabel) + dir + name + std::string(12 - name.size(), ' ');
}
std::string trimmed(std::string line) { return line.erase(line.find_last_not_of(' ') + 1); }
using Lines = std::vector<std::string>;

// Pass A compares nothing, as 200 - 4 is more than 128. Pass C finds Q and R through P and then
// skips both as marked, so Q is not compared with R. Two copies of 4 bytes give 8 duplicate bytes
// and two clusters of 2048.
TEST(DuplicatePasses, ThreeIdenticalSourceFilesAreCopiesOfTheFirst) {
  Passes t;
  t.dos.addFile("C:\\S\\P", "same");
  t.dos.addFile("C:\\S\\Q", "same");
  t.dos.addFile("C:\\S\\R", "same");
  t.dos.addFile("C:\\T\\OTHER", std::string(200, 's'));  // too long to be a candidate
  t.run();
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{0}));
  EXPECT_EQ(t.comparer.pairs, (std::vector<std::string>{"P|Q", "P|R"}));
  EXPECT_EQ(t.pairLines(), Lines({fileLine(sourceDir, "Q"), dupLine(sourceDir, "P"),
                                  fileLine(sourceDir, "R"), dupLine(sourceDir, "P")}));
  EXPECT_EQ(t.totals.duplicateBytes, 8);
  EXPECT_EQ(t.totals.wastedBytes, 4096);
  // The pairs stand on rows 15 to 18; the entries passed over after them print nothing.
  EXPECT_EQ(t.screen.row(15), fileLine(sourceDir, "Q") + std::string(80 - 25, ' '));
  EXPECT_EQ(t.screen.rowText(16), trimmed(dupLine(sourceDir, "P")));
  EXPECT_EQ(t.screen.rowText(17), trimmed(fileLine(sourceDir, "R")));
  EXPECT_EQ(t.screen.rowText(18), trimmed(dupLine(sourceDir, "P")));
  EXPECT_EQ(t.screen.rowText(19), "");
}

// P|T marks T with 1, the index of P. Q then meets the marked T and takes over its link, so Q
// points at P without the two being compared, and pass C has no unmarked pair left.
TEST(DuplicatePasses, TwoSourcesAndOneTargetMarkTheSecondSourceThroughTheTarget) {
  Passes t;
  t.dos.addFile("C:\\S\\P", "same");
  t.dos.addFile("C:\\S\\Q", "same");
  t.dos.addFile("C:\\T\\T", "same");
  t.run();
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{1}));
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.comparer.pairs, (std::vector<std::string>{"P|T", "Q|T"}));  // pass C: nothing
  EXPECT_EQ(t.pairLines(), Lines({fileLine(sourceDir, "P"), dupLine(targetDir, "T"),
                                  fileLine(sourceDir, "Q"), dupLine(targetDir, "T")}));
  EXPECT_EQ(t.totals.duplicateBytes, 8);
  EXPECT_EQ(t.totals.wastedBytes, 4096);
}

// The minus sign tells a link within the target list from a link to a source entry. For equal
// sizes pass B puts the earlier file on the FILE line, whereas pass C puts the later one there.
TEST(DuplicatePasses, TwoTargetsAreMarkedWithTheNegatedEarlierIndex) {
  Passes t;
  t.dos.addFile("C:\\S\\ONLY", "unique");
  t.dos.addFile("C:\\T\\X", "twin");
  t.dos.addFile("C:\\T\\Y", "twin");
  t.run();
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{0, -1}));
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0}));
  EXPECT_EQ(t.pairLines(), Lines({fileLine(targetDir, "X"), dupLine(targetDir, "Y")}));
  EXPECT_EQ(t.totals.duplicateBytes, 4);
}

TEST(DuplicatePasses, EntriesMarkedInPassATakePartInNoLaterPass) {
  Passes t;
  t.dos.addFile("C:\\S\\P", "same");
  t.dos.addFile("C:\\S\\Q", "same");
  t.dos.addFile("C:\\T\\X", "same");
  t.dos.addFile("C:\\T\\Y", "same");
  t.run();
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{1, 1}));
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 1}));
  // Q meets X, already marked, and is marked through it; the rest of its loop compares nothing.
  EXPECT_EQ(t.comparer.pairs, (std::vector<std::string>{"P|X", "P|Y", "Q|X"}));
  EXPECT_EQ(t.totals.duplicateBytes, 12);
}

// With 127 extra NUL bytes the files count as duplicates and the longer size, 130, is added. With
// 128 the pair is still compared but found different, and with 129 it is not compared at all.
TEST(DuplicatePasses, SizesUpTo128ApartAreCandidates) {
  struct Case {
    std::size_t extra;
    bool compared;
  };
  for (const Case& c :
       std::vector<Case>{{0, true}, {127, true}, {128, true}, {129, false}, {100000, false}}) {
    Passes t;
    t.dos.addFile("C:\\S\\SHORT", "abc");
    t.dos.addFile("C:\\S\\LONG", "abc" + std::string(c.extra, '\0'));
    t.run(sourceDir, sourceDir);
    EXPECT_EQ(t.comparer.pairs.size(), c.compared ? 1u : 0u) << c.extra;
    EXPECT_EQ(t.totals.duplicateBytes, c.extra < 128 ? FileSize(3 + c.extra) : 0) << c.extra;
  }
}

// Only the listed size of BIG is huge. Cut to 32 bits it would be 10 and make BIG a candidate for
// both small files, so sizes must be compared in full width.
TEST(DuplicatePasses, FileOfFourGibibytesAndTenBytesIsNoCandidateForOneOfTen) {
  Passes t;
  t.dos.addFile("C:\\S\\SMALL", "0123456789");
  t.dos.addFile("C:\\S\\BIG", "0123456789").reportedSize = (FileSize{1} << 32) + 10;
  t.dos.addFile("C:\\T\\SMALL2", "0123456789");
  t.run();
  EXPECT_EQ(t.names(t.sourceList), (std::vector<std::string>{"SMALL", "BIG"}));
  EXPECT_EQ(t.comparer.pairs, (std::vector<std::string>{"SMALL|SMALL2"}));
}

// Both lists are filled from the one directory, but passes A and B do not run, so the links of the
// target list stay 0.
TEST(DuplicatePasses, SameDirectoryStringRunsOnlyPassC) {
  Passes t;
  t.dos.addFile("C:\\S\\A", "same");
  t.dos.addFile("C:\\S\\B", "same");
  t.run(sourceDir, sourceDir);
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{0, 0}));
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.comparer.pairs, (std::vector<std::string>{"A|B"}));
  EXPECT_EQ(t.screen.rowText(12), " ... Snooping in C:\\S\\");
  EXPECT_EQ(t.screen.rowText(13), "");
  EXPECT_EQ(t.screen.rowText(14), "");
  EXPECT_EQ(t.pairLines(), Lines({fileLine(sourceDir, "B"), dupLine(sourceDir, "A")}));
}

// The status lines are taken from the transcript because at the end the screen shows only the last
// one, on row 12. Their order is that of passes A, B and C.
TEST(DuplicatePasses, StatusLinesNameEachPassDirectory) {
  Passes t;
  t.dos.addFile("C:\\S\\A", "a");
  t.dos.addFile("C:\\T\\B", "b");
  t.run();
  std::vector<std::string> status;
  for (const auto& line : t.lines)
    if (line.starts_with(statusLabel)) status.push_back(line);
  EXPECT_EQ(status,
            (std::vector<std::string>{" ... Snooping in C:\\S\\", " ... Snooping in C:\\T\\",
                                      " ... Snooping in C:\\S\\"}));
  EXPECT_EQ(t.screen.rowText(12), " ... Snooping in C:\\S\\");
  EXPECT_EQ(t.screen.viewportTop(), 15);
  EXPECT_EQ(t.screen.viewportBottom(), 22);
}

TEST(DuplicatePasses, PairLinesNameTheLongerFileFirstInPassA) {
  Passes t;
  t.dos.addFile("C:\\S\\SHORT", "abc");
  // The length argument keeps the two NUL bytes, which a plain literal would lose. The files match
  // although their sizes are 3 and 5.
  t.dos.addFile("C:\\T\\LONGER", std::string("abc\0\0", 5));
  t.run();
  EXPECT_EQ(t.pairLines(), Lines({fileLine(targetDir, "LONGER"), dupLine(sourceDir, "SHORT")}));
  EXPECT_EQ(t.totals.duplicateBytes, 5);  // the target entry's size
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{1}));
}

// Sorting puts SHORT first. A shorter outer entry goes on the FILE line, the reverse of pass C for
// equal sizes, but the mark and the 4 bytes counted still belong to the later entry.
TEST(DuplicatePasses, PairLinesOfPassCForAShorterOuterEntry) {
  Passes t;
  t.dos.addFile("C:\\S\\LONGER", std::string("abc\0", 4));
  t.dos.addFile("C:\\S\\SHORT", "abc");
  t.run(sourceDir, sourceDir);
  EXPECT_EQ(t.names(t.sourceList), (std::vector<std::string>{"SHORT", "LONGER"}));
  EXPECT_EQ(t.pairLines(), Lines({fileLine(sourceDir, "SHORT"), dupLine(sourceDir, "LONGER")}));
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.totals.duplicateBytes, 4);
}

// The pair reaches the comparer, but a comparison that cannot be made must end as no match: no
// mark, no line and nothing added.
TEST(DuplicatePasses, PairWithoutStorageToCompareIsNoDuplicate) {
  Passes t;
  t.machine.storage = 1000;
  t.dos.addFile("C:\\S\\A", "same");
  t.dos.addFile("C:\\S\\B", "same");
  t.run(sourceDir, sourceDir);
  EXPECT_EQ(t.comparer.pairs.size(), 1u);
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 0}));
  EXPECT_TRUE(t.pairLines().empty());
  EXPECT_EQ(t.totals.wastedBytes, 0);
}

// The three names share size and contents, so only the identity of the file can rule the pairs
// out. Removing one name would free no space.
TEST(DuplicatePasses, FileUnderTwoNamesIsNeverItsOwnDuplicate) {
  Passes t;
  t.dos.addFile("C:\\S\\ORIGINAL", "contents");
  t.dos.addLink("C:\\S\\LINK", "C:\\S\\ORIGINAL");
  t.dos.addLink("C:\\T\\LINK2", "C:\\S\\ORIGINAL");
  t.run();
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 0}));
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{0}));
  EXPECT_TRUE(t.pairLines().empty());
  EXPECT_EQ(t.totals.duplicateBytes, 0);
}

TEST(DuplicatePasses, OneDirectoryInTwoSpellingsIsPassedOnlyOnceWithinItself) {
  Passes t;
  t.dos.addFile("C:\\S\\X", "twin");
  t.dos.addFile("C:\\S\\Y", std::string("twin\0", 5));
  t.dos.addFile("C:\\S\\Z", std::string(300, 'z'));
  t.run(sourceDir, "S\\");
  // As for equal strings: no pair across the two spellings, so X is never listed as a copy
  // of Y while Y is listed as a copy of X.
  EXPECT_EQ(t.comparer.pairs, (Lines{"X|Y"}));
  EXPECT_EQ(t.pairLines(), Lines({fileLine(sourceDir, "X"), dupLine(sourceDir, "Y")}));
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(t.totals.duplicateBytes, 5);
  EXPECT_EQ(t.screen.rowText(12), " ... Snooping in C:\\S\\");
  for (const auto& line : t.lines) EXPECT_FALSE(line.starts_with(" ... Snooping in S\\"));
  EXPECT_EQ(t.dos.openNow(), 0);
  // Told by the two directories, not by looking up every file under both spellings.
  EXPECT_EQ(t.dos.directoryLookups, 2);
  EXPECT_EQ(t.dos.statCalls, 0);
}

// Two directories whose files are all one under both names (hard links, as a copy made with
// links gives): each file would be paired with itself across, so they are passed as one.
TEST(DuplicatePasses, TwoDirectoriesOfTheSameFilesArePassedOnlyOnce) {
  Passes t;
  t.dos.addFile("C:\\S\\X", "twin");
  t.dos.addFile("C:\\S\\Y", "twin");
  t.dos.addLink("C:\\T\\X", "C:\\S\\X");
  t.dos.addLink("C:\\T\\Y", "C:\\S\\Y");
  t.run();
  // Taken as two directories they would also give pairs across, such as source X with target Y.
  EXPECT_EQ(t.comparer.pairs, (Lines{"X|Y"}));
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{0, 0}));
  EXPECT_EQ(t.dos.statCalls, 4);  // each file under both names
}

TEST(DuplicatePasses, SameNamesInTwoDirectoriesAreComparedAcross) {
  Passes t;
  t.dos.addFile("C:\\S\\A", "copy");
  t.dos.addFile("C:\\T\\A", "copy");
  t.run();
  EXPECT_EQ(t.comparer.pairs, (Lines{"A|A"}));
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{1}));
}

// A|A is one file and gives no mark. A|B marks target B with 1, B|A marks target A with 2, and B|B
// finds target B marked and passes its link 1 on to source B.
TEST(DuplicatePasses, DirectoriesSharingSomeFilesRunAllThreePasses) {
  Passes t;
  t.dos.addFile("C:\\S\\A", "same");
  t.dos.addLink("C:\\T\\A", "C:\\S\\A");  // one file in both
  t.dos.addFile("C:\\S\\B", std::string("same\0", 5));
  t.dos.addFile("C:\\T\\B", std::string("same\0", 5));  // a copy under the same name
  t.run();
  EXPECT_EQ(t.comparer.pairs, (Lines{"A|A", "A|B", "B|A", "B|B"}));
  // The listed copies are T\\A, T\\B and S\\B: S\\A, the file both A names lead to, stays.
  EXPECT_EQ(t.links(t.targetList), (std::vector<int>{2, 1}));
  EXPECT_EQ(t.links(t.sourceList), (std::vector<int>{0, 1}));
  EXPECT_EQ(t.totals.duplicateBytes, 4 + 5 + 5);
}

// The status label takes 17 columns and the directory 65, which is 82 on a row of 80. A pair line
// does not fit either: 8 for its label, 65, and a name padded to 12 make 85.
TEST(DuplicatePasses, LongPathStartsOnTheRowBelowItsLabel) {
  Passes t;
  const std::string deep = "C:\\" + std::string(30, 'D') + "\\" + std::string(30, 'E') + "\\";
  t.dos.addFile(deep + "A", "same");
  t.dos.addFile(deep + "B", "same");
  t.run(deep, deep);
  ASSERT_EQ(deep.size(), 65u);  // does not fit behind the status label
  // The label stays on row 12, the directory goes to row 13, and its line end scrolls the
  // two-row status viewport: the directory ends on row 12 above an empty row.
  EXPECT_EQ(t.screen.rowText(12), deep);
  EXPECT_EQ(t.screen.rowText(13), "");
  EXPECT_EQ(t.lines[0], " ... Snooping in ");
  EXPECT_EQ(t.lines[1], deep);
  EXPECT_EQ(t.screen.rowText(15), " FILE =");
  EXPECT_EQ(t.screen.rowText(16), deep + "B");
  EXPECT_EQ(t.screen.rowText(17), " DUP  =");
  EXPECT_EQ(t.screen.rowText(18), deep + "A");
}

// The directories exist but are empty, so nothing is compared, yet the screen must be left as
// after a run with files.
TEST(DuplicatePasses, EmptyListsLeaveThePairViewportSet) {
  Passes t;
  t.run();
  EXPECT_EQ(t.screen.viewportTop(), 15);
  EXPECT_EQ(t.screen.viewportBottom(), 22);
  EXPECT_TRUE(t.comparer.pairs.empty());
}

// A cluster is 2048 bytes, so 2049 bytes take two. An empty file adds nothing to the duplicate
// bytes but still costs one cluster.
TEST(WastedSpace, RoundsUpToWholeClustersAndZeroTakesOne) {
  struct Case {
    FileSize size;
    FileSize wasted;
  };
  for (const Case& c : std::vector<Case>{{0, 2048},
                                         {1, 2048},
                                         {2048, 2048},
                                         {2049, 4096},
                                         {(FileSize{1} << 32) + 10, (FileSize{1} << 32) + 2048}}) {
    platform::Screen screen;
    // Starting from 5 and 7 shows that the amounts are added, not assigned.
    Totals totals{5, 7};
    recordDuplicate(screen, totals, c.size, "F", "D");
    EXPECT_EQ(totals.duplicateBytes, 5 + c.size) << c.size;
    EXPECT_EQ(totals.wastedBytes, 7 + c.wasted) << c.size;
    EXPECT_EQ(screen.rowText(1), " FILE = F");
    EXPECT_EQ(screen.rowText(2), " DUP  = D");
  }
}

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::dups {
namespace {

// The window is tried in both orders because the result must not depend on which file is the
// longer.
TEST(IsCandidate, SizeWindowAndEntriesWithoutAName) {
  auto entry = [](FileSize size, char first = 'A') {
    dosfs::FileEntry e;
    e.name.fill(' ');
    e.name[0] = first;
    e.size = size;
    return e;
  };
  EXPECT_TRUE(isCandidate(entry(1000), entry(1128)));
  EXPECT_TRUE(isCandidate(entry(1128), entry(1000)));
  EXPECT_FALSE(isCandidate(entry(1000), entry(1129)));
  EXPECT_FALSE(isCandidate(entry(1129), entry(1000)));
  EXPECT_FALSE(isCandidate(entry((FileSize{1} << 32) + 10), entry(10)));
  // The sizes are equal, so only the NUL at the start of the name rules the entry out, on either
  // side.
  EXPECT_FALSE(isCandidate(entry(0, '\0'), entry(0)));  // an entry never filled
  EXPECT_FALSE(isCandidate(entry(0), entry(0, '\0')));
}

}  // namespace
}  // namespace dupsnoop::dups
