// The checks made of the files as they are now: the duplicate rule read byte for byte, and
// whether an alias still leads where it led.
#include "apply/file_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_dos.h"

namespace dupsnoop::apply {
namespace {

using testing::FakeDos;

TEST(CompareNow, TheDuplicateRuleReadByteForByte) {
  // A block is 65536 bytes, so the two cases built from it put their one difference at offset
  // 65536 or at offset 131072, the last byte, where a comparison that stops after its first read
  // would miss it.
  const std::string block(64 * 1024, 'b');
  struct Case {
    std::string what;
    std::string first, second;
    Likeness expected;
  };
  // The limit lies between 127 and 128: "alpha" with 127 bytes of 00h is 132 bytes long against 5
  // and still a copy, one byte more is LengthsApart. With five 00h bytes and an "x" the gap is
  // only 6, so the lengths pass and the tail itself has to be read to reach TailNotZero.
  const std::vector<Case> cases = {
      {"two empty files", "", "", Likeness::Copies},
      {"the same bytes", "alpha", "alpha", Likeness::Copies},
      {"127 00h bytes more", "alpha", "alpha" + std::string(127, '\0'), Likeness::Copies},
      {"127 00h bytes more, the other way", "alpha" + std::string(127, '\0'), "alpha",
       Likeness::Copies},
      {"128 00h bytes more", "alpha", "alpha" + std::string(128, '\0'), Likeness::LengthsApart},
      {"an extra byte that is not 00h", "alpha", "alpha" + std::string(5, '\0') + "x",
       Likeness::TailNotZero},
      {"the last byte differs", "alpha", "alphb", Likeness::ContentsDiffer},
      {"the first byte of the second block differs", block + "x" + block, block + "y" + block,
       Likeness::ContentsDiffer},
      {"the last byte of a long file differs", block + block + "x", block + block + "y",
       Likeness::ContentsDiffer},
      {"long copies", block + block + "z", block + block + "z", Likeness::Copies},
  };
  for (const Case& c : cases) {
    FakeDos dos;
    dos.addFile("C:\\S\\ONE", c.first);
    dos.addFile("C:\\S\\TWO", c.second);
    // The first path carries four trailing blanks that the file's name does not have, as the
    // padded lines of a report do, and must still find the file.
    EXPECT_EQ(compareNow(dos, "C:\\S\\ONE    ", "C:\\S\\TWO").likeness, c.expected) << c.what;
    // Also checked where the comparison ends early, at a difference in length or contents: both
    // files have to be closed on those ways out too.
    EXPECT_EQ(dos.openNow(), 0) << c.what;
    EXPECT_EQ(dos.filesCreated(), 0) << c.what;
  }
}

TEST(CompareNow, AMissingOrUnreadableFileIsToldNotFatal) {
  FakeDos dos;
  dos.addFile("C:\\S\\ONE", "alpha");
  // BAD opens and then fails as it is read, SHUT fails at the open itself. The two take different
  // ways through the comparison but must both end as Unreadable, with the path of the failing file
  // in the message, whether it is given first or second.
  dos.addFile("C:\\S\\BAD", "alpha").readError = FatalError::DeviceIoError;
  dos.addFile("C:\\S\\SHUT", "alpha").binaryOpenError = FatalError::PermissionDenied;
  EXPECT_EQ(compareNow(dos, "C:\\S\\ONE", "C:\\S\\GONE").likeness, Likeness::Missing);
  ContentCheck bad = compareNow(dos, "C:\\S\\ONE", "C:\\S\\BAD");
  EXPECT_EQ(bad.likeness, Likeness::Unreadable);
  EXPECT_EQ(bad.failure, "Device I/O error: C:\\S\\BAD");
  ContentCheck shut = compareNow(dos, "C:\\S\\SHUT", "C:\\S\\ONE");
  EXPECT_EQ(shut.likeness, Likeness::Unreadable);
  EXPECT_EQ(shut.failure, "Permission denied: C:\\S\\SHUT");
  EXPECT_NE(likenessText(shut).find("Permission denied"), std::string::npos);
  EXPECT_EQ(dos.openNow(), 0);
}

TEST(Aliases, WhichNamesAreAliasesAndWhichCompete) {
  EXPECT_TRUE(isAlias("AVERYL~1.TXT"));
  EXPECT_TRUE(isAlias("AVERY~10.TXT"));
  EXPECT_TRUE(isAlias("FILE~2"));
  EXPECT_FALSE(isAlias("A.TXT"));
  EXPECT_FALSE(isAlias("~1.TXT"));
  EXPECT_FALSE(isAlias("AB~.TXT"));
  EXPECT_FALSE(isAlias("AB~1X.TXT"));
  EXPECT_TRUE(areTwins("AVERYL~1.TXT", "AVERYL~2.TXT"));
  // Twins need not share the letters before the tilde: a number of two digits takes one letter
  // more from the eight of the name, so AVERYL~9 and AVERY~10 compete.
  EXPECT_TRUE(areTwins("AVERYL~9.TXT", "AVERY~10.TXT"));
  EXPECT_FALSE(areTwins("AVERYL~1.TXT", "AVERYL~1.DAT"));
  EXPECT_FALSE(areTwins("AVERYL~1.TXT", "OTHERN~1.TXT"));
  EXPECT_FALSE(areTwins("AVERYL~1.TXT", "A.TXT"));
}

TEST(Aliases, AnAliasIsTrustedWhileTheNamesItCompetesWithAreThoseOfTheReport) {
  // The names are in the order the report listed them. With sizes 5 and 5, or 6 and 8, the twins
  // still sort that way; with 9 and 5 the second would come first, so the alias may now lead to
  // the other file.
  const std::vector<std::string> report = {"A.TXT", "AVERYL~1.TXT", "AVERYL~2.TXT", "Z.TXT"};
  struct Case {
    std::string what;
    std::string name;
    std::vector<ListedFile> now;
    std::string problem;  // a part of it, or "" for none
  };
  const std::vector<Case> cases = {
      {"no alias", "A.TXT", {{"A.TXT", 1}}, ""},
      {"as it was",
       "AVERYL~2.TXT",
       {{"A.TXT", 1}, {"AVERYL~1.TXT", 5}, {"AVERYL~2.TXT", 5}, {"Z.TXT", 9}},
       ""},
      {"another name of the directory came and went",
       "AVERYL~2.TXT",
       {{"AVERYL~1.TXT", 5}, {"AVERYL~2.TXT", 5}, {"B.TXT", 1}},
       ""},
      {"a twin more",
       "AVERYL~2.TXT",
       {{"AVERYL~1.TXT", 5}, {"AVERYL~2.TXT", 5}, {"AVERYL~3.TXT", 5}},
       "the names like it in its directory have changed since the report (now: AVERYL~1.TXT, "
       "AVERYL~2.TXT, AVERYL~3.TXT)"},
      {"a twin less", "AVERYL~1.TXT", {{"AVERYL~1.TXT", 5}}, "have changed since the report"},
      {"sizes that no longer sort as listed",
       "AVERYL~2.TXT",
       {{"AVERYL~1.TXT", 9}, {"AVERYL~2.TXT", 5}},
       "no longer sorts where the report listed it"},
      {"sizes that grew in their order",
       "AVERYL~2.TXT",
       {{"AVERYL~1.TXT", 6}, {"AVERYL~2.TXT", 8}},
       ""},
  };
  for (const Case& c : cases) {
    std::string problem = aliasProblem(c.name, report, c.now);
    // An expected "" needs its own comparison, since find("") succeeds in any string and would let
    // a problem pass unseen.
    if (c.problem.empty())
      EXPECT_EQ(problem, "") << c.what;
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
  }
}

TEST(Aliases, OneDirectoryAnswersForNamesOfEveryStem) {
  DirectoryAliases aliases({"AVERYL~1.TXT", "AVERYL~2.TXT", "OTHERN~1.TXT", "OTHERN~1.DAT"},
                           {{"AVERYL~1.TXT", 1},
                            {"AVERYL~2.TXT", 1},
                            {"OTHERN~1.TXT", 1},
                            {"OTHERN~2.TXT", 1},
                            {"OTHERN~1.DAT", 1}});
  // The second round asks the same object the same questions, so an answer must not depend on what
  // was asked before. Only OTHERN~1.TXT has a new twin; OTHERN~1.DAT shares its stem but not its
  // extension and stays without a problem.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(aliases.problem("AVERYL~2.TXT"), "");
    EXPECT_NE(aliases.problem("OTHERN~1.TXT").find("(now: OTHERN~1.TXT, OTHERN~2.TXT)"),
              std::string::npos);
    EXPECT_EQ(aliases.problem("OTHERN~1.DAT"), "");
    EXPECT_EQ(aliases.problem("AVERYL~1.TXT"), "");
  }
}

TEST(ListDirectory, NamesAndSizesAsTheSearchShowsThem) {
  FakeDos dos;
  dos.addFile("C:\\S\\B.TXT", "bb");
  dos.addFile("C:\\S\\A.TXT", "a");
  dos.addDir("C:\\S\\SUB");
  auto files = listDirectory(dos, "C:\\S\\");
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  // B.TXT was added first and comes first: the list keeps the order of the search and is not
  // sorted. SUB is left out, hence two entries.
  EXPECT_EQ((*files)[0].name, "B.TXT");
  EXPECT_EQ((*files)[0].size, 2);
  EXPECT_EQ((*files)[1].name, "A.TXT");
  // A failed search gives no list at all, so it can't be taken for a directory that holds no
  // files.
  dos.failSearch("C:\\S", 5);
  EXPECT_FALSE(listDirectory(dos, "C:\\S\\"));
}

}  // namespace
}  // namespace dupsnoop::apply
