// The content engine against the plain comparison: the same result codes, the same exchanged
// paths and the same fatal errors, pair by pair and over whole runs of the program.
#include "dups/content_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dups/group_reader.h"
#include "dups/same_run.h"
#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"
#include "fakes/scenario.h"

namespace dupsnoop::dups {
namespace {

using testing::FakeDos;
using testing::FakeMachine;
using testing::RunAborted;
using testing::Scenario;
using testing::ScriptedInput;

constexpr std::size_t block = ContentEngine::firstBlock;
constexpr std::size_t chunk = GroupBuffers::chunk;

std::string pattern(std::size_t length, int seed = 0) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i + seed) % 23);
  return bytes;
}
std::string changedAt(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}
// "F7" and the like, built without the operator+ that the compiler warns about wrongly.
std::string numbered(const char* lead, std::size_t number) {
  std::string name = lead;
  name += std::to_string(number);
  return name;
}
std::string nuls(std::size_t count) { return std::string(count, '\0'); }

// The path as the passes build it: the directory and the 12-character name field.
std::string fieldPath(const std::string& name) {
  std::string path = "C:\\D\\";
  path += name;
  path.append(12 - name.size(), ' ');
  return path;
}

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::testing {
bool operator==(const RunAborted& a, const RunAborted& b) {
  return a.error == b.error && a.path == b.path;
}
}  // namespace dupsnoop::testing

namespace dupsnoop::dups {
namespace {

struct Outcome {
  CompareResult result;
  std::string path1;
  std::string path2;
  std::optional<RunAborted> aborted;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << static_cast<int>(o.result) << " [" << o.path1 << "] [" << o.path2 << "]";
  if (o.aborted) out << " aborted " << static_cast<int>(o.aborted->error) << " " << o.aborted->path;
  return out;
}

// One file system and machine, compared on either way.
struct Bench {
  // readers: those of the engine; none, everything is learnt pair by pair.
  explicit Bench(int readerCount = 0) : readers(readerCount), engine(platform, readerCount) {}
  int readers;
  FakeDos dos;
  FakeMachine machine;
  ScriptedInput keyboard;
  platform::Screen screen;
  platform::Platform platform{screen, keyboard, dos, machine};
  ContentEngine engine;
  PlainComparer plain{platform};

