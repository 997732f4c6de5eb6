/*
 * Runs the counting, allocating and filling of a directory's file list against a fake DOS whose
 * files each test lays out and whose log shows the calls made. A search keeps its place between
 * calls: the same pattern continues it, so a count has to reach the end before a fill can begin at
 * the first file. The count sizes the list, the fill writes into it and tells whether it met what
 * was counted. Building a list joins these steps and repeats them, up to a bound, when the two
 * disagree. Tests change the directory between the steps to exercise that disagreement.
 */
#include "dosfs/directory_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"

namespace dupsnoop::dosfs {
namespace {

using testing::FakeDos;
using testing::FakeMachine;
using testing::RunAborted;
using testing::ScriptedInput;

// Members are constructed in the order of declaration, so platform and search must stay below the
// objects they are initialised from.
struct Listing {
  FakeDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  platform::Platform platform{screen, keyboard, dos, machine};
  DirectorySearch search{dos};

  // The list of pattern, built as the driver builds it.
  FileList list(std::string_view pattern) {
    FileList result;
    // The count is an argument here, so it has finished before the fill below starts. Running to
    // the end leaves the search ready to begin again with a find first.
    allocateFileList(platform, result, search.countEntries(pattern), "C:\\D\\");
    search.fillFileList(result, pattern);
    return result;
  }
  std::vector<std::string> names(const FileList& list) {
    std::vector<std::string> result;
    // Entries are numbered from 1 up to and including count().
    for (int i = 1; i <= list.count(); ++i) result.push_back(list.entry(i).nameField());
    return result;
  }
  std::vector<std::string> findCalls() {
    std::vector<std::string> result;
    // Keeps "find first" and "find next" lines and drops the transfer area calls, so tests can
    // compare the searching alone.
    for (const auto& line : dos.log)
      if (line.starts_with("find")) result.push_back(line);
    return result;
  }
};

TEST(FindEntry, EachStepMakesFourCallsAndRestoresTheTransferArea) {
  Listing t;
  t.dos.addFile("C:\\D\\A.TXT", "abc");
  t.dos.addFile("C:\\D\\B.TXT", "de");
  std::string name;
  // No file has the size -1, so the 3 expected below proves that the size was written.
  FileSize size = -1;
  EXPECT_TRUE(t.search.findEntry("c:\\d\\*.*", name, size));
  EXPECT_EQ(name, "A.TXT");
  EXPECT_EQ(size, 3);
  EXPECT_TRUE(t.search.findEntry("c:\\d\\*.*", name, size));
  EXPECT_EQ(name, "B.TXT");
  EXPECT_EQ(size, 2);
  EXPECT_FALSE(t.search.findEntry("c:\\d\\*.*", name, size));
  EXPECT_EQ(name, "B.TXT");  // left as it was
  EXPECT_EQ(size, 2);
  // The pattern reaches DOS upper-cased, with the attribute mask 27h.
  EXPECT_EQ(t.dos.log, (std::vector<std::string>{"get dta", "set dta", "find first C:\\D\\*.* 39",
                                                 "set dta default", "get dta", "set dta",
                                                 "find next", "set dta default", "get dta",
                                                 "set dta", "find next", "set dta default"}));
}

TEST(FindEntry, ExhaustedSearchStartsOverAtTheNextCall) {
  Listing t;
  t.dos.addFile("C:\\D\\A.TXT", "x");
  // Counting one file takes two finds, the second of which finds nothing and ends the search. That
  // is why the second count opens with a find first instead of continuing.
  EXPECT_EQ(t.search.countEntries("C:\\D\\*.*"), 1);
  EXPECT_EQ(t.search.countEntries("C:\\D\\*.*"), 1);
  EXPECT_EQ(t.findCalls(), (std::vector<std::string>{"find first C:\\D\\*.* 39", "find next",
                                                     "find first C:\\D\\*.* 39", "find next"}));
}

TEST(FindEntry, PatternQBetweenTwoPsStartsTheSecondPOver) {
  Listing t;
  t.dos.addFile("C:\\P\\A", "1");
  t.dos.addFile("C:\\P\\B", "2");
  t.dos.addFile("C:\\Q\\C", "3");
  std::string name;
  FileSize size = 0;
  ASSERT_TRUE(t.search.findEntry("C:\\P\\*.*", name, size));
  ASSERT_TRUE(t.search.findEntry("C:\\Q\\*.*", name, size));
  EXPECT_EQ(name, "C");
  // Searching Q gave up the place held in P, so this returns A again and not B. Callers cannot
  // interleave two patterns on one search.
  ASSERT_TRUE(t.search.findEntry("C:\\P\\*.*", name, size));
  EXPECT_EQ(name, "A");
  EXPECT_EQ(t.findCalls(),
            (std::vector<std::string>{"find first C:\\P\\*.* 39", "find first C:\\Q\\*.* 39",
                                      "find first C:\\P\\*.* 39"}));
}

TEST(FindEntry, PatternsDifferingOnlyInLetterCaseContinueOneSearch) {
  Listing t;
  t.dos.addFile("C:\\D\\A", "1");
  t.dos.addFile("C:\\D\\B", "2");
  std::string name;
  FileSize size = 0;
  ASSERT_TRUE(t.search.findEntry("C:\\D\\*.*", name, size));
  ASSERT_TRUE(t.search.findEntry("c:\\d\\*.*", name, size));
  EXPECT_EQ(name, "B");
  EXPECT_EQ(t.findCalls(), (std::vector<std::string>{"find first C:\\D\\*.* 39", "find next"}));
}

TEST(FindEntry, SizeKeepsTheHighBitsOfFilesOfFourGibibytesAndMore) {
  Listing t;
  // The reported size is set apart from the ten bytes of content. If the high half were lost, this
  // size would read as 10.
  t.dos.addFile("C:\\D\\BIG.DAT", "0123456789").reportedSize = (FileSize{1} << 32) + 10;
  // The low half is all ones, so treating it as a signed 32-bit value would turn it into -1 and
  // spoil the sum with the high half.
  t.dos.addFile("C:\\D\\HUGE.DAT").reportedSize = (FileSize{5} << 40) + 0xFFFFFFFFLL;
  FileList list = t.list("C:\\D\\*.*");
  ASSERT_EQ(list.count(), 2);
  EXPECT_EQ(list.entry(1).size, (FileSize{1} << 32) + 10);
  EXPECT_EQ(list.entry(2).size, (FileSize{5} << 40) + 0xFFFFFFFFLL);
}

TEST(CountEntries, DirectoriesWithoutFilesCountZero) {
  Listing t;
  t.dos.addDir("C:\\EMPTY");
  t.dos.addDir("C:\\SUBS\\ONE");
  t.dos.addDir("C:\\SUBS\\TWO");
  t.dos.addFile("C:\\SUBS\\ONE\\INNER.TXT", "x");
  t.dos.addFile("C:\\AFILE", "x");
  // An empty directory, one holding just subdirectories, a missing one and a file used as a
  // directory all count zero without ending the run. INNER.TXT lies a level below SUBS and must
  // not be counted.
  for (const char* pattern :
       {"C:\\EMPTY\\*.*", "C:\\SUBS\\*.*", "C:\\MISSING\\*.*", "C:\\AFILE\\*.*"}) {
    EXPECT_EQ(t.search.countEntries(pattern), 0) << pattern;
  }
}

TEST(FillFileList, NamesArePaddedWithSpacesToTwelveAndSizesKept) {
  Listing t;
  t.dos.addFile("C:\\D\\A.TXT", "abc");
  t.dos.addFile("C:\\D\\README", "");
  // The name takes 8 + 1 + 3 = 12 characters, so it gets no padding. The size is above 65535; 16
  // bits would keep 70000 - 65536 = 4464.
  t.dos.addFile("C:\\D\\ABCDEFGH.TXT", std::string(70000, 'z'));
  FileList list = t.list("C:\\D\\*.*");
  EXPECT_EQ(t.names(list),
            (std::vector<std::string>{"A.TXT       ", "README      ", "ABCDEFGH.TXT"}));
  EXPECT_EQ(list.entry(1).size, 3);
  EXPECT_EQ(list.entry(2).size, 0);
  EXPECT_EQ(list.entry(3).size, 70000);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(list.entry(i).link, 0);
}

TEST(AllocateFileList, TakesTheExactCountWithEveryFieldZero) {
  Listing t;
  FileList list;
  allocateFileList(t.platform, list, 3640, "C:\\D\\");
  ASSERT_EQ(list.count(), 3640);
  const FileEntry& last = list.entry(3640);
  // An entry not yet filled holds twelve zero bytes, whereas a filled one is padded with spaces.
  EXPECT_EQ(last.nameField(), std::string(12, '\0'));
  EXPECT_EQ(last.size, 0);
  EXPECT_EQ(last.link, 0);
}

TEST(AllocateFileList, MoreThan3640EntriesEndTheRunWithSubscriptOutOfRange) {
  // 3641 is the first count over the limit, and 40000 lies far beyond it.
  for (int count : {3641, 40000}) {
    Listing t;
    t.screen.setViewport(12, 25);
    FileList list;
    try {
      allocateFileList(t.platform, list, count, "C:\\BIG\\");
      ADD_FAILURE() << count << " entries were allocated";
    } catch (const RunAborted& aborted) {
      EXPECT_EQ(aborted.error, FatalError::SubscriptOutOfRange);
      EXPECT_EQ(aborted.path, "C:\\BIG\\");
    }
    EXPECT_EQ(t.screen.rowText(12), "Subscript out of range: C:\\BIG\\");
  }
}

// A directory of `files` generated files, F1 to Fn, without a tree to hold them.
struct GeneratedDirectory : FakeDos {
  int files = 0;
  int next = 0;
  platform::TransferArea area = nullptr;

