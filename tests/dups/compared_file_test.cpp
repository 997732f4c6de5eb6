/*
 * Checks when two paths count as one file, and what a file that is not there looks like to its
 * reader. Both tests fill the fake file system first and then reach it through the platform,
 * watching that nothing stays open or gets created.
 */
#include "dups/compared_file.h"

#include <gtest/gtest.h>

#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"

namespace dupsnoop::dups {
namespace {

using testing::FakeDos;
using testing::FakeMachine;
using testing::ScriptedInput;

struct Files {
  FakeDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  platform::Platform platform{screen, keyboard, dos, machine};
};

// Sameness goes by the file reached, not by spelling or contents: COPY holds the same byte as A
// and is still another file. A path that does not open is not even the same as itself, as GONE and
// LOCKED show.
TEST(SameFile, NamesLeadingToOneFileAndNamesThatDoNotOpen) {
  Files t;
  t.dos.addFile("C:\\D\\A", "x");
  t.dos.addFile("C:\\D\\COPY", "x");
  t.dos.addLink("C:\\E\\LINK", "C:\\D\\A");
  t.dos.addFile("C:\\D\\LOCKED", "x").binaryOpenError = FatalError::PermissionDenied;
  struct Case {
    const char* path1;
    const char* path2;
    bool same;
  };
  for (const Case& c : std::vector<Case>{{"C:\\D\\A", "C:\\D\\A", true},
                                         {"C:\\D\\A    ", "D\\A", true},
                                         {"C:\\D\\A", "C:\\E\\LINK", true},
                                         {"C:\\D\\A", "C:\\D\\COPY", false},
                                         {"C:\\D\\A", "C:\\D\\GONE", false},
                                         {"C:\\D\\GONE", "C:\\D\\GONE", false},
                                         {"C:\\D\\LOCKED", "C:\\D\\LOCKED", false},
                                         {"C:\\D\\A", "C:\\D\\LOCKED", false}}) {
    EXPECT_EQ(sameFile(t.platform, c.path1, c.path2), c.same) << c.path1 << " " << c.path2;
    EXPECT_EQ(t.dos.openNow(), 0);
  }
  EXPECT_LE(t.dos.mostOpenAtOnce(), 2);
}

TEST(ComparedFile, MissingFileReadsAsNulBytesAndHasNoIdentity) {
  Files t;
  ComparedFile file(t.platform, "C:\\D\\GONE        ");
  EXPECT_EQ(file.length(), 0);
  EXPECT_FALSE(file.identity().has_value());
  // Filled with FFh beforehand, so the zeros expected below must have been written by read().
  std::vector<std::uint8_t> bytes(4, 0xFF);
  file.read(0, bytes);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(4, 0));
  EXPECT_FALSE(t.dos.exists("C:\\D\\GONE"));
}

}  // namespace
}  // namespace dupsnoop::dups
