// The binary reading of the host file services from several threads at once, as the content
// engine's readers use it: every byte and every file's facts as a single reader sees them, and
// no handle left open.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "platform/ascii.h"
#include "platform/host/dos_names.h"
#include "platform/host/host_dos.h"

namespace dupsnoop::platform::host {
namespace {

using e2e::TempDir;

// The descriptors this process has open.
int openDescriptors() {
  int count = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++count;
  closedir(d);
  return count - 1;  // the one of the listing itself
}

// The parts one after the other (operator+ on strings draws a wrong warning from the compiler).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

std::string contentsFor(std::size_t file, std::size_t length) {
  std::string bytes(length, '\0');
  std::uint32_t x = static_cast<std::uint32_t>(file) * 2654435761u + 1;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

// One file of the tree: the DOS path a reader asks for, and what it must find there.
struct Target {
  std::string dosPath;
  std::string contents;  // when found
  FileInfo facts;
  BinaryOpen::Status status = BinaryOpen::Status::Opened;
};

FileInfo factsOf(const std::string& hostPath) {
  struct stat st {};
  EXPECT_EQ(stat(hostPath.c_str(), &st), 0) << hostPath;
  return {
      static_cast<FileSize>(st.st_size),
      FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
      static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// Files of many sizes, some across the size from which the host asks for read-ahead, in three
// directories: reached by their exact names; in a case that differs from the host's, the
// directory's too; and by their 8.3 aliases. Some paths end in the spaces of a name field.
// Besides, names that lead nowhere and a directory taken for a file.
std::vector<Target> makeTree(TempDir& dir) {
  const std::size_t sizes[] = {0, 1, 127, 4096, 4097, 70000, 256 * 1024, 300001};
  std::vector<Target> targets;
  std::size_t file = 0;
  auto add = [&](const std::string& hostRelative, std::string dosPath) {
    std::string contents = contentsFor(file, sizes[file % std::size(sizes)]);
    ++file;
    std::string host = dir.write(hostRelative, contents);
    targets.push_back({std::move(dosPath), contents, factsOf(host)});
  };
  for (int k = 0; k < 24; ++k) {
    std::string name = cat({"F", std::to_string(k), ".DAT"});
    add(cat({"EXACT/", name}), cat({dir.path(), "\\EXACT\\", name}));
  }
  for (int k = 0; k < 24; ++k) {
    std::string name = cat({"m", std::to_string(k), ".dat"});
    std::string field = cat({"M", std::to_string(k), ".DAT"});
    field.resize(12, ' ');  // as the passes build a path: the name in its field of 12
    add(cat({"mixedCase/", name}), cat({dir.path(), "\\MIXEDCASE\\", field}));
  }
  std::vector<std::string> longNames;
  for (int k = 0; k < 24; ++k)
    longNames.push_back(cat({"a rather long name ", std::to_string(k), ".contents"}));
  std::vector<std::string> aliases = assignDosNames(longNames);
  for (std::size_t k = 0; k < longNames.size(); ++k) {
    EXPECT_NE(aliases[k], platform::upperAscii(longNames[k]));
    add(cat({"long/", longNames[k]}), cat({dir.path(), "/LONG/", aliases[k]}));
  }
  for (const char* nowhere : {"\\EXACT\\NONE.DAT", "\\NODIR\\F1.DAT", "\\LONG\\A~9.CON"})
    targets.push_back({cat({dir.path(), nowhere}), "", {}, BinaryOpen::Status::Missing});
  dir.mkdir("EXACT/SUB.DAT");
  targets.push_back({cat({dir.path(), "\\EXACT\\SUB.DAT"}), "", {}, BinaryOpen::Status::Failed});
  return targets;
}

struct Failures {
  std::mutex lock;
  std::vector<std::string> seen;
  void add(std::string what) {
    std::lock_guard hold(lock);
    if (seen.size() < 20) seen.push_back(std::move(what));
  }
};

bool sameFacts(const FileInfo& a, const FileInfo& b) {
  return a.length == b.length && a.identity == b.identity &&
         a.modifiedNanoseconds == b.modifiedNanoseconds &&
         a.changedNanoseconds == b.changedNanoseconds;
}

// One reader: goes through the targets in an order of its own, holding a few files open at
// once and reading each in pieces of its own size, then asks past the end of each.
void reader(HostDos& dos, const std::vector<Target>& targets, int seed, Failures& failures) {
  std::vector<std::size_t> order(targets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 random(static_cast<unsigned>(seed));
  std::shuffle(order.begin(), order.end(), random);
  const std::size_t piece = 1000 + static_cast<std::size_t>(seed) * 4093;
  const std::size_t together = 1 + static_cast<std::size_t>(seed) % 4;
  for (std::size_t at = 0; at < order.size(); at += together) {
    struct Held {
      const Target* target;
      int handle;
      FileSize done;
      std::string got;
    };
    std::vector<Held> held;
    for (std::size_t j = at; j < std::min(order.size(), at + together); ++j) {
      const Target& t = targets[order[j]];
      BinaryOpen opened = dos.openBinary(t.dosPath);
      if (opened.status != t.status) {
        failures.add(cat({"open status of ", t.dosPath}));
        if (opened.status == BinaryOpen::Status::Opened) dos.closeBinary(opened.handle);
        continue;
      }
      if (opened.status != BinaryOpen::Status::Opened) continue;
      if (!sameFacts(dos.binaryInfo(opened.handle), t.facts))
        failures.add(cat({"facts of ", t.dosPath}));
      held.push_back({&t, opened.handle, 0, {}});
    }
    // The held files read in turn, a piece of each at a time.
    for (bool more = true; more;) {
      more = false;
      for (Held& h : held) {
        auto length = static_cast<FileSize>(h.target->contents.size());
        if (h.done >= length) continue;
        std::vector<std::uint8_t> bytes(piece);
        if (dos.readAt(h.handle, h.done, bytes)) failures.add(cat({"read of ", h.target->dosPath}));
        std::size_t inFile = static_cast<std::size_t>(
            std::min<FileSize>(length - h.done, static_cast<FileSize>(piece)));
        h.got.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(inFile));
        if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(inFile), bytes.end(),
                        [](std::uint8_t b) { return b != 0; }))
          failures.add(cat({"bytes beyond the end of ", h.target->dosPath}));
        h.done += static_cast<FileSize>(piece);
        more = true;
      }
    }
    for (Held& h : held) {
      if (h.got != h.target->contents) failures.add(cat({"contents of ", h.target->dosPath}));
      std::vector<std::uint8_t> beyond(64, 0xEE);
      auto end = static_cast<FileSize>(h.target->contents.size());
      if (dos.readAt(h.handle, end + 10, beyond) ||
          std::any_of(beyond.begin(), beyond.end(), [](std::uint8_t b) { return b != 0; }))
        failures.add(cat({"a read past the end of ", h.target->dosPath}));
      // Asked again after reading: from the open file itself.
      if (!sameFacts(dos.binaryInfo(h.handle), h.target->facts))
        failures.add(cat({"facts after reading ", h.target->dosPath}));
      dos.closeBinary(h.handle);
    }
  }
}

void readAllAtOnce(HostDos& dos, const std::vector<Target>& targets, int threads, int seedBase,
                   Failures& failures) {
  std::atomic<int> ready = 0;
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t) {
    readers.emplace_back([&, t] {
      // All start together, so that the first lookups of the directories meet.
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      reader(dos, targets, seedBase + t, failures);
    });
  }
  for (std::thread& r : readers) r.join();
}

TEST(HostDosThreads, ReadersAtOnceSeeEveryByteAndFact) {
  TempDir dir;
  std::vector<Target> targets = makeTree(dir);
  int before = openDescriptors();
  ASSERT_GT(before, 0);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    {
      // A fresh instance each round: the directories are looked up while the readers race.
      HostDos dos;
      Failures failures;
      readAllAtOnce(dos, targets, 8, round * 8, failures);
      for (const std::string& f : failures.seen) ADD_FAILURE() << f;
      EXPECT_EQ(openDescriptors(), before) << "a handle was left open";
    }
    EXPECT_EQ(openDescriptors(), before) << "a handle outlived the instance";
  }
}

// The same instance serving one batch of readers after another, with its lookups warm, and
// a single reader between them.
TEST(HostDosThreads, OneInstanceServesBatchAfterBatch) {
  TempDir dir;
  std::vector<Target> targets = makeTree(dir);
  int before = openDescriptors();
  {
    HostDos dos;
    Failures failures;
    for (int batch = 0; batch < 3; ++batch) {
      readAllAtOnce(dos, targets, 3 + batch * 2, 100 + batch * 10, failures);
      reader(dos, targets, 7, failures);
    }
    for (const std::string& f : failures.seen) ADD_FAILURE() << f;
    EXPECT_EQ(openDescriptors(), before) << "a handle was left open";
  }
  EXPECT_EQ(openDescriptors(), before) << "a handle outlived the instance";
}

// Every miss drops the directory's entry from the lookup cache and looks it up again: no
// handle may be left behind by that.
TEST(HostDosThreads, LookupsThatMissKeepOneHandlePerDirectory) {
  TempDir dir;
  dir.write("D/HERE.DAT", "x");
  int before = openDescriptors();
  HostDos dos;
  const std::string base = dir.path() + "/D/";
  for (int k = 0; k < 1500; ++k) {
    std::string name = "GONE";
    name += std::to_string(k);
    EXPECT_EQ(dos.openBinary(base + name).status, BinaryOpen::Status::Missing);
    EXPECT_EQ(dos.statFile(base + name).status, BinaryOpen::Status::Missing);
    BinaryOpen here = dos.openBinary(base + "HERE.DAT");
    ASSERT_EQ(here.status, BinaryOpen::Status::Opened);
    dos.closeBinary(here.handle);
  }
  EXPECT_LE(openDescriptors(), before + 3);
}

}  // namespace
}  // namespace dupsnoop::platform::host