  void setTransferArea(platform::TransferArea to) override {
    area = to;
    FakeDos::setTransferArea(to);
  }
  // Ignores the pattern and attributes, so whatever is searched yields the same files from F1 on.
  bool findFirst(std::string_view, std::uint16_t) override {
    next = 0;
    return findNext();
  }
  bool findNext() override {
    // True means that nothing was found, false that a file was stored in the transfer area. The
    // area must have been set before, since the writes below go through its pointer.
    if (next == files) return true;
    // Twelve name characters and a closing zero; the whole zeroed array is copied, so nothing of a
    // longer earlier name stays behind.
    char name[13] = {};
    std::snprintf(name, sizeof name, "F%d", ++next);
    std::memcpy(area + platform::findNameOffset, name, sizeof name);
    std::memset(area + platform::findSizeHighOffset, 0, 4);
    std::memset(area + platform::findSizeOffset, 0, 4);
    return false;
  }
};

TEST(CountEntries, CountsBeyondSixteenBitsDoNotWrap) {
  GeneratedDirectory dos;
  // A signed 16-bit counter ends at 32767 and would show 40000 as -25536.
  dos.files = 40000;
  DirectorySearch search(dos);
  EXPECT_EQ(search.countEntries("C:\\MANY\\*.*"), 40000);
}

TEST(FillFileList, DirectoryThatGrewAfterTheCountFillsOnlyTheCountedEntries) {
  Listing t;
  t.dos.addFile("C:\\D\\A", "1");
  t.dos.addFile("C:\\D\\B", "22");
  FileList list;
  allocateFileList(t.platform, list, t.search.countEntries("C:\\D\\*.*"), "C:\\D\\");
  // The list has two entries by now, so the fill meets a third file with no room for it: A and B
  // are kept, C is left out and the result is false.
  t.dos.addFile("C:\\D\\C", "333");
  EXPECT_FALSE(t.search.fillFileList(list, "C:\\D\\*.*"));  // not what was counted
  EXPECT_EQ(t.names(list), (std::vector<std::string>{"A           ", "B           "}));
  // The fill ran its search to the end, so the next count of the same directory (the target
  // when it is the source) starts from the first file.
  EXPECT_EQ(t.search.countEntries("C:\\D\\*.*"), 3);
}

TEST(FillFileList, DirectoryThatLostFilesAfterTheCountKeepsOnlyTheFilledEntries) {
  Listing t;
  t.dos.addFile("C:\\D\\A", "1");
  t.dos.addFile("C:\\D\\B", "22");
  t.dos.addFile("C:\\D\\C", "333");
  FileList list;
  allocateFileList(t.platform, list, t.search.countEntries("C:\\D\\*.*"), "C:\\D\\");
  t.dos.remove("C:\\D\\B");
  EXPECT_FALSE(t.search.fillFileList(list, "C:\\D\\*.*"));
  // Two files now fill a list made for three. C moves up to entry 2 and the count drops to 2, so
  // no blank entry remains at the end.
  EXPECT_EQ(t.names(list), (std::vector<std::string>{"A           ", "C           "}));
  EXPECT_EQ(list.entry(2).size, 3);

  t.dos.remove("C:\\D\\A");
  t.dos.remove("C:\\D\\C");
  t.search.fillFileList(list, "C:\\D\\*.*");
  EXPECT_EQ(list.count(), 0);
}

TEST(FillFileList, TellsWhetherItFoundTheFilesOfTheLastCount) {
  Listing t;
  t.dos.addFile("C:\\D\\A", "1");
  t.dos.addFile("C:\\D\\B", "22");
  t.dos.addFile("C:\\E\\B", "22");
  FileList list;
  allocateFileList(t.platform, list, t.search.countEntries("C:\\D\\*.*"), "C:\\D\\");
  EXPECT_TRUE(t.search.fillFileList(list, "c:\\d\\*.*"));   // the case of a pattern is no change
  // One file is found here against the two counted in D, though its name and size equal those of
  // the B there.
  EXPECT_FALSE(t.search.fillFileList(list, "C:\\E\\*.*"));  // another directory than counted
}

// A FakeDos that runs a change of its files before the n-th find first, as files that come
// and go while a directory is counted and filled.
struct ChangingDos : FakeDos {
  int firsts = 0;
  std::function<void(ChangingDos&, int)> beforeFindFirst;
  bool findFirst(std::string_view pattern, std::uint16_t attributes) override {
    // Counted before the hook runs, so the hook receives 1 for the first search. The change comes
    // before the real find first, and that same search already sees it.
    ++firsts;
    if (beforeFindFirst) beforeFindFirst(*this, firsts);
    return FakeDos::findFirst(pattern, attributes);
  }
};

struct Rebuilding {
  ChangingDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  platform::Platform platform{screen, keyboard, dos, machine};
  DirectorySearch search{dos};
  FileList list;

