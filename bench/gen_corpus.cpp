// Corpus generator for the dupsnoop benchmark.
//
// Writes, for one profile, two flat directories SRC and TGT of upper-case 8.3 names (at most
// 3,600 files each) and a MANIFEST with what a correct duplicate finder should report. The
// corpus follows from the profile, the scale and the seed alone: the same arguments give the
// same names and the same bytes on every machine.
//
//   gen_corpus --out DIR --profile mixed|crowd|crowd64|big|ends|samedir|padded|alike
//              [--scale full|quick] [--seed N] [--crowd-size BYTES] [--force] [--dry-run]
//
// The corpus goes to DIR/<scale>/<profile>/. An existing corpus with the same parameters is
// kept (a MANIFEST is written last, so a half-written corpus is never taken for a whole one).
// Beside it go GROUPS_EXACT and GROUPS_DUPSNOOP: the groups of files a correct finder reports,
// one group a line ("SRC/NAME TGT/NAME ...", sorted), for tools that want equal bytes and for
// dupsnoop.
//
// Only the standard library is used, and no <random> distribution (their results differ
// between standard libraries): sizes, names and bytes come from xoshiro256** below.

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kGeneratorVersion = 2;
constexpr std::size_t kMaxFilesPerDir = 3600;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;

// ---------------------------------------------------------------------------------------------
// Random numbers

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// xoshiro256**: fast, small and the same everywhere.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) {
    for (auto& word : s_) word = splitmix64(seed);
  }

  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }

  // Uniform in [0, n), n > 0, without modulo bias.
  std::uint64_t below(std::uint64_t n) {
    const std::uint64_t limit = ~std::uint64_t{0} - (~std::uint64_t{0} % n);
    std::uint64_t x;
    do x = next();
    while (x >= limit);
    return x % n;
  }

  std::uint64_t between(std::uint64_t lo, std::uint64_t hi) { return lo + below(hi - lo + 1); }

  // True with the given chance in percent.
  bool percent(std::uint64_t chance) { return below(100) < chance; }

  // Roughly log-uniform in [lo, hi), both powers of two: a uniform octave, then a uniform
  // value inside it. Sizes of real files spread like this far better than uniformly.
  std::uint64_t logUniform(std::uint64_t lo, std::uint64_t hi) {
    const int loBits = log2(lo);
    const int octaves = log2(hi) - loBits;
    const int octave = loBits + static_cast<int>(below(static_cast<std::uint64_t>(octaves)));
    const std::uint64_t base = std::uint64_t{1} << octave;
    return base + below(base);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  static int log2(std::uint64_t x) {
    int bits = 0;
    while (x > 1) x >>= 1, ++bits;
    return bits;
  }
  std::array<std::uint64_t, 4> s_{};
};

// Byte `pos` of the stream of `seed`, as ByteStream below writes it (used once per near miss,
// so a plain walk will do).
std::uint8_t streamByte(std::uint64_t seed, std::uint64_t pos) {
  Rng rng(seed);
  std::uint64_t word = 0;
  for (std::uint64_t i = 0; i <= pos / 8; ++i) word = rng.next();
  return static_cast<std::uint8_t>(word >> (8 * (pos % 8)));
}

// ---------------------------------------------------------------------------------------------
// Contents

// The bytes of one file: a pseudo-random stream from `seed`, `baseLength` bytes long, with
// some bytes overridden, followed by a tail of `tailLength` 00h bytes (one of which may be
// replaced by `tailMarkValue`, which makes the tail "not all 00h").
struct Content {
  std::uint64_t seed = 0;
  std::uint64_t baseLength = 0;
  std::map<std::uint64_t, std::uint8_t> overrides;  // positions below baseLength
  std::uint64_t tailLength = 0;
  std::optional<std::uint64_t> tailMarkPos;  // offset within the tail
  std::uint8_t tailMarkValue = 0;

  std::uint64_t length() const { return baseLength + tailLength; }

