/*
 * Checks the help text for layout line by line and then for required fragments, and checks the
 * version line against programVersion.
 */
#include "run/usage.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "fakes/text_lines.h"
#include "run/version.h"

namespace dupsnoop::run {
namespace {

TEST(Usage, NamesEveryCommandLineAndExitCodeInLinesThatFitTheScreen) {
  std::string text(usageText());
  // Stops the test here on empty text, because back() on an empty string is undefined.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  for (const std::string& line : testing::splitLines(text, "\n")) {
    EXPECT_LE(line.size(), 79u) << line;
    EXPECT_EQ(line.find('\t'), std::string::npos) << line;
  }
  for (const char* form :
       {"dupsnoop [SOURCE [TARGET [REPORT]]]", "dupsnoop --apply REPORT [--dry-run | --yes]",
        "dupsnoop --help | -h | /? | --version", "dupsnoop(1)",
        // Each exit code the program ends with by itself.
        "Exit code 0 ", " 1 after a failure", " 2 when", "128+N"}) {
    // The search is exact, so rewrapping or respacing a form in the help text fails here.
    EXPECT_NE(text.find(form), std::string::npos) << form;
  }
}

TEST(Usage, VersionIsTheProgramNameAndThreeNumbers) {
  // regex_match must cover the whole string, so "1.2" and "1.2.3-rc" both fail.
  EXPECT_TRUE(std::regex_match(std::string(programVersion), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << programVersion;
  EXPECT_EQ(versionText(), "dupsnoop " + std::string(programVersion) + "\n");
}

}  // namespace
}  // namespace dupsnoop::run