  Outcome compare(Comparer& comparer, const std::string& name1, const std::string& name2) {
    Outcome o{CompareResult::NoMemory, fieldPath(name1), fieldPath(name2), std::nullopt};
    try {
      comparer.compareFiles(o.path1, o.path2, o.result);
    } catch (const RunAborted& failure) {
      o.aborted = failure;
    }
    if (readers <= 1) {  // no reader beside it: nothing open between pairs, a group at a time
      EXPECT_EQ(dos.openNow(), 0) << "a file was left open";
      EXPECT_LE(dos.mostOpenAtOnce(), static_cast<int>(ContentEngine::largestGroup));
    }
    EXPECT_EQ(dos.filesCreated(), 0);
    return o;
  }
};

// ---- single pairs ----

struct PairCase {
  const char* what;
  std::string a;  // contents of A; "<missing>" for no file
  std::string b;
};

const std::string missing = "<missing>";

std::vector<PairCase> tricky() {
  std::string base = pattern(3000);
  return {
      {"two empty files", "", ""},
      {"empty and one NUL", "", nuls(1)},
      {"empty and 127 NULs", "", nuls(127)},
      {"empty and 128 NULs", "", nuls(128)},
      {"a tail of one NUL", base, base + nuls(1)},
      {"a tail of 127 NULs", base, base + nuls(127)},
      {"a tail of 128 NULs", base, base + nuls(128)},
      {"a tail with one byte not NUL", base, base + nuls(60) + "x" + nuls(3)},
      {"both with NUL tails 1 and 120", base + nuls(1), base + nuls(120)},
      {"NUL tails 0 and 127 of a file of NULs inside", nuls(50) + "q" + nuls(70),
       nuls(50) + "q" + nuls(197)},
      {"first byte differs", base, changedAt(base, 0)},
      {"last byte differs", base, changedAt(base, base.size() - 1)},
      {"the same bytes", base, base},
      {"one byte", "z", "z"},
      {"a first block exactly", pattern(block), pattern(block)},
      {"a first block and a byte", pattern(block + 1), pattern(block + 1)},
      {"differs at the last byte of the first block", pattern(block + 9),
       changedAt(pattern(block + 9), block - 1)},
      {"differs at the first byte after the first block", pattern(block + 9),
       changedAt(pattern(block + 9), block)},
      {"differs at the last byte of a long file", pattern(block * 3 + 5),
       changedAt(pattern(block * 3 + 5), block * 3 + 4)},
      {"a long file and a NUL tail reaching past the first block", pattern(block - 20),
       pattern(block - 20) + nuls(100)},
      {"a chunk exactly", pattern(chunk), pattern(chunk)},
      {"a chunk and a tail of NULs across its end", pattern(chunk - 3),
       pattern(chunk - 3) + nuls(90)},
      {"differs after the first chunk", pattern(chunk + 70),
       changedAt(pattern(chunk + 70), chunk + 1)},
      {"a vanished file and an empty one", missing, ""},
      {"a vanished file and NULs", missing, nuls(100)},
      {"a vanished file and a byte", missing, "a"},
      {"two vanished files", missing, missing},
  };
}

void put(FakeDos& dos, const std::string& name, const std::string& contents) {
  if (contents != missing) dos.addFile("C:\\D\\" + name, contents);
  dos.addDir("C:\\D");
}

TEST(ContentEngine, TrickyPairsGiveThePlainAnswerEitherWayRound) {
  for (const PairCase& c : tricky()) {
    for (bool swapped : {false, true}) {
      Bench plainRun, engineRun;
      for (Bench* b : {&plainRun, &engineRun}) {
        put(b->dos, "A.DAT", c.a);
        put(b->dos, "B.DAT", c.b);
      }
      const char* first = swapped ? "B.DAT" : "A.DAT";
      const char* second = swapped ? "A.DAT" : "B.DAT";
      Outcome expected = plainRun.compare(plainRun.plain, first, second);
      EXPECT_EQ(engineRun.compare(engineRun.engine, first, second), expected)
          << c.what << (swapped ? " (B first)" : "");
      // Asked again, from what it has learnt.
      EXPECT_EQ(engineRun.compare(engineRun.engine, first, second), expected)
          << c.what << " asked again";
    }
  }
}

std::int64_t totalRead(const FakeDos& dos);

// A pair that nothing is known of: each file is opened once, for its facts and, unless they
// tell the pair apart, its last block.
TEST(ContentEngine, AFreshPairOpensEachFileOnceUpToItsLastBlock) {
  struct Case {
    const char* what;
    std::string second;
    bool lastBlocksRead;
  };
  const std::string first = pattern(block * 3);
  std::string endsOtherwise = first;
  endsOtherwise.back() = static_cast<char>(endsOtherwise.back() + 1);
  const std::vector<Case> cases = {
      {"the same length, another last byte", endsOtherwise, true},
      {"a little longer, another last byte", endsOtherwise + "x", true},
      {"128 bytes longer", first + std::string(128, 'x'), false},
      {"missing", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench t;
    put(t.dos, "A.DAT", first);
    if (!c.second.empty()) put(t.dos, "B.DAT", c.second);
    Outcome o = t.compare(t.engine, "A.DAT", "B.DAT");
    EXPECT_EQ(o, t.compare(t.plain, "A.DAT", "B.DAT"));
    EXPECT_EQ(o.result, CompareResult::Different);
    Bench fresh;
    put(fresh.dos, "A.DAT", first);
    if (!c.second.empty()) put(fresh.dos, "B.DAT", c.second);
    fresh.compare(fresh.engine, "A.DAT", "B.DAT");
    EXPECT_EQ(fresh.dos.binaryOpens, 2);  // a missing file is asked for once too
    EXPECT_EQ(totalRead(fresh.dos),
              c.lastBlocksRead ? 2 * static_cast<std::int64_t>(ContentEngine::lastBlock) : 0);
  }
}

// A fresh pair alike to its last blocks is confirmed on the handles its probes opened: a copy
// costs one opening of each file, and nothing is left open after the question.
TEST(ContentEngine, AFreshPairOfCopiesOpensEachFileOnce) {
  const std::string bytes = pattern(chunk + 5000);
  for (const std::string& second : {bytes, bytes + nuls(100), changedAt(bytes, 10)}) {
    Bench t;
    put(t.dos, "A.DAT", bytes);
    put(t.dos, "B.DAT", second);
    Outcome o = t.compare(t.engine, "A.DAT", "B.DAT");
    EXPECT_EQ(o.result, second == bytes || second.size() > bytes.size() ? CompareResult::Identical
                                                                        : CompareResult::Different);
    EXPECT_EQ(t.dos.binaryOpens, 2);
    EXPECT_EQ(o, t.compare(t.plain, "A.DAT", "B.DAT"));
  }
}

// A file that nothing is known of, paired with one whose facts are known (told apart from a
// third file by them): it is opened once, for its facts and, unless they tell the pair apart,
// its last block. Its partner is opened again only for its own last block.
TEST(ContentEngine, AFileWhosePartnerIsKnownIsOpenedOnceUpToItsLastBlock) {
  struct Case {
    const char* what;
    std::string second;  // "<link>": a second name of the first
    std::int64_t read;   // by the second pair
  };
  const std::string first = pattern(block * 3);
  const auto last = static_cast<std::int64_t>(ContentEngine::lastBlock);
  const std::vector<Case> cases = {
      {"a little longer, another last byte", changedAt(first, first.size() - 1) + "x", 2 * last},
      {"128 bytes longer", first + std::string(128, 'x'), 0},
      {"a second name of it", "<link>", 0},
      {"missing", missing, 0},
  };
  auto putSecond = [](FakeDos& dos, const std::string& second) {
    if (second == "<link>")
      dos.addLink("C:\\D\\B.DAT", "C:\\D\\A.DAT");
    else
      put(dos, "B.DAT", second);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench t;
    put(t.dos, "A.DAT", first);
    put(t.dos, "C.DAT", first + std::string(500, 'c'));
    putSecond(t.dos, c.second);
    EXPECT_EQ(t.compare(t.engine, "A.DAT", "C.DAT").result, CompareResult::Different);
    ASSERT_EQ(totalRead(t.dos), 0);  // the facts told them apart
    const int opensBefore = t.dos.binaryOpens;
    int opensOfSecond = 0;
    t.dos.onBinaryOpen = [&](std::string_view path) {
      if (path.starts_with("C:\\D\\B.DAT")) ++opensOfSecond;
    };
    Outcome o = t.compare(t.engine, "A.DAT", "B.DAT");
    EXPECT_EQ(opensOfSecond, 1);  // a missing file is asked for once too
    EXPECT_EQ(t.dos.binaryOpens - opensBefore, c.read > 0 ? 2 : 1);
    EXPECT_EQ(totalRead(t.dos), c.read);
    Bench plainSide;
    put(plainSide.dos, "A.DAT", first);
    putSecond(plainSide.dos, c.second);
    EXPECT_EQ(o, plainSide.compare(plainSide.plain, "A.DAT", "B.DAT"));
  }
}

TEST(ContentEngine, OneFileUnderTwoNamesIsNotItsOwnDuplicate) {
  Bench t;
  t.dos.addFile("C:\\D\\A.DAT", pattern(500));
  t.dos.addLink("C:\\D\\B.DAT", "C:\\D\\A.DAT");
  Outcome o = t.compare(t.engine, "A.DAT", "B.DAT");
  EXPECT_EQ(o.result, CompareResult::Different);
  EXPECT_TRUE(t.dos.bytesRead.empty());  // told by the facts alone
  EXPECT_EQ(o, t.compare(t.plain, "A.DAT", "B.DAT"));
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "A.DAT").result, CompareResult::Different);
}

// Every pair of a pool of tricky files on one engine, in both orders: what it learns from one
// pair must not change the answer of another.
TEST(ContentEngine, AllPairsOfAPoolGiveThePlainAnswers) {
  std::string base = pattern(block + 300);
  std::vector<std::string> pool = {"",
                                   nuls(1),
                                   nuls(127),
                                   base,
                                   base + nuls(1),
                                   base + nuls(127),
                                   base + nuls(128),
                                   changedAt(base, 0),
                                   changedAt(base, base.size() - 1),
                                   changedAt(base, block),
                                   base,
                                   pattern(40),
                                   pattern(40) + nuls(3),
                                   pattern(40, 1)};
  Bench plainRun, engineRun;
  for (Bench* b : {&plainRun, &engineRun}) {
    for (std::size_t k = 0; k < pool.size(); ++k) put(b->dos, numbered("F", k), pool[k]);
    put(b->dos, "GONE", missing);
  }
  std::vector<std::string> names;
  for (std::size_t k = 0; k < pool.size(); ++k) names.push_back(numbered("F", k));
  names.push_back("GONE");
  for (const auto& x : names) {
    for (const auto& y : names) {
      EXPECT_EQ(engineRun.compare(engineRun.engine, x, y), plainRun.compare(plainRun.plain, x, y))
          << x << " with " << y;
    }
  }
}

TEST(ContentEngine, LittleFreeStorageGivesThePlainResultCodes) {
  for (std::uint32_t storage : {1000u, 1535u, 1536u, 20000u, 33791u}) {
    Bench plainRun, engineRun;
    for (Bench* b : {&plainRun, &engineRun}) {
      b->machine.storage = storage;
      put(b->dos, "A.DAT", pattern(700));
      put(b->dos, "B.DAT", pattern(700));
      put(b->dos, "C.DAT", pattern(700) + nuls(200));
    }
    for (auto [x, y] : {std::pair{"A.DAT", "B.DAT"}, std::pair{"A.DAT", "C.DAT"}}) {
      EXPECT_EQ(engineRun.compare(engineRun.engine, x, y), plainRun.compare(plainRun.plain, x, y))
          << storage << " bytes free, " << x << " with " << y;
    }
  }
}

// ---- failing files ----

struct FailureCase {
  const char* what;
  std::string a;
  std::string b;
  bool failA;  // which file fails; the other is readable
  bool onOpen;
};

TEST(ContentEngine, AFileThatCannotBeReadEndsTheRunWhereThePlainWayDoes) {
  std::string base = pattern(2000);
  std::vector<FailureCase> cases = {
      {"open fails, first file", base, base, true, true},
      {"open fails, second file", base, base, false, true},
      {"read fails, first file", base, base, true, false},
      {"read fails, second file", base, base, false, false},
      {"read fails in an empty file", "", "", false, false},
      {"read fails in the shorter file whose partner's tail is not NUL", base, base + "xyz", true,
       false},
      {"read fails in the longer file", base, base + nuls(5), false, false},
      {"read fails, lengths too far apart", base, base + nuls(300), false, false},
  };
  for (const FailureCase& c : cases) {
    Bench plainRun, engineRun;
    for (Bench* b : {&plainRun, &engineRun}) {
      put(b->dos, "A.DAT", c.a);
      put(b->dos, "B.DAT", c.b);
      put(b->dos, "C.DAT", base);
      FakeDos::File& failing = *b->dos.file(c.failA ? "C:\\D\\A.DAT" : "C:\\D\\B.DAT");
      if (c.onOpen) {
        failing.binaryOpenError = FatalError::PermissionDenied;
      } else {
        failing.readError = FatalError::DeviceIoError;
      }
    }
    // A readable pair first, so that the engine has learnt something of C.
    EXPECT_EQ(engineRun.compare(engineRun.engine, "C.DAT", c.failA ? "B.DAT" : "A.DAT"),
              plainRun.compare(plainRun.plain, "C.DAT", c.failA ? "B.DAT" : "A.DAT"))
        << c.what;
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(engineRun.compare(engineRun.engine, "A.DAT", "B.DAT"),
                plainRun.compare(plainRun.plain, "A.DAT", "B.DAT"))
          << c.what;
      EXPECT_EQ(engineRun.compare(engineRun.engine, "B.DAT", "C.DAT"),
                plainRun.compare(plainRun.plain, "B.DAT", "C.DAT"))
          << c.what;
    }
  }
}

// ---- files that change during the run ----

struct Change {
  const char* what;
  std::string before;
  std::string after;  // missing: the file is removed
};