  // Equal keys, equal bytes (and, the streams being random, different keys, different bytes).
  std::string exactKey() const {
    std::ostringstream key;
    key << baseKey() << "|t" << tailLength;
    if (tailMarkPos) key << "@" << *tailMarkPos << "=" << int{tailMarkValue};
    return key.str();
  }

  // Equal keys: the same file for dupsnoop, which takes a file and the same bytes followed by
  // 1..127 00h bytes as duplicates. The base always ends in a non-00h byte, so that only the
  // tail can hold trailing 00h bytes. A tail of 128 or more 00h bytes, or one that is not all
  // 00h, gets a key of its own: the profiles give such a file no other copy of its base, so
  // no third file can tie it to its base (A and A+128 differ, yet A+5 matches both).
  std::string dupsnoopKey() const {
    if (tailLength < 128 && !tailMarkPos) return baseKey();
    return exactKey();
  }

 private:
  std::string baseKey() const {
    std::ostringstream key;
    key << seed << ":" << baseLength;
    for (const auto& [pos, value] : overrides) key << "," << pos << "=" << int{value};
    return key.str();
  }
};

// A fresh original: its own stream, a last byte that is never 00h.
Content makeOriginal(std::uint64_t seed, std::uint64_t length) {
  Content content;
  content.seed = seed;
  content.baseLength = length;
  if (length > 0) {
    Rng rng(seed ^ 0xA5A5A5A5u);
    content.overrides[length - 1] = static_cast<std::uint8_t>(1 + rng.below(255));
  }
  return content;
}

// The same bytes with one byte changed at `pos` (the last byte stays non-00h).
Content makeNearMiss(const Content& base, std::uint64_t pos, Rng& rng) {
  Content miss = base;
  std::uint8_t old = 0;
  if (auto it = base.overrides.find(pos); it != base.overrides.end()) {
    old = it->second;
  } else {
    old = streamByte(base.seed, pos);
  }
  std::uint8_t value;
  do value = static_cast<std::uint8_t>(rng.below(256));
  while (value == old || (pos + 1 == base.baseLength && value == 0));
  miss.overrides[pos] = value;
  return miss;
}

Content withTail(const Content& base, std::uint64_t zeros) {
  Content copy = base;
  copy.tailLength = zeros;
  return copy;
}

// ---------------------------------------------------------------------------------------------
// Writing bytes

// The stream is the little-endian bytes of successive xoshiro words.
class ByteStream {
 public:
  explicit ByteStream(std::uint64_t seed) : rng_(seed) {}
  void fill(std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n && have_ > 0) out[i++] = take();
    while (n - i >= 8) {
      std::uint64_t word = rng_.next();
      for (int b = 0; b < 8; ++b) out[i++] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    while (i < n) {
      if (have_ == 0) word_ = rng_.next(), have_ = 8;
      out[i++] = take();
    }
  }

 private:
  std::uint8_t take() {
    auto byte = static_cast<std::uint8_t>(word_);
    word_ >>= 8;
    --have_;
    return byte;
  }
  Rng rng_;
  std::uint64_t word_ = 0;
  int have_ = 0;
};

