/*
 * Checks how the argument list selects between help, version, apply and an ordinary run, which is
 * also the outcome for near misses.
 */
#include "run/invocation.h"

#include <gtest/gtest.h>

namespace dupsnoop::run {
namespace {

using Kind = Invocation::Kind;

TEST(ClassifyArguments, OnlyTheExactWordsAloneAskForHelpOrTheVersion) {
  // A help or version word counts only as the sole argument and in its exact case, so "-H" or
  // "--help" with a second word goes to the ordinary run.
  struct Case {
    std::vector<std::string> arguments;
    Kind kind;
  };
  const Case cases[] = {
      {{}, Kind::Run},
      {{"--help"}, Kind::Help},
      {{"/?"}, Kind::Help},
      {{"-h"}, Kind::Help},
      {{"-H"}, Kind::Run},
      {{"-h", "T"}, Kind::Run},
      {{"--version"}, Kind::Version},
      {{"--HELP"}, Kind::Run},  // not as written: the program's grammar takes it
      {{"HELP"}, Kind::Run},
      {{"--help", "T"}, Kind::Run},
      {{"S", "--version"}, Kind::Run},
      {{"/?", ">"}, Kind::Run},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyArguments(c.arguments).kind, c.kind) << ::testing::PrintToString(c.arguments);
  }
}

TEST(ClassifyArguments, ApplyTakesTheArgumentsAfterIt) {
  Invocation invocation = classifyArguments({"--apply", "dups.bat", "--dry-run"});
  EXPECT_EQ(invocation.kind, Kind::Apply);
  // The word "--apply" itself is dropped, while "--dry-run" passes through uninterpreted. It must
  // come first: behind "S" it is an ordinary argument.
  EXPECT_EQ(invocation.rest, (std::vector<std::string>{"dups.bat", "--dry-run"}));
  EXPECT_EQ(classifyArguments({"--APPLY", "dups.bat"}).kind, Kind::Run);
  EXPECT_EQ(classifyArguments({"S", "--apply"}).kind, Kind::Run);
}

}  // namespace
}  // namespace dupsnoop::run
