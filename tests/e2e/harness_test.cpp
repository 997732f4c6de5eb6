/*
 * Checks the harness's temporary directories on the real file system: what they write, that
 * destruction removes them, and that two alive together have different paths.
 */
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace dupsnoop::e2e {
namespace {

TEST(TempDirTest, WritesFilesAndDirectoriesAndRemovesThem) {
  std::string root;
  {
    TempDir dir;
    root = dir.path();
    std::string file = dir.write("a/b/c.txt", "hello");
    std::string sub = dir.mkdir("x/y");
    EXPECT_EQ(file, root + "/a/b/c.txt");
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "hello");
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    // With no permissions on x/y an ordinary user cannot even list it, so the destructor's
    // recursive removal has to cope with that.
    std::filesystem::permissions(sub, std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(HarnessTest, TwoTempDirsAreDistinct) {
  TempDir a, b;
  EXPECT_NE(a.path(), b.path());
}

}  // namespace
}  // namespace dupsnoop::e2e