bool writeContent(const fs::path& path, const Content& content, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    error = "cannot create " + path.string();
    return false;
  }
  constexpr std::size_t kChunk = 4 * kMiB;
  std::vector<std::uint8_t> buffer(kChunk);
  ByteStream stream(content.seed);
  auto next = content.overrides.begin();
  for (std::uint64_t offset = 0; offset < content.baseLength;) {
    const auto n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, content.baseLength - offset));
    stream.fill(buffer.data(), n);
    for (; next != content.overrides.end() && next->first < offset + n; ++next) {
      buffer[next->first - offset] = next->second;
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(n));
    offset += n;
  }
  if (content.tailLength > 0) {
    std::vector<char> tail(static_cast<std::size_t>(content.tailLength), '\0');
    if (content.tailMarkPos) tail[*content.tailMarkPos] = static_cast<char>(content.tailMarkValue);
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
  }
  out.close();
  if (!out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Names

constexpr std::array<std::string_view, 24> kExtensions = {
    "TXT", "DAT", "BIN", "EXE", "COM", "DOC", "BAK", "LOG", "CFG", "INI", "ZIP", "",
    "PAS", "C",   "H",   "OBJ", "LIB", "SYS", "BAT", "WK1", "DBF", "PCX", "GIF", "ARC"};

// Unique upper-case 8.3 names within one directory.
class NameBook {
 public:
  bool take(const std::string& name) { return used_.insert(name).second; }
  bool has(const std::string& name) const { return used_.count(name) != 0; }

  std::string fresh(Rng& rng) {
    static constexpr std::string_view kFirst = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static constexpr std::string_view kRest = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
    for (;;) {
      std::string name;
      const auto baseLength = rng.between(3, 8);
      name += kFirst[rng.below(kFirst.size())];
      for (std::uint64_t i = 1; i < baseLength; ++i) name += kRest[rng.below(kRest.size())];
      const auto ext = kExtensions[rng.below(kExtensions.size())];
      if (!ext.empty()) {
        name += '.';
        name += ext;
      }
      if (take(name)) return name;
    }
  }

 private:
  std::unordered_set<std::string> used_;
};

// ---------------------------------------------------------------------------------------------
// Corpus plan

enum Dir { kSrc = 0, kTgt = 1 };

struct PlannedFile {
  Dir dir;
  std::string name;
  std::size_t content;  // index into Plan::contents
};

struct Plan {
  std::vector<Content> contents;
  std::vector<PlannedFile> files;
  std::array<NameBook, 2> names;
  std::string notes;          // one line on what the profile holds, for the MANIFEST
  bool oneDirectory = false;  // the tools get SRC twice, as ./SRC and SRC

  std::size_t add(Content content) {
    contents.push_back(std::move(content));
    return contents.size() - 1;
  }
  void place(Dir dir, std::string name, std::size_t content) {
    files.push_back({dir, std::move(name), content});
  }
  void placeFresh(Dir dir, std::size_t content, Rng& rng) {
    place(dir, names[dir].fresh(rng), content);
  }
  // A copy keeps its original's name in the other directory when it can, as backups do.
  void placeCopy(Dir dir, const std::string& originalName, Dir originalDir, std::size_t content,
                 Rng& rng) {
    if (dir != originalDir && rng.percent(50) && names[dir].take(originalName)) {
      place(dir, originalName, content);
    } else {
      placeFresh(dir, content, rng);
    }
  }
};

struct Options {
  std::string profile;
  std::string scale = "full";
  std::uint64_t seed = 1;
  std::uint64_t crowdSize = 4 * kKiB;
  fs::path out;
  bool force = false;
  bool dryRun = false;
};

bool quick(const Options& options) { return options.scale == "quick"; }

// "mixed": many small files, some medium, few large; about 15% of the files are copies of an
// earlier file (within and across the directories), an eighth of those padded with 1..127
// 00h bytes; about 3% are near misses (same size, one byte changed at the start, the end or
// in between).
void planMixed(Plan& plan, const Options& options, Rng& rng) {
  const std::size_t perDir = quick(options) ? 300 : 1500;
  std::array<std::size_t, 2> left = {perDir, perDir};
  struct Base {
    std::size_t content;
    Dir dir;
    std::string name;
  };
  std::vector<Base> bases;  // originals and near misses, never a padded copy
  while (left[kSrc] + left[kTgt] > 0) {
    const Dir dir = rng.below(left[kSrc] + left[kTgt]) < left[kSrc] ? kSrc : kTgt;
    --left[dir];
    if (!bases.empty() && rng.percent(15)) {
      const Base& base = bases[rng.below(bases.size())];
      std::size_t content = base.content;
      if (rng.below(8) == 0)
        content = plan.add(withTail(plan.contents[content], rng.between(1, 127)));
      plan.placeCopy(dir, base.name, base.dir, content, rng);
      continue;
    }
    std::size_t content;
    if (!bases.empty() && rng.percent(3)) {
      const Content& base = plan.contents[bases[rng.below(bases.size())].content];
      const std::uint64_t where = rng.below(3);
      const std::uint64_t pos = where == 0   ? 0
                                : where == 1 ? base.baseLength - 1
                                             : rng.below(base.baseLength);
      content = plan.add(makeNearMiss(base, pos, rng));
    } else {
      const std::uint64_t kind = rng.below(100);
      const std::uint64_t size = kind < 75   ? rng.logUniform(32, 16 * kKiB)
                                 : kind < 98 ? rng.logUniform(16 * kKiB, 512 * kKiB)
                                             : rng.logUniform(512 * kKiB, 8 * kMiB);
      content = plan.add(makeOriginal(rng.next(), size));
    }
    plan.placeFresh(dir, content, rng);
    bases.push_back({content, dir, plan.files.back().name});
  }
  plan.notes = std::to_string(perDir) + " files a directory, sizes 32 B to 8 MiB";
}

// "crowd" and "crowd64": files of one size that are all the same but for their last two bytes
// (a number of their own: the last byte alone could tell only 255 files apart), so any two of
// them differ only at their very end; plus a few exact copies. SRC holds the crowd, TGT a
// smaller crowd of the same size and `copies` copies of SRC members (as many again in SRC).
void planCrowd(Plan& plan, std::size_t srcCrowd, std::size_t tgtCrowd, std::size_t copies,
               std::uint64_t size, Rng& rng) {
  const std::uint64_t seed = rng.next();
  auto member = [&](std::size_t index) {
    Content content = makeOriginal(seed, size);
    content.overrides[size - 2] = static_cast<std::uint8_t>(index / 255);
    content.overrides[size - 1] = static_cast<std::uint8_t>(1 + index % 255);
    return plan.add(std::move(content));
  };
  auto name = [](const char* prefix, std::size_t n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%s%06zu.DAT", prefix, n);
    return std::string(buffer);
  };
  std::vector<std::size_t> srcMembers;
  for (std::size_t i = 0; i < srcCrowd; ++i) {
    srcMembers.push_back(member(i));
    plan.place(kSrc, name("CR", i), srcMembers.back());
  }
  // Copies of distinct members, so that each adds exactly one duplicate.
  std::vector<std::size_t> picks(srcCrowd);
  for (std::size_t i = 0; i < srcCrowd; ++i) picks[i] = i;
  for (std::size_t i = 0; i < 2 * copies; ++i)
    std::swap(picks[i], picks[i + rng.below(srcCrowd - i)]);
  for (std::size_t i = 0; i < copies; ++i)
    plan.place(kSrc, name("CP", picks[i]), srcMembers[picks[i]]);
  for (std::size_t i = 0; i < tgtCrowd; ++i)
    plan.place(kTgt, name("CR", srcCrowd + i), member(srcCrowd + i));
  for (std::size_t i = copies; i < 2 * copies; ++i) {
    plan.place(kTgt, name("CR", picks[i]), srcMembers[picks[i]]);
  }
  plan.notes = std::to_string(srcCrowd) + " + " + std::to_string(tgtCrowd) + " files of " +
               std::to_string(size) + " bytes differing in their last two bytes, " +
               std::to_string(copies) + " copies in each directory";
}

// "ends": pairs of large files, one in SRC and one of the same name and size in TGT, that
// differ only in their last two bytes: no duplicates, and nothing but the end of a file tells
// its pair apart.
void planEnds(Plan& plan, const Options& options, Rng& rng) {
  const std::array<std::uint64_t, 2> sizes =
      quick(options) ? std::array<std::uint64_t, 2>{16 * kMiB, 48 * kMiB}
                     : std::array<std::uint64_t, 2>{256 * kMiB, 768 * kMiB};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::size_t original = plan.add(makeOriginal(rng.next(), sizes[i]));
    Content changed = makeNearMiss(plan.contents[original], sizes[i] - 1, rng);
    changed = makeNearMiss(changed, sizes[i] - 2, rng);
    const std::size_t other = plan.add(std::move(changed));
    const std::string name = "ENDS" + std::to_string(i + 1) + ".BIN";
    plan.names[kSrc].take(name);
    plan.names[kTgt].take(name);
    plan.place(kSrc, name, original);
    plan.place(kTgt, name, other);
  }
  plan.notes = std::to_string(sizes.size()) + " pairs of files of " +
               std::to_string(sizes[0] / kMiB) + " and " + std::to_string(sizes[1] / kMiB) +
               " MiB that differ only in their last two bytes";
}

