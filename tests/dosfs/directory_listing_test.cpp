#include "dosfs/directory_listing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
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
    allocateFileList(platform, result, search.countEntries(pattern), "C:\\D\\");
    search.fillFileList(result, pattern);
    return result;
  }
  std::vector<std::string> names(const FileList& list) {
    std::vector<std::string> result;
    for (int i = 1; i <= list.count(); ++i) result.push_back(list.entry(i).nameField());
    return result;
  }
  std::vector<std::string> findCalls() {
    std::vector<std::string> result;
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
  t.dos.addFile("C:\\D\\BIG.DAT", "0123456789").reportedSize = (FileSize{1} << 32) + 10;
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
  for (const char* pattern :
       {"C:\\EMPTY\\*.*", "C:\\SUBS\\*.*", "C:\\MISSING\\*.*", "C:\\AFILE\\*.*"}) {
    EXPECT_EQ(t.search.countEntries(pattern), 0) << pattern;
  }
}

TEST(FillFileList, NamesArePaddedWithSpacesToTwelveAndSizesKept) {
  Listing t;
  t.dos.addFile("C:\\D\\A.TXT", "abc");
  t.dos.addFile("C:\\D\\README", "");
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
  EXPECT_EQ(last.nameField(), std::string(12, '\0'));
  EXPECT_EQ(last.size, 0);
  EXPECT_EQ(last.link, 0);
}

TEST(AllocateFileList, MoreThan3640EntriesEndTheRunWithSubscriptOutOfRange) {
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
  bool findFirst(std::string_view, std::uint16_t) override {
    next = 0;
    return findNext();
  }
  bool findNext() override {
    if (next == files) return true;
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
  t.dos.addFile("C:\\D\\C", "333");
  t.search.fillFileList(list, "C:\\D\\*.*");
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
  t.search.fillFileList(list, "C:\\D\\*.*");
  EXPECT_EQ(t.names(list), (std::vector<std::string>{"A           ", "C           "}));
  EXPECT_EQ(list.entry(2).size, 3);

  t.dos.remove("C:\\D\\A");
  t.dos.remove("C:\\D\\C");
  t.search.fillFileList(list, "C:\\D\\*.*");
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace dupsnoop::dosfs