// A and B are compared, then B changes and a pass begins: the engine answers for the file as
// it is now.
TEST(ContentEngine, AFileChangedBetweenPairsIsReadAgain) {
  std::string base = pattern(block + 500);
  std::vector<Change> changes = {
      {"becomes a copy", changedAt(base, 7), base},
      {"stops being a copy", base, changedAt(base, base.size() - 1)},
      {"shrinks to a NUL-tail copy", base + "more", base + nuls(4)},
      {"shrinks away from a copy", base, base.substr(0, 100)},
      {"vanishes", base, missing},
      {"grows a NUL tail", base, base + nuls(100)},
  };
  for (const Change& c : changes) {
    Bench plainRun, engineRun;
    for (Bench* b : {&plainRun, &engineRun}) {
      put(b->dos, "A.DAT", base);
      put(b->dos, "B.DAT", c.before);
    }
    EXPECT_EQ(engineRun.compare(engineRun.engine, "A.DAT", "B.DAT"),
              plainRun.compare(plainRun.plain, "A.DAT", "B.DAT"))
        << c.what << ", before";
    for (Bench* b : {&plainRun, &engineRun}) {
      if (c.after == missing) {
        b->dos.remove("C:\\D\\B.DAT");
      } else {
        FakeDos::File& f = *b->dos.file("C:\\D\\B.DAT");
        f.contents = c.after;
        f.modified += 1;
      }
    }
    engineRun.engine.beginPass('C');
    EXPECT_EQ(engineRun.compare(engineRun.engine, "A.DAT", "B.DAT"),
              plainRun.compare(plainRun.plain, "A.DAT", "B.DAT"))
        << c.what << ", after";
  }
}

// Identical is never answered from what was learnt before without looking at both files
// again, however short the time since.
TEST(ContentEngine, IdenticalIsCheckedAgainstTheFilesAsTheyAreNow) {
  std::string base = pattern(block + 500);
  for (bool sameLength : {true, false}) {
    Bench t;
    put(t.dos, "A.DAT", base);
    put(t.dos, "B.DAT", base);
    EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Identical);
    FakeDos::File& f = *t.dos.file("C:\\D\\B.DAT");
    f.contents = sameLength ? changedAt(base, 3) : base + "x";
    f.modified += 1;
    Outcome now = t.compare(t.engine, "A.DAT", "B.DAT");
    EXPECT_EQ(now, t.compare(t.plain, "A.DAT", "B.DAT"));
    EXPECT_EQ(now.result, CompareResult::Different);
  }
}

// A file of a class of equal files that is rewritten while a later group reads it (after its
// open found it as it was) is no bridge: what the group read of it tells nothing of the files
// it was found equal to before. Neither a file read beside it joins their class, nor is its
// class taken to differ from theirs; the files that did not change keep their plain answers.
TEST(ContentEngine, AFileRewrittenWhileItsGroupReadsItJoinsNoClassThroughIt) {
  const std::string base = pattern(3000);
  const std::string other = changedAt(base, 7);
  struct Case {
    const char* what;
    std::string c;         // the third file, read in a group with B
    std::string bDuring;   // B's new bytes, written as that group first reads B
    std::string fromBase;  // the plain answer of A against C
  };
  const std::vector<Case> cases = {
      {"rewritten to the third file's bytes", other, other, "different"},
      {"rewritten to the third file's bytes, NUL tail", other + nuls(60), other, "different"},
      {"rewritten to the third file's bytes, shorter", other, other + nuls(9), "different"},
      {"rewritten away from a copy of its class", base, other, "identical"},
      {"rewritten away from a NUL-tail copy", base + nuls(100), other, "identical"},
  };
  for (const Case& c : cases) {
    const std::string what = c.what;
    Bench t;
    put(t.dos, "A.DAT", base);
    put(t.dos, "B.DAT", base);
    put(t.dos, "C.DAT", c.c);
    ASSERT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Identical) << what;
    bool written = false;
    t.dos.onRead = [&](std::string_view path, FileSize) {
      if (written || path != "C:\\D\\B.DAT") return;
      written = true;
      FakeDos::File& b = *t.dos.file("C:\\D\\B.DAT");
      b.contents = c.bDuring;
      b.modified += 1;
    };
    t.compare(t.engine, "C.DAT", "B.DAT");
    ASSERT_TRUE(written) << what;
    t.dos.onRead = nullptr;
    Outcome now = t.compare(t.engine, "A.DAT", "C.DAT");
    EXPECT_EQ(now, t.compare(t.plain, "A.DAT", "C.DAT")) << what;
    EXPECT_EQ(now.result == CompareResult::Identical ? "identical" : "different", c.fromBase)
        << what;
  }
}

// A file replaced as it is opened: the engine works on what it finds open, as the plain way.
TEST(ContentEngine, AFileReplacedAsItIsOpenedGivesThePlainAnswer) {
  std::string base = pattern(3000);
  for (const std::string& replacement : {base, base + nuls(9), changedAt(base, 2), std::string()}) {
    Bench plainRun, engineRun;
    for (Bench* b : {&plainRun, &engineRun}) {
      put(b->dos, "A.DAT", base);
      put(b->dos, "B.DAT", "old");
      b->dos.onBinaryOpen = [b, replacement](std::string_view path) {
        if (path.starts_with("C:\\D\\B.DAT")) {
          FakeDos::File& f = *b->dos.file("C:\\D\\B.DAT");
          if (f.contents == "old") {
            f.contents = replacement;
            f.modified += 1;
          }
        }
      };
    }
    EXPECT_EQ(engineRun.compare(engineRun.engine, "A.DAT", "B.DAT"),
              plainRun.compare(plainRun.plain, "A.DAT", "B.DAT"));
  }
}

// ---- how much is read ----

std::int64_t readOf(const FakeDos& dos, const std::string& name) {
  auto it = dos.bytesRead.find("C:\\S\\" + name);
  return it == dos.bytesRead.end() ? 0 : it->second;
}

// How often a file was opened for reading, by its path as the passes name it (the name field,
// padded with spaces).
std::ptrdiff_t opensOf(const FakeDos& dos, const std::string& path) {
  const std::string opened = "open binary " + path;
  return std::count_if(dos.log.begin(), dos.log.end(), [&opened](const std::string& line) {
    return line.starts_with(opened) &&
           line.find_first_not_of(' ', opened.size()) == std::string::npos;
  });
}

// Many files of one size that differ only in their last byte: each is read at its last block
// only, so that the crowd costs far less than it holds; the copies have their first block read
// (when a reader probes it) and are read once more, whole, for their confirmation. A copy
// followed by 00h bytes reads those too, and as many before its last block.
TEST(ContentEngine, ACrowdOfFilesOfOneSizeIsReadAtItsEnds) {
  constexpr auto last = static_cast<std::int64_t>(ContentEngine::lastBlock);
  for (int processors : {1, 4}) {
    for (std::size_t size : {std::size_t{3000}, block * 2 + 77}) {
      Scenario run;
      run.machine.processorCount = processors;
      std::string base = pattern(size);
      const int crowd = 60;
      for (int k = 0; k < crowd; ++k) {
        std::string bytes = base;
        bytes.back() = static_cast<char>(k + 1);
        run.dos.addFile("C:\\S\\F" + std::to_string(k), bytes);
      }
      run.dos.addFile("C:\\S\\COPY1", run.dos.file("C:\\S\\F10")->contents);
      run.dos.addFile("C:\\S\\COPY2", run.dos.file("C:\\S\\F20")->contents + nuls(9));
      run.machine.tail = "C:\\S";
      run.run();
      ASSERT_EQ(run.exitCode, 0);
      const auto whole = static_cast<std::int64_t>(size);
      const std::int64_t copy = last + std::min<std::int64_t>(whole, block) + whole;
      const std::string what =
          std::to_string(size) + " bytes, " + std::to_string(processors) + " processors";
      for (int k = 0; k < crowd; ++k) {
        std::string name = numbered("F", k);
        EXPECT_LE(readOf(run.dos, name), k == 10 || k == 20 ? copy : last) << name << ", " << what;
      }
      EXPECT_LE(readOf(run.dos, "COPY1"), copy) << what;
      EXPECT_LE(readOf(run.dos, "COPY2"), copy + 2 * 9) << what;
      EXPECT_EQ(std::count_if(run.transcript.begin(), run.transcript.end(),
                              [](const std::string& l) { return l.starts_with(" DUP  = "); }),
                2)
          << what;
    }
  }
}

