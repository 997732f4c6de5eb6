// Whole runs of mixed directories, the engine with and without readers against the plain
// comparison: hard links, crowds of copies larger than a group, sizes across the first block
// and the chunk, NUL tails up to 128, files that vanish, are replaced, fail or differ from
// their listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dups/content_engine.h"
#include "dups/group_reader.h"
#include "dups/same_run.h"
#include "fakes/fake_dos.h"
#include "fakes/fake_machine.h"
#include "fakes/scenario.h"

namespace dupsnoop::dups {
namespace {

using testing::FakeDos;
using testing::Scenario;

constexpr std::size_t block = ContentEngine::firstBlock;
constexpr std::size_t chunk = GroupBuffers::chunk;

std::string bytesOf(std::size_t length, unsigned seed) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + seed) % 23);
  return bytes;
}

struct MixedFile {
  std::string path;
  std::string contents;
  std::string linkOf;  // not empty: a second name of that path
  bool failRead = false;
  bool failOpen = false;
  bool vanishAtFirstOpen = false;
  bool replaceAtFirstOpen = false;
  std::string replacement;
  FileSize listed = -1;  // the size the listing shows, when not the contents'
};

struct MixedCorpus {
  std::vector<MixedFile> files;
  std::string tail;
};

MixedCorpus mixedCorpus(unsigned seed) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::size_t> around = {0,         1,         127,        128,         200,
                                           block - 1, block,     block + 1,  block + 127, chunk - 1,
                                           chunk,     chunk + 1, chunk + 128};
  std::vector<std::string> originals;
  std::size_t count = 2 + below(4);
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t size = around[below(around.size())];
    if (below(2) == 0 && size > 0) size -= below(std::min<std::size_t>(size, 130));
    std::string bytes = bytesOf(size, static_cast<unsigned>(below(5)));
    // Some end in NULs of their own.
    if (below(4) == 0) bytes.append(below(129), '\0');
    originals.push_back(bytes);
  }
  MixedCorpus corpus;
  bool twoDirs = below(5) != 0;
  std::size_t files = 6 + below(below(3) == 0 ? 60 : 20);
  for (std::size_t k = 0; k < files; ++k) {
    MixedFile f;
    std::string bytes = originals[below(count)];
    switch (below(8)) {
      case 0: bytes.append(below(130), '\0'); break;
      case 1: bytes.append(below(2) == 0 ? 127 : 128, '\0'); break;
      case 2:
        if (!bytes.empty()) {
          std::size_t at = below(4) == 0 ? std::min(bytes.size() - 1, block - 1 + below(3))
                                         : below(bytes.size());
          bytes[at] = static_cast<char>(bytes[at] ^ 0x21);
        }
        break;
      case 3:
        if (below(3) == 0) bytes.clear();
        break;
      case 4:
        if (bytes.size() > 0) bytes.resize(bytes.size() - std::min(bytes.size(), below(3)));
        break;
      default: break;
    }
    std::string dir = twoDirs && below(2) == 0 ? "C:\\T\\" : "C:\\S\\";
    f.path = dir + "F" + std::to_string(k) + ".DAT";
    f.contents = bytes;
    if (k > 0 && below(10) == 0) f.linkOf = corpus.files[below(corpus.files.size())].path;
    switch (below(40)) {
      case 0: f.failRead = true; break;
      case 1: f.failOpen = true; break;
      case 2: f.vanishAtFirstOpen = true; break;
      case 3:
        f.replaceAtFirstOpen = true;
        f.replacement = originals[below(count)] + std::string(below(3) * 60, '\0');
        break;
      case 4: f.listed = static_cast<FileSize>(originals[below(count)].size()); break;
      default: break;
    }
    corpus.files.push_back(f);
  }
  corpus.tail = twoDirs ? "C:\\S C:\\T C:\\REPORT.TXT" : "C:\\S C:\\S C:\\REPORT.TXT";
  return corpus;
}

void load(Scenario& run, const MixedCorpus& corpus) {
  FakeDos& dos = run.dos;
  dos.addDir("C:\\S");
  dos.addDir("C:\\T");
  for (const MixedFile& f : corpus.files) {
    if (!f.linkOf.empty() && dos.exists(f.linkOf)) {
      dos.addLink(f.path, f.linkOf);
      continue;
    }
    FakeDos::File& file = dos.addFile(f.path, f.contents);
    if (f.failRead) file.readError = FatalError::DeviceIoError;
    if (f.failOpen) file.binaryOpenError = FatalError::PermissionDenied;
    if (f.listed >= 0) file.reportedSize = f.listed;
  }
  auto pending = std::make_shared<std::vector<MixedFile>>();
  for (const MixedFile& f : corpus.files)
    if (f.linkOf.empty() && (f.vanishAtFirstOpen || f.replaceAtFirstOpen)) pending->push_back(f);
  run.machine.tail = corpus.tail;
  if (pending->empty()) return;
  // All of them at the first binary open, whichever file it is for: after the listing, before
  // any file is read, whatever the order the files are opened in.
  dos.onBinaryOpen = [&dos, pending](std::string_view) {
    for (const MixedFile& f : *pending) {
      if (f.vanishAtFirstOpen) {
        dos.remove(f.path);
      } else if (FakeDos::File* file = dos.file(f.path)) {
        file->contents = f.replacement;
        file->modified += 1000;
      }
    }
    pending->clear();
  };
}

