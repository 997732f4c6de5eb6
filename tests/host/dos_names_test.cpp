/*
 * Pins down how the file names of a host directory become DOS 8.3 names, and how DOS names are
 * read back from paths and matched against wildcards. Small tables of input and expected output
 * cover the single rules. For large directories, where a written table would be unwieldy, a slow
 * second implementation of the numbering rule supplies the expected names. The expected names
 * depend on the whole list passed to assignDosNames, so adding a name to a case can change the
 * results of the others.
 */
#include "platform/host/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/ascii.h"

namespace dupsnoop::platform::host {
namespace {

// Lower case counts as short here, so a caller that needs the DOS spelling must upper-case the
// name itself. The last row is two bytes of UTF-8 before the dot: its length would fit, but bytes
// above 7Fh are not allowed.
TEST(DosNames, ShortNames) {
  struct Case {
    const char* name;
    bool isShort;
  };
  for (const Case& c : std::vector<Case>{{"A.TXT", true},
                                         {"README", true},
                                         {"ABCDEFGH.XYZ", true},
                                         {"readme.txt", true},
                                         {"A~1", true},
                                         {"!#$%&'()", true},
                                         {"-@^_`{}~.ZZZ", true},
                                         {"ABCDEFGHI", false},
                                         {"ABCDEFGH.WXYZ", false},
                                         {"A.B.C", false},
                                         {".PROFILE", false},
                                         {"A.", false},
                                         {"", false},
                                         {"MY FILE", false},
                                         {"A+B", false},
                                         {"A,B", false},
                                         {"A[1]", false},
                                         {"\xc3\x84.TXT", false}}) {
    EXPECT_EQ(isShortName(c.name), c.isShort) << c.name;
  }
}

// Results stand at the index of their host name, not in the order the numbers were given out. That
// is why report.txt, listed first, shows ~2: REPORT.TXT sorts before it and takes ~1.
TEST(DosNames, ShortNamesKeepTheirSpellingInUpperCaseOthersGetAliases) {
  struct Case {
    std::vector<std::string> host;
    std::vector<std::string> dos;
  };
  // An alias drops dots and other characters a short name can't hold, splits at the last dot, and
  // cuts the extension to three: a.b.c gives stem AB and extension C. A name with nothing usable
  // left gets the stem FILE.
  std::vector<Case> cases{
      {{"a.txt", "README", "Mixed.Doc"}, {"A.TXT", "README", "MIXED.DOC"}},
      {{"longfilename.txt"}, {"LONGFI~1.TXT"}},
      {{"longfilename.txt", "longfilename2.txt"}, {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
      {{"report.txt", "REPORT.TXT"}, {"REPORT~2.TXT", "REPORT~1.TXT"}},
      {{".bashrc"}, {"BASHRC~1"}},
      {{"a.b.c"}, {"AB~1.C"}},
      {{"my file.text"}, {"MYFILE~1.TEX"}},
      {{"\xc3\x84rger.txt"}, {"RGER~1.TXT"}},
      {{"\xc3\x84\xc3\x96"}, {"FILE~1"}},
      {{"LONGFI~1.TXT", "longfilename.txt"}, {"LONGFI~1.TXT", "LONGFI~2.TXT"}},
      // Both spellings are taken, so the alias of the long name takes neither.
      {{"abc~1", "ABC~1", "abc long"}, {"ABC~1~2", "ABC~1~1", "ABCLON~1"}},
  };
  // The first host name labels a failure, so a case needs at least one.
  for (const Case& c : cases) EXPECT_EQ(assignDosNames(c.host), c.dos) << c.host[0];
}

TEST(DosNames, AliasesDependOnTheNamesNotOnTheirOrder) {
  std::vector<std::string> names{"alpha beta", "alpha gamma", "ALPHA.TXT",
                                 "alpha.txt",  "x.y.z",       "short"};
  std::vector<std::string> first = assignDosNames(names);
  std::vector<std::string> reversed(names.rbegin(), names.rend());
  std::vector<std::string> second = assignDosNames(reversed);
  // The second run answers in reversed positions; turning it back lines both results up name by
  // name.
  std::reverse(second.begin(), second.end());
  EXPECT_EQ(first, second);
  // Comparing the two runs would not notice two names sharing one alias, since both runs could
  // repeat it. The set drops duplicates, so its size shows them.
  EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), names.size());
  for (const auto& dos : first) EXPECT_TRUE(isShortName(dos)) << dos;
}

// The example the README and the manual page give: the numbers follow the byte order of the
// host names, so upper case comes first.
TEST(DosNames, TheTwinsOfOneSpellingAreNumberedInByteOrder) {
  EXPECT_EQ(assignDosNames({"foo.txt", "Foo.txt", "bar.txt"}),
            (std::vector<std::string>{"FOO~2.TXT", "FOO~1.TXT", "BAR.TXT"}));
}

TEST(DosNames, ManyAliasesOfOneStemStayEightCharacters) {
  std::vector<std::string> names;
  // 120 names push the numbers to three digits, and the stem must give up a character for each:
  // VERYLO~1, VERYL~10, VERY~100, all eight long.
  for (int i = 0; i < 120; ++i) names.push_back("verylongname" + std::to_string(i) + ".dat");
  std::vector<std::string> dos = assignDosNames(names);
  EXPECT_EQ(std::set<std::string>(dos.begin(), dos.end()).size(), names.size());
  for (const auto& d : dos) EXPECT_TRUE(isShortName(d)) << d;
  EXPECT_TRUE(std::count(dos.begin(), dos.end(), "VERYL~10.DAT") == 1);
  EXPECT_TRUE(std::count(dos.begin(), dos.end(), "VERY~100.DAT") == 1);
}

// The rule of the aliases, stated plainly: in the byte order of the names, each name that
// keeps no spelling of its own takes the lowest number whose alias is not yet taken.
std::vector<std::string> aliasesByTheRule(const std::vector<std::string>& names) {
  std::vector<std::string> dos(names.size());
  std::set<std::string> taken;
  std::vector<std::size_t> aliased;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string upper = platform::upperAscii(names[i]);
    // The count includes the name itself, so 1 means that no other name has this upper-case
    // spelling.
    bool unique = std::count_if(names.begin(), names.end(), [&](const std::string& other) {
                    return platform::upperAscii(other) == upper;
                  }) == 1;
    // Spellings are reserved before any alias is handed out, including those shared by twins.
    // Otherwise longfilename.txt could take LONGFI~1.TXT from a file that really has that name.
    if (isShortName(upper)) taken.insert(upper);
    if (isShortName(upper) && unique)
      dos[i] = upper;
    else
      aliased.push_back(i);
  }
  // Indices are sorted rather than names, so each alias can be written back at its host name's
  // place.
  std::sort(aliased.begin(), aliased.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  for (std::size_t i : aliased) {
    // The alias of the lone name, renumbered: its stem and extension are the same.
    std::string single = assignDosNames({names[i]}).front();
    // Relies on the lone alias holding a single tilde followed by 1, so names passed in must need
    // an alias even when alone in a directory.
    std::string stem = single.substr(0, single.find('~'));
    std::string extension = single.substr(single.find('~') + 2);  // "" or ".EXT"
    for (int n = 1;; ++n) {
      std::string tail(1, '~');
      tail.append(std::to_string(n));
      // With n = 12 the tail is ~12 and five stem characters remain. A stem already shorter than
      // that is kept whole.
      std::string candidate = stem.substr(0, 8 - tail.size());
      candidate.append(tail).append(extension);
      // The insert both tests and claims the candidate; a failed one moves on to the next number.
      if (taken.insert(candidate).second) {
        dos[i] = candidate;
        break;
      }
    }
  }
  return dos;
}

TEST(DosNames, ManyNamesSharingAStemGetTheLowestFreeNumbers) {
  std::vector<std::string> names;
  // Photos: one stem, past the numbers that shorten the stem (~10, ~100).
  for (int i = 0; i < 150; ++i)
    names.push_back("IMG_20240101_" + std::to_string(1000 + i) + ".jpg");
  // Stems that agree in five characters only meet once the numbers have two digits.
  for (int i = 0; i < 15; ++i) names.push_back("IMG_2x_long_" + std::to_string(i) + ".jpg");
  // Another extension, and names without one.
  for (int i = 0; i < 12; ++i) names.push_back("IMG_20240101_" + std::to_string(i) + ".jpeg");
  for (int i = 0; i < 12; ++i) names.push_back("IMG_20240101_" + std::to_string(i));
  // Short names that hold numbers of the sequence already.
  names.insert(names.end(), {"IMG202~3.JPG", "IMG20~12.JPG", "img202~1.jpe", "IMG2~120.JPG"});
  EXPECT_EQ(assignDosNames(names), aliasesByTheRule(names));
}

// Names held from a listing keep their DOS names; names that came later take none of them,
// not even as their own spelling, and a held name whose file is gone stays taken.
TEST(DosNames, HeldNamesStayAndNoOtherNameTakesThem) {
  struct Case {
    const char* what;
    std::vector<std::string> host;
    // Pairs of host name and the DOS name it already has. The host name is matched by exact
    // spelling: A.txt held does not cover a.txt, which then gets A~1.TXT.
    HeldDosNames held;
    std::vector<std::string> dos;
  };
  for (const Case& c : std::vector<Case>{
           {"a long name that sorts first",
            {"longname-0.txt", "longname-1.txt", "longname-2.txt"},
            {{"longname-1.txt", "LONGNA~1.TXT"}, {"longname-2.txt", "LONGNA~2.TXT"}},
            {"LONGNA~3.TXT", "LONGNA~1.TXT", "LONGNA~2.TXT"}},
           {"a file named like a held alias",
            {"LONGNA~1.TXT", "longname-1.txt"},
            {{"longname-1.txt", "LONGNA~1.TXT"}},
            {"LONGNA~2.TXT", "LONGNA~1.TXT"}},
           {"a held name whose file is gone",
            {"longname-3.txt"},
            {{"longname-1.txt", "LONGNA~1.TXT"}},
            {"LONGNA~2.TXT"}},
           {"a second spelling of a held short name",
            {"short.txt", "SHORT.TXT"},
            {{"short.txt", "SHORT.TXT"}},
            {"SHORT.TXT", "SHORT~1.TXT"}},
           // Short names only, each held under its own spelling or not held at all.
           {"short names held as their own spellings",
            {"a.txt", "B.TXT", "c"},
            {{"a.txt", "A.TXT"}, {"B.TXT", "B.TXT"}, {"gone.txt", "GONE.TXT"}},
            {"A.TXT", "B.TXT", "C"}},
           {"the spelling of a held short name whose file is gone",
            {"a.txt", "b.txt"},
            {{"A.txt", "A.TXT"}},
            {"A~1.TXT", "B.TXT"}},
           {"a short name that a longer one held as its alias",
            {"x.txt", "LONGNA~1.TXT"},
            {{"longname-1.txt", "LONGNA~1.TXT"}},
            {"X.TXT", "LONGNA~2.TXT"}},
       }) {
    EXPECT_EQ(assignDosNames(c.host, c.held), c.dos) << c.what;
  }
}

// One trailing dot is removed, so A.. becomes A. with a dot left. Components made only of dots
// stay as they are, which keeps . and .. usable as directory references.
TEST(DosNames, ATrailingDotIsAnEmptyExtension) {
  struct Case {
    const char* component;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{"NAME.", "NAME"},
                                         {"NAME", "NAME"},
                                         {"A.TXT", "A.TXT"},
                                         {"A..", "A."},
                                         {".", "."},
                                         {"..", ".."},
                                         {"...", "..."},
                                         {"", ""}}) {
    EXPECT_EQ(dosComponent(c.component), c.name) << c.component;
  }
}

// Base and extension are matched separately, so *.* also accepts a name without a dot, while the
// pattern A refuses A.TXT. A question mark may match nothing at the end of the base, as in AB?,
// but in A?C it uses up the C of AC and leaves the pattern's own C unmatched.
TEST(DosNames, Wildcards) {
  struct Case {
    const char* name;
    const char* pattern;
    bool matches;
  };
  for (const Case& c : std::vector<Case>{{"A.TXT", "*.*", true},
                                         {"README", "*.*", true},
                                         {"README", "*", true},
                                         {"A.TXT", "*.TXT", true},
                                         {"A.DOC", "*.TXT", false},
                                         {"ABC.TXT", "A?C.*", true},
                                         {"AC.TXT", "A?C.*", false},
                                         {"AB", "AB?", true},
                                         {"README", "README", true},
                                         {"README", "READ", false},
                                         {"A.TXT", "A", false},
                                         {"A", "A.*", true}}) {
    EXPECT_EQ(matchesPattern(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
  }
}

}  // namespace
}  // namespace dupsnoop::platform::host