// Files alike to their last blocks (one kind: core length and last block) that fit in one
// group are read side by side without a probe of their first blocks: nearly always copies, and
// the group's first chunk, the first block, tells the others apart as well. A kind larger than a
// group has its first blocks probed to sort it into groups. Either way, files that differ at
// their start are read no further, with readers or without.
TEST(ContentEngine, AKindIsToldApartAtItsFirstBlocksWhateverItsSize) {
  for (int family : {3, static_cast<int>(ContentEngine::largestGroup) + 4}) {
    for (int processors : {1, 2, 4}) {
      const std::string what =
          std::to_string(family) + " alike, " + std::to_string(processors) + " processors";
      Scenario run;
      run.machine.processorCount = processors;
      const std::string pair = pattern(block * 3 + 5);
      run.dos.addFile("C:\\S\\P1", pair);
      run.dos.addFile("C:\\T\\P2", pair);
      const std::string bytes = pattern(block * 5 + 9, 3);
      for (int k = 1; k <= family; ++k) {
        std::string alike = bytes;
        alike[0] = static_cast<char>('A' + k);  // alike but for their first bytes
        run.dos.addFile(numbered("C:\\S\\F", k), alike);
      }
      run.machine.tail = "C:\\S C:\\T";
      run.run();
      ASSERT_EQ(run.exitCode, 0) << what;
      EXPECT_TRUE(foundDuplicates(run)) << what;
      const auto pairOnce = static_cast<std::int64_t>(pair.size() + block);
      if (processors == 1) {
        EXPECT_LE(readOf(run.dos, "P1"), pairOnce) << what;
        EXPECT_LE(run.dos.bytesRead["C:\\T\\P2"], pairOnce) << what;
      }
      for (int k = 1; k <= family; ++k) {
        EXPECT_LE(readOf(run.dos, numbered("F", k)), static_cast<std::int64_t>(3 * block))
            << numbered("F", k) << ", " << what;
        // A kind that fits a group: each file once for its last block, once for its group.
        if (processors == 1 && family <= static_cast<int>(ContentEngine::largestGroup)) {
          EXPECT_LE(opensOf(run.dos, numbered("C:\\S\\F", k)), 2) << numbered("F", k);
        }
      }
    }
  }
}

// Copies in a kind that fits a group go from the probe of their last blocks to their group:
// each is opened for its last block and for its group, never a third time for its first block,
// short or not. With readers (files on a disk start them at once) the answers are the same.
TEST(ContentEngine, CopiesInAKindThatFitsAGroupAreNotProbedAtTheirStarts) {
  for (std::size_t size : {ContentEngine::shortCore - 100, 3 * ContentEngine::shortCore}) {
    for (int processors : {1, 2, 4}) {
      const std::string what =
          std::to_string(size) + " bytes, " + std::to_string(processors) + " processors";
      Scenario run;
      run.machine.processorCount = processors;
      run.dos.readsWait = processors > 1;
      const std::string copy = pattern(size, 7);
      for (int k = 1; k <= 3; ++k) {
        run.dos.addFile(numbered("C:\\S\\C", k), copy);
        run.dos.addFile(numbered("C:\\T\\D", k), copy);
      }
      run.machine.tail = "C:\\S C:\\T";
      run.run();
      ASSERT_EQ(run.exitCode, 0) << what;
      EXPECT_TRUE(foundDuplicates(run)) << what;
      // The pass thread alone: each file once for its last block, once for its group.
      // (Readers racing the pass thread may open a file once more for a pair it asks.)
      if (processors > 1) continue;
      for (const char* lead : {"C:\\S\\C", "C:\\T\\D"})
        for (int k = 1; k <= 3; ++k)
          EXPECT_LE(opensOf(run.dos, numbered(lead, k)), 2) << numbered(lead, k) << ", " << what;
    }
  }
}

// A copy followed by 128 00h bytes or more has the core and last block of its original, but
// its length tells it apart: it is not read with the original's group, with readers or without.
TEST(ContentEngine, AFileOfTheKindWhoseLengthTellsItApartIsNotReadWithTheGroup) {
  for (int processors : {1, 4}) {
    Scenario run;
    run.machine.processorCount = processors;
    run.dos.readsWait = processors > 1;
    const std::string original = pattern(block * 3 + 5);
    run.dos.addFile("C:\\S\\ORIGINAL", original);
    run.dos.addFile("C:\\T\\COPY", original);
    run.dos.addFile("C:\\T\\PADDED", original + nuls(static_cast<std::size_t>(tailLimit)));
    run.machine.tail = "C:\\S C:\\T";
    run.run();
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_TRUE(foundDuplicates(run)) << processors << " processors";
    EXPECT_LE(run.dos.bytesRead["C:\\T\\PADDED"],
              static_cast<std::int64_t>(3 * ContentEngine::lastBlock))
        << processors << " processors";
  }
}

// Several copies of one file confirmed together: the first file is read once for all of them.
TEST(ContentEngine, ACopyGroupIsConfirmedInOnePass) {
  Scenario run;
  std::string base = pattern(block * 3);
  for (const char* dir : {"C:\\S\\", "C:\\T\\"}) {
    for (int k = 0; k < 4; ++k) run.dos.addFile(std::string(dir) + numbered("C", k), base);
  }
  run.machine.tail = "C:\\S C:\\T";
  run.run();
  ASSERT_EQ(run.exitCode, 0);
  std::int64_t total = 0;
  for (const auto& [path, bytes] : run.dos.bytesRead) total += bytes;
  // Eight files, each read for its fingerprint and once for its confirmation at most.
  EXPECT_LE(total, 8 * static_cast<std::int64_t>(2 * base.size() + block));
}

// ---- whole runs: the engine and the plain comparison side by side ----

struct Corpus {
  std::vector<std::pair<std::string, std::string>> files;  // path, contents
  std::vector<std::string> failing;                        // paths whose reads fail
  std::vector<std::string> unopenable;                     // paths that exist and do not open
  std::string tail;
};

// Directories of files that are near one another in size and contents: copies, NUL tails of
// 0 to 140 bytes, single changed bytes, empty files, sizes across the first block.
Corpus randomCorpus(unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::string> originals;
  int count = 4 + below(5);
  for (int k = 0; k < count; ++k) {
    std::size_t size = below(4) == 0 ? block - 64 + static_cast<std::size_t>(below(160))
                                     : static_cast<std::size_t>(below(300));
    std::string bytes = pattern(size, below(20));
    if (!bytes.empty()) bytes.back() = static_cast<char>('A' + below(3));
    originals.push_back(bytes);
  }
  Corpus corpus;
  bool twoDirs = below(4) != 0;
  int files = 10 + below(25);
  for (int k = 0; k < files; ++k) {
    std::string bytes = originals[static_cast<std::size_t>(below(count))];
    switch (below(6)) {
      case 0: bytes += nuls(static_cast<std::size_t>(below(141))); break;
      case 1:
        if (!bytes.empty())
          bytes = changedAt(bytes, static_cast<std::size_t>(below(static_cast<int>(bytes.size()))));
        break;
      case 2:
        if (below(3) == 0) bytes.clear();
        break;
      default: break;  // an exact copy
    }
    std::string dir = twoDirs && below(2) == 0 ? "C:\\T\\" : "C:\\S\\";
    corpus.files.emplace_back(dir + numbered("F", k) + ".DAT", bytes);
  }
  corpus.files.emplace_back("C:\\T\\LAST", "x");
  corpus.files.emplace_back("C:\\S\\LAST", "x");
  if (below(5) == 0)
    corpus.failing.push_back(corpus.files[static_cast<std::size_t>(below(files))].first);
  corpus.tail = twoDirs ? "C:\\S C:\\T C:\\REPORT.TXT" : "C:\\S C:\\S C:\\REPORT.TXT";
  if (below(9) == 0)
    corpus.unopenable.push_back(corpus.files[static_cast<std::size_t>(below(files))].first);
  return corpus;
}

void load(Scenario& run, const Corpus& corpus) {
  for (const auto& [path, bytes] : corpus.files) run.dos.addFile(path, bytes);
  for (const auto& path : corpus.failing) run.dos.file(path)->readError = FatalError::DeviceIoError;
  for (const auto& path : corpus.unopenable)
    run.dos.file(path)->binaryOpenError = FatalError::PermissionDenied;
  run.machine.tail = corpus.tail;
}

// With every number of readers, none (all learnt pair by pair) among them.
class RandomDirectories : public ::testing::TestWithParam<int> {};