  Rebuilding() {
    dos.addFile("C:\\D\\A", "1");
    dos.addFile("C:\\D\\B", "22");
    dos.addFile("C:\\D\\C", "333");
  }
  int build() { return buildFileList(platform, search, list, "C:\\D\\*.*", "C:\\D\\"); }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (int i = 1; i <= list.count(); ++i) {
      std::string name = list.entry(i).nameField();
      // Cuts the padding off. A name of all twelve characters has no space; find then gives npos
      // and substr keeps the whole name.
      result.push_back(name.substr(0, name.find(' ')));
    }
    return result;
  }
};

// The fill (the second find first) meets a directory changed since its count: the list is
// made again from a new count, and holds the directory as one listing saw it.
TEST(BuildFileList, ADirectoryChangedBetweenCountAndFillIsListedAgain) {
  struct Case {
    const char* what;
    std::function<void(FakeDos&)> change;
    std::vector<std::string> listed;
  };
  for (const Case& c : std::vector<Case>{
           {"a file added last",
            [](FakeDos& d) { d.addFile("C:\\D\\Z", "z"); },
            {"A", "B", "C", "Z"}},
           {"a file replaced by another",
            [](FakeDos& d) {
              // One file goes and another comes, so the number stays 3. Comparing counts alone
              // would miss this change.
              d.remove("C:\\D\\B");
              d.addFile("C:\\D\\N", "n");
            },
            {"A", "C", "N"}},
           {"a file removed", [](FakeDos& d) { d.remove("C:\\D\\A"); }, {"B", "C"}},
       }) {
    Rebuilding t;
    t.dos.beforeFindFirst = [&](ChangingDos& d, int first) {
      // The change happens once, before the first fill. The second count and fill then see a
      // directory at rest and agree, which makes four find firsts.
      if (first == 2) c.change(d);
    };
    EXPECT_EQ(t.build(), static_cast<int>(c.listed.size())) << c.what;
    EXPECT_EQ(t.names(), c.listed) << c.what;
    EXPECT_EQ(t.dos.firsts, 4) << c.what;  // counted and filled twice
  }
}

TEST(BuildFileList, AnUnchangedDirectoryIsCountedAndFilledOnce) {
  Rebuilding t;
  EXPECT_EQ(t.build(), 3);
  EXPECT_EQ(t.names(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(t.dos.firsts, 2);
}

// A directory that changes at every look is listed a bounded number of times; the list then
// holds what the last fill found within the last count, every entry with its name.
TEST(BuildFileList, ADirectoryThatNeverHoldsStillIsListedABoundedNumberOfTimes) {
  Rebuilding t;
  t.dos.beforeFindFirst = [](ChangingDos& d, int first) {
    d.addFile("C:\\D\\N" + std::to_string(first), "n");
  };
  // Every find first adds a file to the original three. The last count comes after 2 *
  // listingAttempts - 1 earlier additions and its own, less the one made for the last fill: with
  // one attempt it sees 3 + 1 = 4, which is 2 + 2 * 1. The file added for the last fill has no
  // entry.
  EXPECT_EQ(t.build(), 2 + 2 * listingAttempts);
  EXPECT_EQ(t.dos.firsts, 2 * listingAttempts);
  for (const std::string& name : t.names()) EXPECT_FALSE(name.empty());
}

TEST(BuildFileList, ADirectoryEmptiedOrMadeUnreadableMeanwhileEndsAsSuch) {
  Rebuilding emptied;
  emptied.dos.beforeFindFirst = [](ChangingDos& d, int first) {
    // The first count still sees three files; they vanish just before the fill. The result must be
    // an empty list, not an aborted run.
    if (first == 2)
      for (const char* name : {"C:\\D\\A", "C:\\D\\B", "C:\\D\\C"}) d.remove(name);
  };
  EXPECT_EQ(emptied.build(), 0);
  EXPECT_EQ(emptied.list.count(), 0);

  Rebuilding unreadable;
  unreadable.dos.beforeFindFirst = [](ChangingDos& d, int first) {
    // The count succeeds and the search fails with code 5, access denied, from the fill on. The
    // run must end with the directory as its path, not the search pattern.
    if (first == 2) d.failSearch("C:\\D\\", 5);
  };
  try {
    unreadable.build();
    ADD_FAILURE() << "the run went on";
  } catch (const RunAborted& aborted) {
    EXPECT_EQ(aborted.error, FatalError::PermissionDenied);
    EXPECT_EQ(aborted.path, "C:\\D\\");
  }
}

}  // namespace
}  // namespace dupsnoop::dosfs