// The first line at which the engine's transcript leaves the plain comparison's, both sides.
std::string firstDifference(const Scenario& engineRun, const Scenario& plainRun) {
  const std::vector<std::string>& e = engineRun.transcript;
  const std::vector<std::string>& p = plainRun.transcript;
  std::size_t at = 0;
  while (at < e.size() && at < p.size() && e[at] == p[at]) ++at;
  auto line = [at](const std::vector<std::string>& t) {
    return at < t.size() ? t[at] : std::string("<end>");
  };
  return "line " + std::to_string(at) + " engine [" + line(e) + "] plain [" + line(p) + "]";
}

class MixedDirectories : public ::testing::TestWithParam<int> {};

TEST_P(MixedDirectories, GiveTheSameRunAsThePlainComparison) {
  const int readers = GetParam();
  int withDuplicates = 0, ended = 0;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    MixedCorpus corpus = mixedCorpus(seed);
    Scenario plainRun, engineRun;
    plainRun.comparison = run::Comparison::Plain;
    engineRun.machine.processorCount = readers;
    load(plainRun, corpus);
    load(engineRun, corpus);
    plainRun.run();
    engineRun.run();
    if (engineRun.transcript != plainRun.transcript) {
      std::string features;
      for (const MixedFile& f : corpus.files) {
        features += f.path + " " + std::to_string(f.contents.size());
        if (!f.linkOf.empty()) features += " link of " + f.linkOf;
        if (f.failRead) features += " failRead";
        if (f.failOpen) features += " failOpen";
        if (f.vanishAtFirstOpen) features += " vanish";
        if (f.replaceAtFirstOpen) features += " replace " + std::to_string(f.replacement.size());
        if (f.listed >= 0) features += " listed " + std::to_string(f.listed);
        features += "\n";
      }
      ADD_FAILURE() << "seed " << seed << " " << firstDifference(engineRun, plainRun) << "\n"
                    << features;
      return;
    }
    expectSameEnd(engineRun, plainRun, "C:\\REPORT.TXT", "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
    if (plainRun.aborted) ++ended;
    if (foundDuplicates(plainRun)) ++withDuplicates;
  }
  // The corpus keeps both kinds of run in view: most find copies, some end on a failing file.
  EXPECT_GT(withDuplicates, 150);
  EXPECT_GT(ended, 30);
  EXPECT_LT(ended, 250);
}

// Files that change while the passes run: as each pass's status line is shown, some files get
// new bytes (a copy of another, a NUL tail, a changed byte), shrink, vanish or appear. Both
// runs see the same change at the same moment; the engine checks what it knows as each pass
// begins, so it gives the plain comparison's run.
TEST_P(MixedDirectories, WithFilesThatChangeAsEachPassBeginsGiveThePlainRun) {
  const int readers = GetParam();
  for (unsigned seed = 1; seed <= 150; ++seed) {
    MixedCorpus corpus = mixedCorpus(seed);
    std::mt19937 random(seed * 7919u);
    // For each status line after the first: the changes made as it is shown.
    struct Change {
      std::string path;
      int kind;
      std::string bytes;
    };
    std::vector<std::vector<Change>> changes(2);
    for (auto& atPass : changes) {
      for (int k = 0, n = static_cast<int>(random() % 4); k < n; ++k) {
        const MixedFile& f = corpus.files[random() % corpus.files.size()];
        const MixedFile& other = corpus.files[random() % corpus.files.size()];
        atPass.push_back({f.path, static_cast<int>(random() % 5), other.contents});
      }
    }
    Scenario plainRun, engineRun;
    plainRun.comparison = run::Comparison::Plain;
    engineRun.machine.processorCount = readers;
    for (Scenario* run : {&plainRun, &engineRun}) {
      load(*run, corpus);
      auto shown = std::make_shared<int>(0);
      run->onLine = [run, shown, &changes](const std::string& line) {
        if (!line.starts_with(" ... Snooping in ")) return;
        int pass = (*shown)++;
        if (pass == 0 || pass > 2) return;
        FakeDos& dos = run->dos;
        dos.whileHeld([&] {
          for (const Change& c : changes[static_cast<std::size_t>(pass - 1)]) {
            FakeDos::File* file = dos.file(c.path);
            if (c.kind == 4) {
              if (file) {
                dos.remove(c.path);
              } else {
                dos.addFile(c.path, c.bytes).modified = 5000;
              }
              continue;
            }
            if (!file) continue;
            switch (c.kind) {
              case 0: file->contents = c.bytes; break;
              case 1: file->contents.append(std::size_t{40}, '\0'); break;
              case 2:
                if (!file->contents.empty()) file->contents[file->contents.size() / 2] ^= 0x11;
                break;
              case 3: file->contents.resize(file->contents.size() / 3); break;
            }
            file->modified += 100;
          }
        });
      };
    }
    plainRun.run();
    engineRun.run();
    if (engineRun.transcript != plainRun.transcript) {
      FAIL() << "seed " << seed << " " << firstDifference(engineRun, plainRun);
    }
    expectSameEnd(engineRun, plainRun, "C:\\REPORT.TXT", "seed " + std::to_string(seed));
    if (HasFatalFailure()) return;
  }
}