TEST_P(RandomDirectories, GiveTheSameRunAsThePlainComparison) {
  const int readers = GetParam();
  int runsWithDuplicates = 0;
  for (unsigned seed = 1; seed <= 120; ++seed) {
    Corpus corpus = randomCorpus(seed);
    Scenario plainRun, engineRun;
    plainRun.comparison = run::Comparison::Plain;
    engineRun.machine.processorCount = readers;
    load(plainRun, corpus);
    load(engineRun, corpus);
    plainRun.run();
    engineRun.run();
    ASSERT_EQ(engineRun.transcript, plainRun.transcript) << "seed " << seed;
    for (int r = 1; r <= 25; ++r) ASSERT_EQ(engineRun.row(r), plainRun.row(r)) << "seed " << seed;
    expectSameEnd(engineRun, plainRun, "C:\\REPORT.TXT", "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
    // Each thread a group at a time: the pass thread, and readers on two processors or more.
    const int threads = readers > 1 ? ContentEngine::mostReaders + 1 : 1;
    EXPECT_LE(engineRun.dos.mostOpenAtOnce(),
              threads * static_cast<int>(ContentEngine::largestGroup));
    if (plainRun.exitCode && foundDuplicates(plainRun)) ++runsWithDuplicates;
  }
  EXPECT_GT(runsWithDuplicates, 60) << "most seeds should find duplicates and run to the end";
}

INSTANTIATE_TEST_SUITE_P(ContentEngine, RandomDirectories, ::testing::Values(0, 1, 3, 8),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Readers";
                         });

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::dups {
namespace {

// ---- the passes' question ----

// A list of the files of C:\D, in the given order, as the passes see it.
dosfs::FileList listOf(FakeDos& dos, const std::vector<std::string>& names) {
  dosfs::FileList list(static_cast<std::int16_t>(names.size()));
  for (std::size_t k = 0; k < names.size(); ++k) {
    dosfs::FileEntry& entry = list.entry(static_cast<int>(k + 1));
    entry.name.fill(' ');
    std::copy(names[k].begin(), names[k].end(), entry.name.begin());
    FakeDos::File* f = dos.file("C:\\D\\" + names[k]);
    entry.size = f ? static_cast<FileSize>(f->contents.size()) : 0;
  }
  return list;
}

struct Passes : Bench {
  using Bench::Bench;
  std::string dir = "C:\\D\\";
  dosfs::FileList list;
  void begin(const std::vector<std::string>& names) {
    list = listOf(dos, names);
    engine.beginPasses(dir, dir, list, list, false);
    engine.beginPass('C');
  }
  // The readers stopped, so that what the fake counts can be read.
  void settle() { engine.endPasses(); }
  // Whether the passes would step over the pair of entries i and j.
  bool known(int i, int j) {
    return engine.nextCandidate(ListSide::Source, i, ListSide::Source, j, j + 1) == j + 1;
  }
};

TEST(ContentEngineHook, NothingIsKnownOfFilesNotYetCompared) {
  Passes t;
  put(t.dos, "A.DAT", pattern(900));
  put(t.dos, "B.DAT", pattern(900, 1));
  t.begin({"A.DAT", "B.DAT"});
  EXPECT_FALSE(t.known(1, 2));
  EXPECT_EQ(t.dos.binaryOpens, 0);
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Different);
  EXPECT_TRUE(t.known(1, 2));
  EXPECT_TRUE(t.known(2, 1));
}

TEST(ContentEngineHook, CopiesAreNeverKnownDifferent) {
  Passes t;
  put(t.dos, "A.DAT", pattern(block + 10));
  put(t.dos, "B.DAT", pattern(block + 10) + nuls(20));
  put(t.dos, "C.DAT", pattern(block + 10));
  t.begin({"A.DAT", "B.DAT", "C.DAT"});
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Identical);
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "C.DAT").result, CompareResult::Identical);
  EXPECT_FALSE(t.known(1, 2));
  EXPECT_FALSE(t.known(2, 3));
  EXPECT_FALSE(t.known(1, 3));
}

// A file whose reading failed is never skipped: every pair with it goes the plain way, which
// ends the run where it would have ended.
TEST(ContentEngineHook, AFileThatFailedIsNeverSkipped) {
  Passes t;
  put(t.dos, "A.DAT", pattern(890) + nuls(10));
  put(t.dos, "B.DAT", pattern(890));
  put(t.dos, "C.DAT", pattern(890) + "nonul");
  t.dos.file("C:\\D\\B.DAT")->readError = FatalError::DeviceIoError;
  t.begin({"A.DAT", "B.DAT", "C.DAT"});
  // The plain way reads only the longer file's tail here, finds it is not NUL, and goes on.
  Outcome o = t.compare(t.engine, "B.DAT", "C.DAT");
  EXPECT_FALSE(o.aborted.has_value());
  EXPECT_EQ(o.result, CompareResult::Different);
  EXPECT_FALSE(t.known(2, 3));
  EXPECT_FALSE(t.known(1, 2));
  // Here the tail is all NUL, so the common bytes are read, and B's reading fails.
  Outcome fatal = t.compare(t.engine, "A.DAT", "B.DAT");
  EXPECT_EQ(fatal, t.compare(t.plain, "A.DAT", "B.DAT"));
  ASSERT_TRUE(fatal.aborted.has_value());
  EXPECT_EQ(fatal.aborted->error, FatalError::DeviceIoError);
  EXPECT_EQ(fatal.aborted->path, "C:\\D\\B.DAT");
}

// What the passes were told of a file holds until the next pass begins: then a changed file
// is looked at again before any pair with it is skipped.
TEST(ContentEngineHook, AChangedFileIsNoLongerSkippedOnceTheNextPassBegins) {
  Passes t;
  put(t.dos, "A.DAT", pattern(900));
  put(t.dos, "B.DAT", pattern(900, 1));
  put(t.dos, "C.DAT", pattern(900, 2));
  t.begin({"A.DAT", "B.DAT", "C.DAT"});
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Different);
  ASSERT_TRUE(t.known(1, 2));
  FakeDos::File& b = *t.dos.file("C:\\D\\B.DAT");
  b.contents = pattern(900);
  b.modified += 1;
  t.engine.beginPass('C');
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "C.DAT").result, CompareResult::Different);
  EXPECT_FALSE(t.known(1, 2));
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Identical);
}

// A file that cannot be found any more when its pair comes is nobody's duplicate, not even of
// a file of NUL bytes, and nothing is created for it.
TEST(ContentEngineHook, AVanishedFileIsNobodysDuplicate) {
  Passes t;
  put(t.dos, "A.DAT", nuls(40));
  put(t.dos, "B.DAT", "b");
  put(t.dos, "GONE.DAT", "was here");
  t.begin({"A.DAT", "B.DAT", "GONE.DAT"});
  t.dos.remove("C:\\D\\GONE.DAT");
  EXPECT_EQ(t.compare(t.engine, "GONE.DAT", "B.DAT").result, CompareResult::Different);
  EXPECT_TRUE(t.known(3, 2));
  Outcome o = t.compare(t.engine, "GONE.DAT", "A.DAT");
  EXPECT_EQ(o.result, CompareResult::Different);
  EXPECT_EQ(o, t.compare(t.plain, "GONE.DAT", "A.DAT"));
  EXPECT_TRUE(t.known(3, 1));
  EXPECT_FALSE(t.dos.exists("C:\\D\\GONE.DAT"));
}

// ---- readers beside the pairs ----

std::int64_t totalRead(const FakeDos& dos) {
  std::int64_t total = 0;
  for (const auto& [path, bytes] : dos.bytesRead) total += bytes;
  return total;
}

// Copies with and without NUL tails, near misses, a few files of near sizes and a crowd of
// them: every pair gets the plain answer, each file is read about once, and asking every pair
// again reads nothing.
TEST(ContentEngineAhead, EachFileIsReadAboutOnceAndPairsAskedAgainReadNothing) {
  std::vector<std::pair<std::string, std::string>> files;
  files.reserve(32);
  std::string big = pattern(chunk * 2 + 333);
  files.emplace_back("BIG.DAT", big);
  files.emplace_back("BIGPAD.DAT", big + nuls(100));
  files.emplace_back("BIGNEAR.DAT", changedAt(big, big.size() - 1));
  for (int k = 0; k < 12; ++k) files.emplace_back(numbered("C", k), pattern(block + 40, k % 5));
  files.emplace_back("SMALL.DAT", pattern(700));
  files.emplace_back("SMALLCPY.DAT", pattern(700) + nuls(3));
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) names.push_back(name);
  for (int readers : {1, 4}) {
    Passes engineSide(readers), plainSide;
    for (Passes* t : {&engineSide, &plainSide})
      for (const auto& [name, bytes] : files) put(t->dos, name, bytes);
    engineSide.begin(names);
    int identical = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        Outcome o = engineSide.compare(engineSide.engine, names[i], names[j]);
        EXPECT_EQ(o, plainSide.compare(plainSide.plain, names[i], names[j]))
            << names[i] << " " << names[j];
        if (o.result == CompareResult::Identical) ++identical;
      }
    }
    engineSide.settle();
    // Its probed blocks and its core; a file that stands for its class in a second group (as
    // readers racing the pairs can make it) reads its core once more.
    for (const auto& [name, bytes] : files) {
      EXPECT_LE(engineSide.dos.bytesRead["C:\\D\\" + name],
                static_cast<std::int64_t>(2 * bytes.size() + 3 * block))
          << name << ", " << readers << " readers";
    }
    std::int64_t once = totalRead(engineSide.dos);
    for (std::size_t i = 0; i < names.size(); ++i)
      for (std::size_t j = i + 1; j < names.size(); ++j)
        engineSide.compare(engineSide.engine, names[i], names[j]);
    EXPECT_EQ(totalRead(engineSide.dos), once) << readers << " readers";
    // BIG with BIGPAD; SMALL with SMALLCPY; the crowd in five patterns: 3, 3, 2, 2, 2 files.
    EXPECT_EQ(identical, 1 + 1 + 3 + 3 + 1 + 1 + 1);
  }
}