// "samedir": one directory, SRC, to be given twice under two spellings (./SRC and SRC): one
// large file, which is never a duplicate of itself, and small files with a few copies among
// them. TGT stays empty.
void planSameDir(Plan& plan, const Options& options, Rng& rng) {
  const std::uint64_t bigSize = quick(options) ? 64 * kMiB : 4096 * kMiB;
  plan.names[kSrc].take("BIGFILE.BIN");
  plan.place(kSrc, "BIGFILE.BIN", plan.add(makeOriginal(rng.next(), bigSize)));
  const std::size_t originals = 40;
  std::vector<std::size_t> small;
  for (std::size_t i = 0; i < originals; ++i) {
    small.push_back(plan.add(makeOriginal(rng.next(), rng.logUniform(kKiB, 64 * kKiB))));
    plan.placeFresh(kSrc, small.back(), rng);
  }
  for (std::size_t i = 0; i < 5; ++i) plan.placeFresh(kSrc, small[i], rng);  // exact copies
  for (std::size_t i = 5; i < 7; ++i) {  // copies followed by 00h bytes
    plan.placeFresh(kSrc, plan.add(withTail(plan.contents[small[i]], rng.between(1, 127))), rng);
  }
  plan.oneDirectory = true;
  plan.notes = "one directory given as ./SRC and SRC: a file of " + std::to_string(bigSize / kMiB) +
               " MiB and " + std::to_string(originals + 7) + " small files with 7 copies";
}