namespace dupsnoop::platform::host {
namespace {

// What a binary open of path reads, or "<missing>" / "<failed>".
std::string readWhole(HostDos& dos, const std::string& path) {
  BinaryOpen opened = dos.openBinary(path);
  if (opened.status == BinaryOpen::Status::Missing) return "<missing>";
  if (opened.status != BinaryOpen::Status::Opened) return "<failed>";
  FileInfo info = dos.binaryInfo(opened.handle);
  std::string bytes(static_cast<std::size_t>(info.length), '\0');
  std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  if (dos.readAt(opened.handle, 0, into)) bytes = "<failed>";
  dos.closeBinary(opened.handle);
  return bytes;
}

// A directory looked up before and then moved away, another one put in its place: a path
// names the file that is there now, as the file system finds it by name, and not the file of
// the directory moved away.
TEST(HostDosThreads, ADirectoryReplacedAfterItsLookupIsReadByItsNameNow) {
  TempDir dir;
  dir.write("D/F.DAT", "old");
  const std::string path = dir.path() + "/D/F.DAT";
  struct Case {
    const char* what;
    bool keepOld;  // the directory is moved aside rather than removed
    std::string now;
  };
  const std::vector<Case> cases = {
      {"removed, made again", false, "new"},
      {"moved aside, made again", true, "newer"},
      {"moved aside, made again without the file", true, "<missing>"},
  };
  for (const Case& c : cases) {
    HostDos dos;
    ASSERT_EQ(readWhole(dos, path), "old");
    ASSERT_EQ(dos.statFile(path).info.length, 3);
    std::filesystem::path d = std::filesystem::path(dir.path()) / "D";
    if (c.keepOld) {
      std::filesystem::remove_all(d.string() + ".OLD");
      std::filesystem::rename(d, d.string() + ".OLD");
    } else {
      std::filesystem::remove_all(d);
    }
    std::filesystem::create_directory(d);
    if (c.now != "<missing>") dir.write("D/F.DAT", c.now);
    EXPECT_EQ(readWhole(dos, path), c.now) << c.what;
    PathInfo stat = dos.statFile(path);
    if (c.now == "<missing>") {
      EXPECT_EQ(stat.status, BinaryOpen::Status::Missing) << c.what;
    } else {
      EXPECT_EQ(stat.info.length, static_cast<FileSize>(c.now.size())) << c.what;
    }
    // Back as it was for the next case.
    std::filesystem::remove_all(d);
    dir.write("D/F.DAT", "old");
  }
}

}  // namespace
}  // namespace dupsnoop::platform::host