// Copies once confirmed are Identical again without another read or open: only their facts
// are asked again.
TEST(ContentEngineAhead, ConfirmedCopiesAreIdenticalAgainWithoutAnotherRead) {
  Passes t(3);
  std::string big = pattern(chunk + 999);
  put(t.dos, "A.DAT", big);
  put(t.dos, "B.DAT", big + nuls(127));
  put(t.dos, "C.DAT", big);
  put(t.dos, "D.DAT", pattern(500));
  put(t.dos, "E.DAT", pattern(500) + nuls(9));
  t.begin({"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"});
  for (int round = 0; round < 2; ++round) {
    t.settle();
    std::int64_t before = totalRead(t.dos);
    int opens = t.dos.binaryOpens;
    EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Identical);
    EXPECT_EQ(t.compare(t.engine, "C.DAT", "B.DAT").result, CompareResult::Identical);
    EXPECT_EQ(t.compare(t.engine, "A.DAT", "C.DAT").result, CompareResult::Identical);
    EXPECT_EQ(t.compare(t.engine, "D.DAT", "E.DAT").result, CompareResult::Identical);
    if (round == 1) {
      EXPECT_EQ(totalRead(t.dos), before);
      EXPECT_EQ(t.dos.binaryOpens, opens);
    }
  }
}

// Copies that one reader probes side by side are read as their group on the handles of their
// probes: each is opened once. Pairs of files told apart at their last blocks fill the queue,
// so that each reader takes eight probes at a time, and the copies, the smallest files, come
// first; the pass thread asks about one pair of the others only, and leaves the rest to the
// readers.
TEST(ContentEngineAhead, CopiesProbedInOneBatchAreReadAsTheirGroupOnTheSameHandles) {
  Passes t(2);
  t.dos.readsWait = true;
  std::vector<std::string> names;
  const std::string copy = pattern(3 * block, 5);
  for (int k = 1; k <= 4; ++k) {
    names.push_back(numbered("COPY", static_cast<std::size_t>(k)));
    put(t.dos, names.back(), copy);
  }
  for (std::size_t k = 0; k < 60; ++k) {
    const std::string bytes = pattern(4 * block + 300 * k, static_cast<int>(k));
    names.push_back(numbered("G", k));
    put(t.dos, names.back(), bytes);
    names.push_back(numbered("H", k));
    put(t.dos, names.back(), changedAt(bytes, bytes.size() - 1));
  }
  t.begin(names);
  EXPECT_EQ(t.compare(t.engine, "G0", "H0").result, CompareResult::Different);
  auto copiesRead = [&] {
    bool all = true;
    t.dos.whileHeld([&] {
      for (int k = 1; k <= 4; ++k) {
        auto it = t.dos.bytesRead.find(numbered("C:\\D\\COPY", static_cast<std::size_t>(k)));
        all = all && it != t.dos.bytesRead.end() &&
              it->second >= static_cast<std::int64_t>(copy.size());
      }
    });
    return all;
  };
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!copiesRead() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  t.settle();
  ASSERT_TRUE(copiesRead());
  for (int k = 1; k <= 4; ++k) {
    const std::string path = fieldPath(numbered("COPY", static_cast<std::size_t>(k)));
    EXPECT_EQ(opensOf(t.dos, path), 1) << path;
  }
  for (int k = 2; k <= 4; ++k)
    EXPECT_EQ(t.compare(t.engine, "COPY1", numbered("COPY", static_cast<std::size_t>(k))).result,
              CompareResult::Identical);
}

// A file that changes while the readers may be reading it: a pair that would be Identical
// looks again and sees the change; one told apart by what was read before the change sees it
// once the next pass begins.
TEST(ContentEngineAhead, AFileChangedAfterTheReadersBeganIsNotTakenAsItWas) {
  Passes t(3);
  std::string bytes = pattern(block * 2);
  put(t.dos, "A.DAT", bytes);
  put(t.dos, "B.DAT", bytes);
  put(t.dos, "C.DAT", bytes);
  t.begin({"A.DAT", "B.DAT", "C.DAT"});
  FakeDos::File& b = *t.dos.file("C:\\D\\B.DAT");
  t.dos.whileHeld([&] {
    b.contents = changedAt(bytes, 5);
    b.modified += 1;
  });
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT"), t.compare(t.plain, "A.DAT", "B.DAT"));
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "B.DAT").result, CompareResult::Different);
  EXPECT_EQ(t.compare(t.engine, "A.DAT", "C.DAT").result, CompareResult::Identical);
  // Grown by a NUL tail, and a pass begins: read again, and a copy.
  t.dos.whileHeld([&] {
    b.contents = bytes + nuls(20);
    b.modified += 1;
  });
  t.engine.beginPass('C');
  EXPECT_EQ(t.compare(t.engine, "C.DAT", "B.DAT"), t.compare(t.plain, "C.DAT", "B.DAT"));
}