// "big": two large files in SRC; TGT holds an exact copy of the first and a copy of the
// second whose last byte differs (found only by reading to the very end).
void planBig(Plan& plan, const Options& options, Rng& rng) {
  const std::uint64_t size = quick(options) ? 32 * kMiB : 400 * kMiB;
  const std::size_t first = plan.add(makeOriginal(rng.next(), size));
  const std::size_t second = plan.add(makeOriginal(rng.next(), size + 1021));
  const std::size_t nearCopy =
      plan.add(makeNearMiss(plan.contents[second], plan.contents[second].baseLength - 1, rng));
  for (Dir dir : {kSrc, kTgt}) {
    plan.names[dir].take("BIGDATA1.BIN");
    plan.names[dir].take("BIGDATA2.BIN");
  }
  plan.place(kSrc, "BIGDATA1.BIN", first);
  plan.place(kSrc, "BIGDATA2.BIN", second);
  plan.place(kTgt, "BIGDATA1.BIN", first);
  plan.place(kTgt, "BIGDATA2.BIN", nearCopy);
  plan.notes = "2 + 2 files of about " + std::to_string(size / kMiB) +
               " MiB: one exact copy, one copy whose last byte differs";
}

// "padded": copies followed by 1..127 00h bytes (duplicates for dupsnoop, not for tools
// that want equal bytes), some exact copies, and the near misses: copies followed by exactly
// 128 00h bytes, or by 1..127 bytes of which one is not 00h (duplicates for no one).
void planPadded(Plan& plan, const Options& options, Rng& rng) {
  const std::size_t n = quick(options) ? 80 : 400;
  std::vector<std::size_t> originals;
  std::vector<std::string> originalNames;
  for (std::size_t i = 0; i < n; ++i) {
    originals.push_back(plan.add(makeOriginal(rng.next(), rng.logUniform(kKiB, kMiB))));
    plan.placeFresh(kSrc, originals.back(), rng);
    originalNames.push_back(plan.files.back().name);
  }
  std::size_t next = 0;  // each group below takes originals of its own
  auto padded = [&](std::size_t original) {
    return plan.add(withTail(plan.contents[original], rng.between(1, 127)));
  };
  for (std::size_t end = next + n / 10; next < end; ++next) {  // padded copies within SRC
    plan.placeFresh(kSrc, padded(originals[next]), rng);
  }
  for (std::size_t i = 0, end = next + n / 2; next < end; ++next, ++i) {  // padded, in TGT
    plan.placeCopy(kTgt, originalNames[next], kSrc, padded(originals[next]), rng);
    if (i < n / 20) plan.placeFresh(kTgt, padded(originals[next]), rng);  // and a second one
  }
  for (std::size_t end = next + n / 8; next < end; ++next) {  // exact copies in TGT
    plan.placeCopy(kTgt, originalNames[next], kSrc, originals[next], rng);
  }
  for (std::size_t end = next + 3 * n / 40; next < end; ++next) {  // 128 00h bytes: no copy
    plan.placeFresh(kTgt, plan.add(withTail(plan.contents[originals[next]], 128)), rng);
  }
  for (std::size_t end = next + 3 * n / 40; next < end; ++next) {  // a tail not all 00h
    Content copy = withTail(plan.contents[originals[next]], rng.between(1, 127));
    copy.tailMarkPos = rng.below(copy.tailLength);
    copy.tailMarkValue = static_cast<std::uint8_t>(rng.between(1, 255));
    plan.placeFresh(kTgt, plan.add(std::move(copy)), rng);
  }
  for (std::size_t i = 0; i < n / 4; ++i) {  // TGT's own files
    plan.placeFresh(kTgt, plan.add(makeOriginal(rng.next(), rng.logUniform(kKiB, kMiB))), rng);
  }
  plan.notes =
      std::to_string(n) + " originals of 1 KiB to 1 MiB with padded, exact and near copies";
}