// The duplicate rule on two contents as they are.
bool sameContent(const std::string& x, const std::string& y) {
  const std::string& longer = x.size() >= y.size() ? x : y;
  const std::string& shorter = x.size() >= y.size() ? y : x;
  if (longer.size() - shorter.size() >= 128) return false;
  if (longer.compare(0, shorter.size(), shorter) != 0) return false;
  return std::all_of(longer.begin() + static_cast<std::ptrdiff_t>(shorter.size()), longer.end(),
                     [](char c) { return c == '\0'; });
}

// Files rewritten while the passes and the readers read them: at some reads, the file being
// read or another one gets new bytes (a copy of another file, a NUL tail, a changed byte, a
// cut), its modification time moved on. No plain run sees the same moments, so each pair shown
// is held against what the two files held: at one moment during the run they were the same
// content. The run ends as one of its own ends, with no file left open.
TEST_P(MixedDirectories, WithFilesRewrittenWhileTheyAreReadShowOnlyPairsThatWereEqualAtOnce) {
  const int readers = GetParam();
  int pairsShown = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    MixedCorpus corpus = mixedCorpus(seed);
    for (MixedFile& f : corpus.files) f.vanishAtFirstOpen = f.replaceAtFirstOpen = false;
    Scenario run;
    run.machine.processorCount = readers;
    load(run, corpus);
    FakeDos& dos = run.dos;
    // Each file's contents from the step they were written at, steps counted by the changes.
    struct Held {
      int from;
      std::string contents;
    };
    std::map<const FakeDos::File*, std::vector<Held>> history;
    for (const MixedFile& f : corpus.files)
      if (FakeDos::File* file = dos.file(f.path))
        history.try_emplace(file, std::vector<Held>{{0, file->contents}});
    int step = 0;
    std::mt19937 random(seed * 104729u);
    dos.onRead = [&](std::string_view path, FileSize) {
      if (random() % 12 != 0) return;
      const MixedFile& pick = corpus.files[random() % corpus.files.size()];
      FakeDos::File* file = dos.file(random() % 2 == 0 ? std::string(path) : pick.path);
      if (!file) return;
      // Mostly the bytes of a file near it in size: a copy the passes may pair it with.
      std::string other = corpus.files[random() % corpus.files.size()].contents;
      for (int tries = 0; tries < 8 && !sameContent(other.substr(0, file->contents.size()),
                                                    file->contents.substr(0, other.size()));
           ++tries)
        other = corpus.files[random() % corpus.files.size()].contents;
      switch (random() % 4) {
        case 0: file->contents = other; break;
        case 1: file->contents.append(random() % 130, '\0'); break;
        case 2:
          if (!file->contents.empty()) file->contents[random() % file->contents.size()] ^= 0x11;
          break;
        default: file->contents.resize(file->contents.size() * (random() % 4) / 4); break;
      }
      file->modified += 1;
      history[file].push_back({++step, file->contents});
    };
    run.run();
    const std::string context = "seed " + std::to_string(seed);
    ASSERT_TRUE(run.exitCode == 0 || run.aborted) << context;
    EXPECT_EQ(dos.openNow(), 0) << context;
    auto equalAtOnce = [&](const std::string& x, const std::string& y) {
      std::string pathX = x.substr(0, x.find_last_not_of(' ') + 1);
      std::string pathY = y.substr(0, y.find_last_not_of(' ') + 1);
      const std::vector<Held>& hx = history.at(dos.file(pathX));
      const std::vector<Held>& hy = history.at(dos.file(pathY));
      auto until = [&](const std::vector<Held>& h, std::size_t k) {
        return k + 1 < h.size() ? h[k + 1].from : step + 1;
      };
      for (std::size_t i = 0; i < hx.size(); ++i)
        for (std::size_t j = 0; j < hy.size(); ++j)
          if (hx[i].from < until(hy, j) && hy[j].from < until(hx, i) &&
              sameContent(hx[i].contents, hy[j].contents))
            return true;
      return false;
    };
    const std::vector<std::string>& t = run.transcript;
    for (std::size_t at = 0; at + 1 < t.size(); ++at) {
      if (!t[at].starts_with(" FILE = ")) continue;
      ++pairsShown;
      EXPECT_TRUE(equalAtOnce(t[at].substr(8), t[at + 1].substr(8)))
          << context << ": [" << t[at] << "] [" << t[at + 1] << "]";
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(pairsShown, 200);
}

INSTANTIATE_TEST_SUITE_P(ContentEngine, MixedDirectories, ::testing::Values(0, 1, 2, 3, 8),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::to_string(param.param) + "Readers";
                         });

}  // namespace
}  // namespace dupsnoop::dups