// Files that vanished or cannot be read by the time the readers look: the same answers and
// the same end of the run as the plain comparison.
TEST(ContentEngineAhead, VanishedAndFailingFilesGiveThePlainAnswers) {
  struct Case {
    const char* what;
    std::function<void(FakeDos&)> spoil;
  };
  const std::vector<Case> cases = {
      {"a file vanished", [](FakeDos& dos) { dos.remove("C:\\D\\B.DAT"); }},
      {"a read fails",
       [](FakeDos& dos) { dos.file("C:\\D\\B.DAT")->readError = FatalError::DeviceIoError; }},
      {"an open fails",
       [](FakeDos& dos) {
         dos.file("C:\\D\\C.DAT")->binaryOpenError = FatalError::PermissionDenied;
       }},
      {"a first file vanished", [](FakeDos& dos) { dos.remove("C:\\D\\A.DAT"); }},
  };
  for (const Case& c : cases) {
    for (int readers : {1, 3}) {
      Passes engineSide(readers), plainSide;
      for (Passes* t : {&engineSide, &plainSide}) {
        put(t->dos, "A.DAT", nuls(60));
        put(t->dos, "B.DAT", nuls(100));
        put(t->dos, "C.DAT", "");
        put(t->dos, "D.DAT", pattern(block + 5));
        put(t->dos, "E.DAT", pattern(block + 5) + nuls(1));
        t->list = listOf(t->dos, {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"});
        c.spoil(t->dos);
      }
      engineSide.engine.beginPasses(engineSide.dir, engineSide.dir, engineSide.list,
                                    engineSide.list, false);
      engineSide.engine.beginPass('C');
      const std::vector<std::string> names = {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"};
      for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = i + 1; j < names.size(); ++j) {
          EXPECT_EQ(engineSide.compare(engineSide.engine, names[i], names[j]),
                    plainSide.compare(plainSide.plain, names[i], names[j]))
              << c.what << ", " << readers << " readers: " << names[i] << " " << names[j];
        }
      }
    }
  }
}

// Whole runs in which a file is replaced as it is first opened, before anything of it is read:
// the facts come from the open file, not from the listing, whichever thread opens it first.
TEST(ContentEngineAhead, AFileReplacedAsItIsFirstOpenedGivesThePlainRun) {
  std::string base = pattern(block + 700);
  struct Case {
    const char* what;
    std::string replacement;
  };
  const std::vector<Case> cases = {
      {"becomes a copy", base},
      {"becomes a copy with a NUL tail", base + nuls(50)},
      {"becomes a near miss", changedAt(base, base.size() - 1)},
      {"becomes empty", ""},
  };
  for (const Case& c : cases) {
    for (int readers : {0, 1, 3}) {
      Scenario plainRun, engineRun;
      plainRun.comparison = run::Comparison::Plain;
      engineRun.machine.processorCount = readers;
      for (Scenario* r : {&plainRun, &engineRun}) {
        r->dos.addFile("C:\\S\\A.DAT", base);
        r->dos.addFile("C:\\S\\B.DAT", base + nuls(3));
        r->dos.addFile("C:\\T\\X.DAT", changedAt(base, 9));  // listed near A and B
        r->dos.addFile("C:\\T\\Y.DAT", base + nuls(100));
        r->machine.tail = "C:\\S C:\\T C:\\REPORT.TXT";
        FakeDos& dos = r->dos;
        std::string replacement = c.replacement;
        dos.onBinaryOpen = [&dos, replacement](std::string_view path) {
          FakeDos::File* f = dos.file("C:\\T\\X.DAT");
          if (f != nullptr && path.starts_with("C:\\T\\X.DAT") && f->modified < 1000) {
            f->contents = replacement;
            f->modified = 1000;
          }
        };
      }
      plainRun.run();
      engineRun.run();
      EXPECT_EQ(engineRun.transcript, plainRun.transcript)
          << c.what << ", " << readers << " readers";
      EXPECT_EQ(engineRun.fileContents("C:\\REPORT.TXT"), plainRun.fileContents("C:\\REPORT.TXT"))
          << c.what << ", " << readers << " readers";
    }
  }
}

// Memory that runs out on a reader ends the run as it would on the program's own thread:
// through the fatal error path with "Out of memory", not by a crash.
TEST(ContentEngineAhead, MemoryThatRunsOutOnAReaderEndsTheRunWithOutOfMemory) {
  for (int readers : {1, 3}) {
    Scenario run;
    run.machine.processorCount = readers;
    std::string base = pattern(block + 10);
    for (int k = 0; k < 8; ++k)
      run.dos.addFile(std::string("C:\\S\\") + numbered("F", k),
                      base + nuls(static_cast<std::size_t>(k)));
    run.machine.tail = "C:\\S";
    run.dos.onBinaryOpen = [](std::string_view path) {
      if (path.starts_with("C:\\S\\F5")) throw std::bad_alloc();
    };
    run.run();
    ASSERT_TRUE(run.aborted.has_value()) << readers << " readers";
    EXPECT_EQ(run.aborted->error, FatalError::OutOfMemory);
    EXPECT_FALSE(run.exitCode.has_value());
  }
}

// The readers are kept back while the pass thread finds the files in memory and few: such a run
// is read by the pass thread alone. A file on a disk, services that cannot tell, or more files
// than a few call them in, and they read the files that the passes have not reached.
TEST(ContentEngineAhead, ReadersStartWhenTheDiskIsMetOrTheFilesAreMany) {
  struct Case {
    const char* what;
    std::optional<bool> waits;  // what the services tell of every read
    std::size_t pairs;          // the pairs that the pass asks about before it stops
    bool readersRead;
  };
  const std::size_t many = ContentEngine::inlineFiles + 40;
  const std::vector<Case> cases = {
      {"in memory, a few files", false, 9, false},
      {"on a disk", true, 1, true},
      {"the services cannot tell", std::nullopt, 1, true},
      {"in memory, more than a few files", false, many / 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Passes t(4);
    t.dos.readsWait = c.waits;
    // Files of one size, that differ only in their first bytes: each pair reads both last
    // blocks and both first blocks.
    std::vector<std::string> names;
    for (std::size_t k = 0; k < 2 * many; ++k) {
      names.push_back(numbered("F", k));
      std::string bytes = pattern(block * 2);
      bytes[0] = static_cast<char>('A' + k % 26);
      bytes[1] = static_cast<char>('A' + k / 26);
      put(t.dos, names.back(), bytes);
    }
    t.begin(names);
    for (std::size_t k = 0; k < c.pairs; ++k)
      EXPECT_EQ(t.compare(t.engine, names[2 * k], names[2 * k + 1]).result,
                CompareResult::Different);
    // The readers, once started, have the rest of the files to read.
    auto readingThreads = [&] {
      std::size_t count = 0;
      t.dos.whileHeld([&] { count = t.dos.readingThreads.size(); });
      return count;
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (c.readersRead && readingThreads() < 2 && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.settle();
    const auto& readers = t.dos.readingThreads;
    EXPECT_NE(std::find(readers.begin(), readers.end(), std::this_thread::get_id()), readers.end());
    EXPECT_EQ(readers.size() > 1, c.readersRead);
    // Files in memory take no more readers than the file system's cache serves at once.
    if (c.waits == false) {
      EXPECT_LE(readers.size(), static_cast<std::size_t>(1 + ContentEngine::mostReaders));
    }
  }
}

// With little free storage the plain comparison does every pair; nothing is read ahead.
TEST(ContentEngineAhead, NothingIsReadAheadWithLittleFreeStorage) {
  Passes t(3);
  put(t.dos, "A.DAT", pattern(900));
  put(t.dos, "B.DAT", pattern(900));
  t.machine.storage = 33791;
  t.begin({"A.DAT", "B.DAT"});
  EXPECT_EQ(t.dos.binaryOpens, 0);
}

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::dups {
namespace {

// Three copies A, B and C of bytes on each side, the machine's clock at start.
void putThreeCopies(std::initializer_list<Passes*> sides, const std::string& bytes,
                    std::int64_t start) {
  for (Passes* t : sides) {
    t->machine.clockMilliseconds = start;
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) put(t->dos, name, bytes);
  }
}

// B's bytes replaced, and its date with them.
void changeB(Passes& t, const std::string& now) {
  t.dos.whileHeld([&] {
    FakeDos::File& b = *t.dos.file("C:\\D\\B.DAT");
    b.contents = now;
    b.modified += 1;
  });
}

// A copy that changes after the readers began and before its pair comes: on a machine without
// a clock and with one that moves. The pair sees the file as it is now, whatever the readers.
TEST(ContentEngineAhead, ACopyChangedBeforeItsPairIsSeenAsItIsNow) {
  std::string bytes = pattern(block * 2);
  struct Case {
    const char* what;
    std::string now;
  };
  const std::vector<Case> cases = {
      {"a byte changed", changedAt(bytes, 5)},
      {"grown by a byte", bytes + "x"},
      {"cut short", bytes.substr(0, 100)},
  };
  struct Clock {
    std::int64_t start;
    std::int64_t moved;
  };
  const std::vector<Clock> clocks = {{0, 0}, {5000, 21}};
  for (const Case& c : cases) {
    for (const Clock& clock : clocks) {
      for (int readers : {0, 1, 3}) {
        Passes engineSide(readers), plainSide;
        putThreeCopies({&engineSide, &plainSide}, bytes, clock.start);
        engineSide.begin({"A.DAT", "B.DAT", "C.DAT"});
        for (Passes* t : {&engineSide, &plainSide}) {
          changeB(*t, c.now);
          t->machine.clockMilliseconds += clock.moved;
        }
        std::string where = std::string(c.what) + ", clock at " + std::to_string(clock.start) +
                            ", " + std::to_string(readers) + " readers";
        EXPECT_EQ(engineSide.compare(engineSide.engine, "A.DAT", "B.DAT"),
                  plainSide.compare(plainSide.plain, "A.DAT", "B.DAT"))
            << where;
        EXPECT_EQ(engineSide.compare(engineSide.engine, "A.DAT", "C.DAT"),
                  plainSide.compare(plainSide.plain, "A.DAT", "C.DAT"))
            << where;
      }
    }
  }
}

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::dups {
namespace {

// A copy that changes while the pass's check of the files is under way (after its own facts
// were asked): its pair still sees it as it is now.
TEST(ContentEngineAhead, ACopyChangedDuringThePassCheckIsSeenAsItIsNow) {
  std::string bytes = pattern(block * 2);
  for (int readers : {0, 3}) {
    Passes engineSide(readers), plainSide;
    putThreeCopies({&engineSide, &plainSide}, bytes, 5000);
    engineSide.begin({"A.DAT", "B.DAT", "C.DAT"});
    EXPECT_EQ(engineSide.compare(engineSide.engine, "A.DAT", "B.DAT").result,
              CompareResult::Identical);
    EXPECT_EQ(engineSide.compare(engineSide.engine, "A.DAT", "C.DAT").result,
              CompareResult::Identical);
    FakeDos& dos = engineSide.dos;
    dos.onStat = [&](std::string_view path) {
      if (path.starts_with("C:\\D\\C.DAT")) changeB(engineSide, changedAt(bytes, 9));
    };
    engineSide.engine.beginPass('C');
    dos.onStat = nullptr;
    changeB(plainSide, changedAt(bytes, 9));
    EXPECT_EQ(engineSide.compare(engineSide.engine, "A.DAT", "B.DAT"),
              plainSide.compare(plainSide.plain, "A.DAT", "B.DAT"))
        << readers << " readers";
  }
}

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::dups {
namespace {

// Without readers beside it, the engine reads a file only when the passes reach one of its
// pairs: the two large copies of the target are first opened once pass A's pair and pass B's
// status line are on the screen.
TEST(ContentEngine, PairsAndStatusLinesAppearAsThePassesReachThem) {
  Scenario run;
  run.machine.processorCount = 1;
  run.dos.addFile("C:\\S\\A.DAT", "x");
  run.dos.addFile("C:\\T\\B.DAT", "x");
  std::string large = pattern(chunk * 3 + 5);
  run.dos.addFile("C:\\T\\Y.DAT", large);
  run.dos.addFile("C:\\T\\Z.DAT", large);
  run.machine.tail = "C:\\S C:\\T";
  int opensOfLargeFiles = 0;
  run.dos.onBinaryOpen = [&](std::string_view path) {
    if (!path.starts_with("C:\\T\\Y.DAT") && !path.starts_with("C:\\T\\Z.DAT")) return;
    ++opensOfLargeFiles;
    auto shown = [&](const std::string& line) {
      return std::find(run.transcript.begin(), run.transcript.end(), line) != run.transcript.end();
    };
    EXPECT_TRUE(shown(" FILE = C:\\S\\A.DAT       ")) << path;
    EXPECT_TRUE(shown(" DUP  = C:\\T\\B.DAT       ")) << path;
    EXPECT_TRUE(shown(" ... Snooping in C:\\T\\")) << path;
  };
  run.run();
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_GT(opensOfLargeFiles, 0);
  EXPECT_EQ(std::count(run.transcript.begin(), run.transcript.end(), " DUP  = C:\\T\\Z.DAT       "),
            1);
}

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::dups {
namespace {

// One directory given twice: only pass C runs, and its status line is shown after the passes
// were set up. Nothing is read before that line, so a file changed while it is shown is seen as
// it is now, with readers as without them.
TEST(ContentEngine, InOneDirectoryAFileChangedAsTheOnlyPassBeginsIsSeenAsItIsNow) {
  for (int processors : {1, 8}) {
    Scenario run;
    run.machine.processorCount = processors;
    const std::string bytes = pattern(chunk + 77);
    for (int k = 1; k <= 20; ++k)  // none a copy of another (the pattern repeats after 23)
      run.dos.addFile("C:\\S\\F" + std::to_string(k) + ".DAT", pattern(chunk + 77, k));
    run.dos.addFile("C:\\S\\A.DAT", bytes);
    run.dos.addFile("C:\\S\\B.DAT", bytes);
    run.machine.tail = "C:\\S C:\\S";
    std::atomic<int> opensBeforeTheLine = 0;
    std::atomic<bool> lineShown = false;
    int statusLines = 0;
    run.dos.onBinaryOpen = [&](std::string_view) {
      if (!lineShown) ++opensBeforeTheLine;
    };
    run.onLine = [&](const std::string& line) {
      if (!line.starts_with(" ... Snooping in ") || ++statusLines != 2) return;
      run.dos.whileHeld([&] {
        FakeDos::File* b = run.dos.file("C:\\S\\B.DAT");
        b->contents[b->contents.size() / 2] ^= 0x11;
        b->modified += 100;
      });
      lineShown = true;
    };
    run.run();
    ASSERT_EQ(statusLines, 2);
    EXPECT_EQ(opensBeforeTheLine, 0) << processors << " processors";
    EXPECT_FALSE(foundDuplicates(run)) << processors << " processors";
  }
}

}  // namespace
}  // namespace dupsnoop::dups

namespace dupsnoop::dups {
namespace {

// Two names of one file are settled without a read: one directory under two names (only pass
// C runs, and a single file has no pair), and a second name of a file in the other directory.
TEST(ContentEngine, TwoNamesOfOneFileCostNoRead) {
  for (int processors : {1, 4}) {
    Scenario sameDirectory;
    sameDirectory.machine.processorCount = processors;
    sameDirectory.dos.addFile("C:\\S\\BIG.DAT", pattern(chunk * 5));
    sameDirectory.dos.addDir("C:\\T");
    sameDirectory.dos.addLink("C:\\T\\BIG.DAT", "C:\\S\\BIG.DAT");
    sameDirectory.machine.tail = "C:\\S C:\\T";
    sameDirectory.run();
    ASSERT_EQ(sameDirectory.exitCode, 0);
    EXPECT_TRUE(sameDirectory.dos.bytesRead.empty()) << processors << " processors";
    EXPECT_FALSE(foundDuplicates(sameDirectory));
  }
  Scenario linked;
  linked.machine.processorCount = 1;
  linked.dos.addFile("C:\\S\\A.DAT", pattern(chunk * 5));
  linked.dos.addDir("C:\\T");
  linked.dos.addLink("C:\\T\\B.DAT", "C:\\S\\A.DAT");
  linked.machine.tail = "C:\\S C:\\T";
  linked.run();
  ASSERT_EQ(linked.exitCode, 0);
  EXPECT_TRUE(linked.dos.bytesRead.empty());
  EXPECT_FALSE(foundDuplicates(linked));
}

// Copies whose middles are holes: only the bytes around the holes are read, and they are
// copies; a hole in one of them only is read in the other.
TEST(ContentEngine, HolesInEveryFileOfAGroupAreEqualWithoutARead) {
  const std::size_t length = chunk * 40;
  std::string bytes(length, '\0');
  std::copy_n(pattern(1000).begin(), 1000, bytes.begin());
  std::copy_n(pattern(1000, 3).begin(), 1000, bytes.end() - 1000);
  for (int processors : {1, 3}) {
    Scenario run;
    run.machine.processorCount = processors;
    const std::pair<FileSize, FileSize> hole{chunk, length - chunk};
    run.dos.addFile("C:\\S\\A.DAT", bytes).holes = {hole};
    run.dos.addFile("C:\\S\\B.DAT", bytes).holes = {hole};
    run.dos.addFile("C:\\S\\C.DAT", bytes);  // the same bytes, written out
    run.machine.tail = "C:\\S";
    run.run();
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(std::count_if(run.transcript.begin(), run.transcript.end(),
                            [](const std::string& l) { return l.starts_with(" DUP  = "); }),
              2);
    // The chunks around the hole and the probed blocks; with readers racing the pairs, a file
    // may stand for its class in a second group and read its chunks once more.
    for (const char* name : {"A.DAT", "B.DAT"}) {
      EXPECT_LE(readOf(run.dos, name), static_cast<std::int64_t>(4 * chunk + 2 * block))
          << name << ", " << processors << " processors";
    }
  }
}

// How far each pass is goes to the machine as the pass runs, and is taken down at the end.
TEST(ContentEngine, EachPassShowsItsProgressAndTheEndTakesItDown) {
  Scenario run;
  run.machine.processorCount = 1;
  std::string base = pattern(3000);
  run.dos.addFile("C:\\S\\A.DAT", base);
  run.dos.addFile("C:\\S\\B.DAT", base);
  run.dos.addFile("C:\\T\\C.DAT", base);
  run.dos.addFile("C:\\T\\D.DAT", pattern(3000, 1));
  run.machine.tail = "C:\\S C:\\T";
  run.run();
  ASSERT_EQ(run.exitCode, 0);
  std::string passes;
  for (const platform::PassProgress& p : run.machine.progress) {
    if (passes.empty() || passes.back() != p.pass) passes += p.pass;
    EXPECT_LE(p.filesDone, p.filesToRead);
    EXPECT_LE(p.bytesDone, p.bytesToRead);
  }
  EXPECT_EQ(passes, "ABC");
  ASSERT_FALSE(run.machine.progress.empty());
  EXPECT_EQ(run.machine.progress.front().filesToRead, 4);  // pass A: every file has a pair
  EXPECT_EQ(run.machine.progress.front().bytesToRead, 4 * 3000);
  EXPECT_EQ(run.machine.progressCleared, 1);
}

}  // namespace
}  // namespace dupsnoop::dups