// "alike": directories that are nearly all copies of three files, of 1 byte, a line of text and
// 16 KiB, so that any two files of one size are duplicates: a tool that looks around every file
// it has read for others like it walks the whole directory each time. (None is empty: some
// tools leave empty files out unless asked.)
void planAlike(Plan& plan, const Options& options, Rng& rng) {
  const std::size_t n = quick(options) ? 240 : 1200;
  const std::array<std::size_t, 3> originals{plan.add(makeOriginal(rng.next(), 1)),
                                             plan.add(makeOriginal(rng.next(), 100)),
                                             plan.add(makeOriginal(rng.next(), 16 * kKiB))};
  const std::array<std::size_t, 3> inSource{n, n, n / 2};
  const std::array<std::size_t, 3> inTarget{n / 6, n / 6, n / 12};
  for (std::size_t k = 0; k < originals.size(); ++k) {
    for (std::size_t i = 0; i < inSource[k]; ++i) plan.placeFresh(kSrc, originals[k], rng);
    for (std::size_t i = 0; i < inTarget[k]; ++i) plan.placeFresh(kTgt, originals[k], rng);
  }
  plan.notes = std::to_string(inSource[0] + inSource[1] + inSource[2]) + " + " +
               std::to_string(inTarget[0] + inTarget[1] + inTarget[2]) +
               " copies of three files of 1, 100 and 16,384 bytes";
}

// ---------------------------------------------------------------------------------------------
// Manifest

struct Summary {
  std::array<std::size_t, 2> files{};
  std::uint64_t bytes = 0;
  std::size_t exactDuplicates = 0;     // files with the same bytes as an earlier one
  std::size_t dupsnoopDuplicates = 0;  // the same, counting 1..127 trailing 00h bytes as equal
};

Summary summarize(const Plan& plan) {
  Summary summary;
  std::set<std::string> exact, padded;
  for (const auto& file : plan.files) {
    const Content& content = plan.contents[file.content];
    ++summary.files[file.dir];
    summary.bytes += content.length();
    if (!exact.insert(content.exactKey()).second) ++summary.exactDuplicates;
    if (!padded.insert(content.dupsnoopKey()).second) ++summary.dupsnoopDuplicates;
  }
  return summary;
}

// The groups of files whose keys are equal, as `key` gives them: one line a group of two or
// more, "SRC/NAME TGT/NAME ..." with the names sorted, the lines sorted.
template <typename Key>
std::string groupsText(const Plan& plan, Key key) {
  std::map<std::string, std::vector<std::string>> byKey;
  for (const auto& file : plan.files) {
    byKey[key(plan.contents[file.content])].push_back((file.dir == kSrc ? "SRC/" : "TGT/") +
                                                      file.name);
  }
  std::vector<std::string> lines;
  for (auto& [unused, names] : byKey) {
    if (names.size() < 2) continue;
    std::sort(names.begin(), names.end());
    std::string line;
    for (const auto& name : names) line += (line.empty() ? "" : " ") + name;
    lines.push_back(std::move(line));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

std::string paramsLine(const Options& options) {
  std::ostringstream line;
  line << "generator=" << kGeneratorVersion << " profile=" << options.profile
       << " scale=" << options.scale << " seed=" << options.seed;
  if (options.profile == "crowd") line << " crowd_size=" << options.crowdSize;
  return line.str();
}

std::string manifestText(const Options& options, const Plan& plan, const Summary& summary) {
  std::ostringstream text;
  text << "params=" << paramsLine(options) << "\n"
       << "profile=" << options.profile << "\n"
       << "scale=" << options.scale << "\n"
       << "seed=" << options.seed << "\n"
       << "notes=" << plan.notes << "\n"
       << "src_files=" << summary.files[kSrc] << "\n"
       << "tgt_files=" << summary.files[kTgt] << "\n"
       << "total_bytes=" << summary.bytes << "\n"
       << "one_dir=" << (plan.oneDirectory ? 1 : 0) << "\n"
       << "exact_dups=" << summary.exactDuplicates << "\n"
       << "dupsnoop_dups=" << summary.dupsnoopDuplicates << "\n";
  return text.str();
}

std::optional<std::string> readParams(const fs::path& manifest) {
  std::ifstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("params=", 0) == 0) return line.substr(7);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Main steps

int fail(const std::string& message) {
  std::cerr << "gen_corpus: " << message << "\n";
  return 1;
}

bool parseNumber(const char* text, std::uint64_t& value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') return false;
  value = parsed;
  return true;
}

std::optional<Options> parseArgs(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--force") {
      options.force = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--out" || arg == "--profile" || arg == "--scale" || arg == "--seed" ||
               arg == "--crowd-size") {
      const char* v = value();
      if (!v) return std::nullopt;
      if (arg == "--out") options.out = v;
      if (arg == "--profile") options.profile = v;
      if (arg == "--scale") options.scale = v;
      if (arg == "--seed" && !parseNumber(v, options.seed)) return std::nullopt;
      if (arg == "--crowd-size" && (!parseNumber(v, options.crowdSize) || options.crowdSize < 2)) {
        return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  const bool knownProfile = options.profile == "mixed" || options.profile == "crowd" ||
                            options.profile == "crowd64" || options.profile == "big" ||
                            options.profile == "ends" || options.profile == "samedir" ||
                            options.profile == "padded" || options.profile == "alike";
  if (!knownProfile || (options.scale != "full" && options.scale != "quick") ||
      (options.out.empty() && !options.dryRun)) {
    return std::nullopt;
  }
  return options;
}

Plan makePlan(const Options& options) {
  Plan plan;
  // Each profile has a stream of its own, so that one profile's plan never moves another's.
  std::uint64_t mix = options.seed;
  for (char c : options.profile + "/" + options.scale)
    mix = mix * 131 + static_cast<unsigned char>(c);
  Rng rng(mix);
  if (options.profile == "mixed") planMixed(plan, options, rng);
  if (options.profile == "crowd") {
    planCrowd(plan, quick(options) ? 600 : 3000, quick(options) ? 20 : 100, quick(options) ? 3 : 10,
              options.crowdSize, rng);
  }
  if (options.profile == "crowd64") {  // 3,008 files of 64 KiB
    planCrowd(plan, quick(options) ? 580 : 2900, quick(options) ? 20 : 100, quick(options) ? 2 : 4,
              64 * kKiB, rng);
  }
  if (options.profile == "ends") planEnds(plan, options, rng);
  if (options.profile == "samedir") planSameDir(plan, options, rng);
  if (options.profile == "big") planBig(plan, options, rng);
  if (options.profile == "padded") planPadded(plan, options, rng);
  if (options.profile == "alike") planAlike(plan, options, rng);
  return plan;
}

// Removes an earlier corpus of ours; refuses a folder that does not look like one.
bool clearCorpus(const fs::path& root, std::string& error) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return true;
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    const auto name = entry.path().filename().string();
    if (name != "SRC" && name != "TGT" && name != "MANIFEST" && name != "MANIFEST.tmp" &&
        name != "GROUPS_EXACT" && name != "GROUPS_DUPSNOOP") {
      error = root.string() + " holds " + name + ", which is not part of a corpus; not touching it";
      return false;
    }
  }
  fs::remove(root / "MANIFEST", ec);
  fs::remove_all(root / "SRC", ec);
  fs::remove_all(root / "TGT", ec);
  if (ec) {
    error = "cannot clear " + root.string() + ": " + ec.message();
    return false;
  }
  return true;
}

int generate(const Options& options) {
  const Plan plan = makePlan(options);
  const Summary summary = summarize(plan);
  for (Dir dir : {kSrc, kTgt}) {
    if (summary.files[dir] > kMaxFilesPerDir) return fail("too many files planned for a directory");
  }
  const std::string manifest = manifestText(options, plan, summary);
  if (options.dryRun) {
    std::cout << manifest;
    return 0;
  }

  const fs::path root = options.out / options.scale / options.profile;
  if (!options.force && readParams(root / "MANIFEST") == paramsLine(options)) {
    std::cout << "corpus " << root.string() << " is up to date\n";
    return 0;
  }
  std::string error;
  if (!clearCorpus(root, error)) return fail(error);
  std::error_code ec;
  fs::create_directories(root / "SRC", ec);
  fs::create_directories(root / "TGT", ec);
  if (ec) return fail("cannot create " + root.string() + ": " + ec.message());

  const fs::space_info space = fs::space(root, ec);
  const std::uint64_t needed = summary.bytes + summary.bytes / 10 + 256 * kMiB;
  if (!ec && space.available < needed) {
    return fail("not enough free space in " + root.string() + ": need about " +
                std::to_string(needed / kMiB) + " MiB, have " +
                std::to_string(space.available / kMiB));
  }

  std::cout << "writing " << root.string() << " (" << summary.files[kSrc] << " + "
            << summary.files[kTgt] << " files, " << summary.bytes / kMiB << " MiB)\n";
  for (const auto& file : plan.files) {
    const fs::path path = root / (file.dir == kSrc ? "SRC" : "TGT") / file.name;
    if (!writeContent(path, plan.contents[file.content], error)) return fail(error);
  }
  const std::pair<const char*, std::string> groups[] = {
      {"GROUPS_EXACT", groupsText(plan, [](const Content& c) { return c.exactKey(); })},
      {"GROUPS_DUPSNOOP", groupsText(plan, [](const Content& c) { return c.dupsnoopKey(); })}};
  for (const auto& [name, text] : groups) {
    std::ofstream out(root / name, std::ios::trunc);
    out << text;
    out.close();
    if (!out) return fail(std::string("cannot write ") + name);
  }
  {
    std::ofstream out(root / "MANIFEST.tmp", std::ios::trunc);
    out << manifest;
    out.close();
    if (!out) return fail("cannot write the manifest");
  }
  fs::rename(root / "MANIFEST.tmp", root / "MANIFEST", ec);
  if (ec) return fail("cannot write the manifest: " + ec.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parseArgs(argc, argv);
  if (!options) {
    std::cerr
        << "usage: gen_corpus --out DIR --profile mixed|crowd|crowd64|big|ends|samedir|padded|alike"
           " [--scale full|quick] [--seed N] [--crowd-size BYTES] [--force] [--dry-run]\n";
    return 2;
  }
  return generate(*options);
}
