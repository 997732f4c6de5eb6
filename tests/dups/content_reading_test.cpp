// The readers behind the content engine's reading ahead: a look at the first block of a file,
// and a group of files read side by side against its first file.
#include "dups/content_reading.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fakes/fake_dos.h"

namespace dupsnoop::dups {
namespace {

using platform::BinaryOpen;
using platform::DosServices;
using platform::FileInfo;
using platform::IoError;
using testing::FakeDos;

// Every group test but the one with large chunks reads in steps of this size. The failing offsets
// in the group cases (64, 128, 192) are multiples of it, so changing it means working those rows
// out again, along with the flipped positions chosen next to chunk edges.
constexpr std::size_t chunk = 64;  // small, so that chunk edges are cheap to reach

// The text repeats every 23 letters, 'a' to 'w'. As 64 is no multiple of 23, a chunk does not look
// like the one after it: with seed 0 the first starts at 'a' and the second at 's' (64 % 23 = 18).
// A reader that compared the wrong chunks would therefore be caught. No byte is 00h, so the whole
// text counts as core.
std::string pattern(std::size_t length, int seed = 0) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<char>('a' + (i + static_cast<std::size_t>(seed)) % 23);
  return bytes;
}
// The XOR changes the byte whatever it was, and turns no letter of pattern() into 00h ('a', 61h,
// becomes 34h). A flip in the last byte therefore makes the content differ without shortening the
// core. The position must lie inside the string, as operator[] does not check it.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  return bytes;
}
// The count is given explicitly because a literal holding 00h bytes would end at the first of them
// when converted from a C string.
std::string nuls(std::size_t count) { return std::string(count, '\0'); }
// The parts one after the other.
std::string cat(std::initializer_list<std::string_view> parts) {
  // The views carry their lengths, so 00h bytes inside a part are copied too. The result owns its
  // bytes, which lets callers pass temporaries such as nuls(3): these live until the call's full
  // expression ends.
  std::string joined;
  for (std::string_view part : parts) joined.append(part);
  return joined;
}

// For an empty string, or one of 00h bytes only, find_last_not_of gives npos, and npos + 1 wraps
// to 0, so the result is empty without a special case. For "a" and two 00h bytes it gives 0 + 1 =
// 1 byte.
std::string withoutTail(const std::string& bytes) {
  return bytes.substr(0, bytes.find_last_not_of('\0') + 1);
}

// The expected hashes come straight from the xxHash library in one call, so they do not depend on
// the hashing code being tested.
std::uint64_t xxh3(const std::string& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// The pointer is into the string itself, so the string must outlive its use and stay unmodified.
const std::uint8_t* bytesOf(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

// How often a path was opened for binary reading, from the fake's log.
int opensOf(const FakeDos& dos, const std::string& path) {
  // Whole log entries are compared, so the opens of F1 do not include those of F10.
  return static_cast<int>(std::count(dos.log.begin(), dos.log.end(), "open binary " + path));
}

std::int64_t bytesReadOf(const FakeDos& dos, const std::string& path) {
  // A path that was never read may have no entry, and that counts as 0 bytes. The map is const
  // here, so operator[], which would insert one, is not available.
  auto it = dos.bytesRead.find(path);
  return it == dos.bytesRead.end() ? 0 : it->second;
}

// The fake file services, with reads of chosen files failing from an offset on.
class LateFailures : public DosServices {
 public:
  // Only a reference is kept: the fake must outlive this object. Tests still read the log and the
  // byte counts from the fake, since all calls but the refused reads are passed on to it.
  explicit LateFailures(FakeDos& dos) : dos_(dos) {}
  // Has to be called before the path is opened, because openBinary copies the offset over to the
  // handle. A later call does not affect a handle that is already open.
  void failFrom(const std::string& path, FileSize offset) { failFrom_[path] = offset; }

  platform::TransferArea getTransferArea() override { return dos_.getTransferArea(); }
  void setTransferArea(platform::TransferArea area) override { dos_.setTransferArea(area); }
  bool findFirst(std::string_view pattern, std::uint16_t attributes) override {
    return dos_.findFirst(pattern, attributes);
  }
  bool findNext() override { return dos_.findNext(); }
  platform::DosCall openForReading(std::string_view path) override {
    return dos_.openForReading(path);
  }
  std::uint16_t getFileDate(std::uint16_t handle) override { return dos_.getFileDate(handle); }
  void closeHandle(std::uint16_t handle) override { dos_.closeHandle(handle); }
  BinaryOpen openBinary(std::string_view path) override {
    // readAt is given a handle and no path, so the offset set for the path is filed under the
    // handle here. It is done only after a successful open, as there is no handle to file it under
    // otherwise.
    BinaryOpen opened = dos_.openBinary(path);
    if (auto it = failFrom_.find(std::string(path));
        it != failFrom_.end() && opened.status == BinaryOpen::Status::Opened)
      failing_[opened.handle] = it->second;
    return opened;
  }
  FileInfo binaryInfo(int handle) override { return dos_.binaryInfo(handle); }
  IoError readAt(int handle, FileSize offset, std::span<std::uint8_t> into) override {
    // The start of the read decides, not its end: with a limit of 100, a read of 64 bytes at 64
    // would still succeed in full. The limits used in the tests therefore sit on chunk edges. A
    // refused read does not reach the fake and so adds nothing to its byte counts.
    if (auto it = failing_.find(handle); it != failing_.end() && offset >= it->second)
      return FatalError::DeviceIoError;
    return dos_.readAt(handle, offset, into);
  }
  void closeBinary(int handle) override {
    // Without this, a later file given the same handle number would inherit the failure of the
    // closed one.
    failing_.erase(handle);
    dos_.closeBinary(handle);
  }
  platform::PathInfo statFile(std::string_view path) override { return dos_.statFile(path); }
  platform::TextCreate createText(std::string_view path) override { return dos_.createText(path); }
  IoError writeLine(int handle, std::string_view line) override {
    return dos_.writeLine(handle, line);
  }
  IoError closeText(int handle) override { return dos_.closeText(handle); }
  void abandonText(int handle) override { dos_.abandonText(handle); }

 private:
  FakeDos& dos_;
  std::map<std::string, FileSize> failFrom_;
  std::map<int, FileSize> failing_;
};

// ---- the fingerprint pieces ----

TEST(ContentReading, WithoutNulTailDropsOnlyTheTrailingRun) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {nuls(5), 0},
      {"a", 1},
      {cat({"a", nuls(3)}), 1},
      {cat({nuls(2), "a"}), 3},
      {cat({"a", nuls(2), "b", nuls(1)}), 4},
  };
  for (const auto& [bytes, length] : cases)
    EXPECT_EQ(withoutNulTail(bytesOf(bytes), bytes.size()), length) << bytes.size();
}

// Fed in pieces of any size, the core hasher gives the hash of the file without its trailing
// run of 00h bytes, however the runs of 00h fall across the pieces.
TEST(ContentReading, CoreHasherFedInPiecesHashesTheCore) {
  const std::string files[] = {
      "",
      nuls(200),
      pattern(1),
      pattern(300),
      cat({pattern(100), nuls(70)}),
      cat({pattern(100), nuls(70), "x"}),
      cat({nuls(70), pattern(10), nuls(70000), "y",
           nuls(3)}),  // a run longer than the hasher's block of zeros
      cat({pattern(50), nuls(64), pattern(50), nuls(64)}),
  };
  // One hasher serves all files and piece sizes, so the test also shows that reset() leaves
  // nothing over from the previous round, such as a pending run of 00h bytes.
  CoreHasher hasher;
  for (const std::string& file : files) {
    // Size 1 splits every run into single bytes, 64 and 65 move the cuts to different places in
    // the runs, and 100000 exceeds the longest file (70084 bytes), so each file goes in with one
    // call.
    for (std::size_t piece : {1, 7, 64, 65, 100000}) {
      hasher.reset();
      // For the empty file the loop body does not run: coreLength() and digest() must then be
      // right straight after reset(), giving 0 and the hash of no bytes.
      for (std::size_t at = 0; at < file.size(); at += piece)
        hasher.feed(bytesOf(file) + at, std::min(piece, file.size() - at));
      // Runs of 00h followed by another byte belong to the core. For 100 letters, 70 zeros and "x"
      // it is 171 bytes long; without the "x" it is 100.
      std::string core = withoutTail(file);
      EXPECT_EQ(hasher.coreLength(), static_cast<FileSize>(core.size()))
          << file.size() << " in pieces of " << piece;
      EXPECT_EQ(hasher.digest(), xxh3(core)) << file.size() << " in pieces of " << piece;
    }
  }
}

TEST(ContentReading, BlockHashIgnoresTrailingNulsOnly) {
  std::string block = pattern(40);
  EXPECT_EQ(blockHash(bytesOf(block), block.size()), xxh3(block));
  std::string padded = cat({block, nuls(24)});
  EXPECT_EQ(blockHash(bytesOf(padded), padded.size()), xxh3(block));
  // Here the 00h bytes come before data, so they are part of what is hashed and the result must
  // differ.
  std::string inner = cat({nuls(3), block});
  EXPECT_NE(blockHash(bytesOf(inner), inner.size()), xxh3(block));
}

// ---- glimpseFile ----

struct GlimpseCase {
  const char* what;
  std::optional<std::string> contents;  // none: no such file
  std::size_t block;
  Glimpse::Outcome outcome;
  // In the row with 60 letters, four 00h bytes and "zz", this is the 60 letters: the "zz" lies
  // past the 64-byte block, so the four zeros count as a tail although the file goes on.
  std::string seen;  // the bytes the fingerprint is of: the first block without its 00h tail
  bool openFails = false;
  bool readFails = false;
};

TEST(ContentReading, GlimpseTakesTheFactsAndTheFirstBlock) {
  const GlimpseCase cases[] = {
      {"a file shorter than the block", pattern(10), 64, Glimpse::Outcome::Read, pattern(10)},
      {"a file of exactly the block", pattern(64), 64, Glimpse::Outcome::Read, pattern(64)},
      {"a file longer than the block", pattern(200), 64, Glimpse::Outcome::Read, pattern(64)},
      {"a NUL tail inside the block", cat({pattern(20), nuls(10)}), 64, Glimpse::Outcome::Read,
       pattern(20)},
      {"NULs at the block's end, bytes after it", cat({pattern(60), nuls(4), "zz"}), 64,
       Glimpse::Outcome::Read, pattern(60)},
      {"NULs inside the block are kept", cat({nuls(5), "a", nuls(5)}), 64, Glimpse::Outcome::Read,
       cat({nuls(5), "a"})},
      {"an empty file", std::string(), 64, Glimpse::Outcome::Read, ""},
      {"a file of NULs", nuls(500), 64, Glimpse::Outcome::Read, ""},
      {"no such file", std::nullopt, 64, Glimpse::Outcome::Missing, ""},
      {"an open that fails", pattern(30), 64, Glimpse::Outcome::OpenFailed, "", true},
      {"a read that fails", pattern(30), 64, Glimpse::Outcome::ReadFailed, "", false, true},
  };
  for (const GlimpseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new fake for each case, so that the open and byte counts checked at the end belong to this
    // one glimpse.
    FakeDos dos;
    dos.addDir("C:\\G");
    const std::string path = "C:\\G\\F.DAT";
    if (c.contents) {
      FakeDos::File& file = dos.addFile(path, *c.contents);
      file.modified = 4242;
      if (c.openFails) file.binaryOpenError = FatalError::PermissionDenied;
      if (c.readFails) file.readError = FatalError::DeviceIoError;
    }
    // What lies in the block beforehand is not taken for the file's bytes.
    std::vector<std::uint8_t> block(c.block, 0xA5);
    // The block's size sets how much may be read; the caller owns the memory.
    Glimpse g = glimpseFile(dos, path, block);
    EXPECT_EQ(g.outcome, c.outcome);
    // A failed read still has to deliver the facts, since the file was opened by then. For a
    // missing file or a failed open, nothing is expected of g.info.
    if (c.outcome == Glimpse::Outcome::Read || c.outcome == Glimpse::Outcome::ReadFailed) {
      platform::PathInfo facts = dos.statFile(path);
      // The length is that of the whole file, not of the part read: 200 for the 200-byte file, of
      // which only 64 bytes are looked at.
      EXPECT_EQ(g.info.length, static_cast<FileSize>(c.contents->size()));
      EXPECT_EQ(g.info.identity, facts.info.identity);
      EXPECT_EQ(g.info.modifiedNanoseconds, 4242);
    }
    if (c.outcome == Glimpse::Outcome::Read) {
      // For a file of 500 zeros this is 0, and the hash equals that of an empty file. The two can
      // be told apart only by info.length.
      EXPECT_EQ(g.meaningful, static_cast<FileSize>(c.seen.size()));
      EXPECT_EQ(g.firstHash, xxh3(c.seen));
      // The same fingerprint as the block with 00h beyond the file's end.
      std::string padded = c.contents->substr(0, c.block);
      // A 10-byte file is filled up to 64 here, while for the 200-byte file substr has already cut
      // to 64 and resize changes nothing.
      padded.resize(c.block, '\0');
      EXPECT_EQ(g.firstHash, blockHash(bytesOf(padded), padded.size()));
    }
    // Holds for every outcome, so the handle must also be closed after a failed read.
    EXPECT_EQ(dos.openNow(), 0);
    EXPECT_LE(opensOf(dos, path), 1);
    // Rules out reading past the block or reading it twice: at most 64 bytes of the 200-byte file,
    // at most 10 of the 10-byte one, and 0 for a missing file.
    EXPECT_LE(bytesReadOf(dos, path),
              static_cast<std::int64_t>(std::min(c.block, c.contents ? c.contents->size() : 0)));
  }
}

// ---- readGroup ----

enum class Trouble { None, Missing, OpenFails, ReadFails, StaleLength, StaleIdentity, StaleTime };

// One file of a group: its bytes, what goes wrong with it, and what readGroup must report. The
// rows fill the fields by position, so a new field belongs at the end, with a default.
struct Member {
  std::string contents;
  GroupRead::Outcome outcome;
  // Equal to the first file when trailing 00h bytes are left out on both sides. The first file
  // counts as equal to itself once it is read; with any outcome but Read the rows expect false.
  bool equal = false;
  bool wantCore = false;
  Trouble trouble = Trouble::None;
  // A negative value means no such failure; 0 would make even the first read fail.
  FileSize failFrom = -1;  // reads from this offset on fail
};

struct GroupCase {
  const char* what;
  std::vector<Member> files;  // the first file first
};

using O = GroupRead::Outcome;

// The number is the file's place in the group, with 0 for the first file.
std::string pathOf(std::size_t k) { return cat({"C:\\G\\F", std::to_string(k)}); }

// The group as the engine hands it over: the paths and the facts it knows of each file.
struct Group {
  // Declared before services, which refers to it: members are built in this order and destroyed in
  // reverse. A Group should stay where it was built, since services is bound to this dos and files
  // point into this paths.
  FakeDos dos;
  LateFailures services{dos};
  std::vector<std::string> paths;
  std::vector<GroupFile> files;

  explicit Group(const std::vector<Member>& members) {
    dos.addDir("C:\\G");
    paths.reserve(members.size());
    for (std::size_t k = 0; k < members.size(); ++k) {
      const Member& m = members[k];
      paths.push_back(pathOf(k));
      // A missing file keeps these made-up facts, as though it had been known before and then
      // vanished. For the others they are replaced below by what the fake reports, so that they
      // match on opening.
      FileInfo facts{static_cast<FileSize>(m.contents.size()), FileIdentity{1, 900 + k}, 7};
      if (m.trouble != Trouble::Missing) {
        FakeDos::File& file = dos.addFile(paths[k], m.contents);
        file.modified = 7;
        if (m.trouble == Trouble::OpenFails) file.binaryOpenError = FatalError::PermissionDenied;
        if (m.trouble == Trouble::ReadFails) file.readError = FatalError::DeviceIoError;
        facts = dos.statFile(paths[k]).info;
      }
      if (m.failFrom >= 0) services.failFrom(paths[k], m.failFrom);
      // Each kind of stale fact alters one value and leaves the other two right, so a reader that
      // skipped one of the three comparisons would fail its row.
      if (m.trouble == Trouble::StaleLength) facts.length += 1;
      if (m.trouble == Trouble::StaleIdentity) facts.identity.inode += 1000;
      if (m.trouble == Trouble::StaleTime) facts.modifiedNanoseconds += 1;
      // The path is filled in by the loop below, once paths has its final size; a pointer taken
      // while a vector still grows can be left dangling.
      files.push_back(GroupFile{nullptr, facts, m.wantCore});
    }
    for (std::size_t k = 0; k < files.size(); ++k) files[k].path = &paths[k];
  }

  std::vector<GroupRead> read(GroupBuffers& buffers) {
    // Result k belongs to file k, so both spans need the same length.
    std::vector<GroupRead> reads(files.size());
    readGroup(services, files, reads, buffers);
    return reads;
  }
};

// A member that already differs is still read on if its core is wanted: the one flipped at 0 with
// reads failing from 192 ends as Failed. Without a core, the one flipped at 3 and failing from 64
// is done after its first chunk and ends as Read. When the first file fails only after a chunk,
// members were opened by then, so a missing one is reported as Changed and not as NotRead.
std::vector<GroupCase> groupCases() {
  // 300 is 4 * 64 + 44, so the file ends inside its fifth chunk. Tails of 1, 127, 128 and 500
  // zeros give lengths of 301, 427, 428 and 800: the first still fits in that chunk, the others
  // run on into chunks where the first file has no bytes left, and there only 00h may follow for
  // the member to stay equal. The flips at 63, 64, 127 and 128 hit the last and first bytes of
  // neighbouring chunks.
  const std::string base = pattern(300);  // four chunks and a part
  return {
      {"copies", {{base, O::Read, true}, {base, O::Read, true}, {base, O::Read, true}}},
      {"NUL tails on members",
       {{base, O::Read, true},
        {cat({base, nuls(1)}), O::Read, true},
        {cat({base, nuls(127)}), O::Read, true},
        {cat({base, nuls(128)}), O::Read, true},
        {cat({base, nuls(500)}), O::Read, true}}},
      {"a NUL tail on the first file",
       {{cat({base, nuls(200)}), O::Read, true},
        {base, O::Read, true},
        {cat({base, nuls(5)}), O::Read, true}}},
      {"a NUL tail that ends at a chunk edge",
       {{pattern(64), O::Read, true}, {cat({pattern(64), nuls(64)}), O::Read, true}}},
      {"one byte off, at the first and last byte and about chunk edges",
       {{base, O::Read, true},
        {flipped(base, 0), O::Read, false},
        {flipped(base, 63), O::Read, false},
        {flipped(base, 64), O::Read, false},
        {flipped(base, 127), O::Read, false},
        {flipped(base, 128), O::Read, false},
        {flipped(base, 299), O::Read, false},
        {base, O::Read, true}}},
      {"longer and shorter members",
       {{base, O::Read, true},
        {cat({base, "x"}), O::Read, false},
        {cat({base, nuls(100), "x"}), O::Read, false},
        {base.substr(0, 299), O::Read, false},
        {base.substr(0, 64), O::Read, false},
        {base, O::Read, true}}},
      {"a first file shorter than its members",
       {{base.substr(0, 100), O::Read, true},
        {base, O::Read, false},
        {cat({base.substr(0, 100), nuls(300)}), O::Read, true}}},
      {"members whose facts no longer hold",
       {{base, O::Read, true},
        {base, O::Changed, false, false, Trouble::StaleLength},
        {base, O::Changed, false, false, Trouble::StaleIdentity},
        {base, O::Changed, false, true, Trouble::StaleTime},
        {base, O::Read, true}}},
      {"a missing member",
       {{base, O::Read, true},
        {base, O::Changed, false, true, Trouble::Missing},
        {base, O::Read, true}}},
      {"a member that cannot be opened",
       {{base, O::Read, true},
        {base, O::Failed, false, false, Trouble::OpenFails},
        {base, O::Read, true}}},
      {"members whose reads fail",
       {{base, O::Read, true},
        {base, O::Failed, false, false, Trouble::ReadFails},
        {base, O::Failed, false, true, Trouble::None, 128},
        {flipped(base, 0), O::Failed, false, true, Trouble::None, 192},
        {base, O::Read, true}}},
      {"a member that differs before its read would fail",
       {{base, O::Read, true}, {flipped(base, 3), O::Read, false, false, Trouble::None, 64}}},
      {"a first file that cannot be opened",
       {{base, O::Failed, false, false, Trouble::OpenFails},
        {base, O::NotRead},
        {base, O::NotRead, false, true}}},
      {"a first file that is missing",
       {{base, O::Changed, false, true, Trouble::Missing}, {base, O::NotRead}}},
      {"a first file that changed",
       {{base, O::Changed, false, false, Trouble::StaleTime},
        {base, O::NotRead},
        {base, O::NotRead, false, true}}},
      {"a first file whose reads fail",
       {{base, O::Failed, false, false, Trouble::ReadFails},
        {base, O::NotRead},
        {base, O::NotRead, false, true}}},
      {"a first file whose reads fail after a chunk",
       {{base, O::Failed, false, true, Trouble::None, 64},
        {base, O::NotRead, false, true},
        {flipped(base, 0), O::NotRead, false, true},
        {base, O::Changed, false, false, Trouble::Missing},
        {base, O::Failed, false, false, Trouble::ReadFails}}},
      {"cores of the first file and members",
       {{cat({base, nuls(3)}), O::Read, true, true},
        {base, O::Read, true, true},
        {cat({base, nuls(130)}), O::Read, true, true},
        {flipped(base, 5), O::Read, false, true},
        {cat({base, "x", nuls(70)}), O::Read, false, true},
        {cat({nuls(64), base}), O::Read, false, true},
        {base, O::Read, true, false}}},
      {"a core wanted of a member only",
       {{base, O::Read, true},
        {cat({flipped(base, 0), nuls(9)}), O::Read, false, true},
        {flipped(base, 0), O::Read, false}}},
      {"a core wanted of the first file only",
       {{cat({base, nuls(64)}), O::Read, true, true}, {flipped(base, 1), O::Read, false}}},
      {"empty files and NULs",
       {{"", O::Read, true, true},
        {nuls(10), O::Read, true, true},
        {"x", O::Read, false, true},
        {"", O::Read, true}}},
      {"NULs only against bytes",
       {{nuls(300), O::Read, true, true}, {base, O::Read, false, true}, {"", O::Read, true}}},
      {"a first file alone", {{cat({base, nuls(20)}), O::Read, true, true}}},
      {"a first file alone, no core wanted", {{base, O::Read, true}}},
  };
}

void expectGroup(const GroupCase& c, Group& group, const std::vector<GroupRead>& reads) {
  // A group has at least one file; an empty one would be read out of bounds here.
  const Member& first = c.files[0];
  // ReadFails and failFrom are left out on purpose: those show up only when reading starts, at
  // which point members may already have been opened.
  bool firstNotOpen = first.trouble == Trouble::Missing || first.trouble == Trouble::OpenFails ||
                      first.trouble == Trouble::StaleLength ||
                      first.trouble == Trouble::StaleIdentity ||
                      first.trouble == Trouble::StaleTime;
  for (std::size_t k = 0; k < c.files.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "file " << k);
    const Member& m = c.files[k];
    const GroupRead& r = reads[k];
    EXPECT_EQ(r.outcome, m.outcome);
    EXPECT_EQ(r.equal, m.equal);
    // A core may be reported only for a file read successfully. One that fails part of the way
    // must leave hasCore false, not deliver the hash of the part seen so far.
    bool coreTaken = m.wantCore && m.outcome == O::Read;
    EXPECT_EQ(r.hasCore, coreTaken);
    if (coreTaken) {
      // The same bytes go through a hasher in one piece, so the chunked reading of the group must
      // give the same core. The length is also checked against withoutTail, which does not use the
      // hasher.
      CoreHasher whole;
      whole.reset();
      whole.feed(bytesOf(m.contents), m.contents.size());
      EXPECT_EQ(r.coreLength, whole.coreLength());
      EXPECT_EQ(r.coreHash, whole.digest());
      EXPECT_EQ(r.coreLength, static_cast<FileSize>(withoutTail(m.contents).size()));
    }
    // Each file is opened once and read once at most; a member found equal, or a file whose
    // core is taken, is read to its end.
    const std::string& path = group.paths[k];
    EXPECT_LE(opensOf(group.dos, path), 1);
    EXPECT_LE(bytesReadOf(group.dos, path), static_cast<std::int64_t>(m.contents.size()));
    // The first file is left out unless its core is wanted: it counts as equal to itself, yet
    // reading may stop early once no member needs it for comparison.
    if (m.outcome == O::Read && (m.wantCore || (k > 0 && m.equal))) {
      EXPECT_EQ(bytesReadOf(group.dos, path), static_cast<std::int64_t>(m.contents.size()));
    }
    // When the first file cannot be opened, the others are not even opened.
    if (k > 0 && firstNotOpen) {
      EXPECT_EQ(opensOf(group.dos, path), 0);
    }
  }
  // Checked once after all files, and also for groups in which the first file failed.
  EXPECT_EQ(group.dos.openNow(), 0) << "a file was left open";
}

TEST(ContentReading, ReadGroupComparesEachFileWithTheFirst) {
  for (const GroupCase& c : groupCases()) {
    SCOPED_TRACE(c.what);
    Group group(c.files);
    // New buffers for each case, so a failure here is not a leftover of an earlier group. The next
    // test shares them.
    GroupBuffers buffers(chunk);
    expectGroup(c, group, group.read(buffers));
  }
}

// A reader keeps its buffers from one group to the next, of whatever sizes, in any order:
// nothing of one group shows in the next.
TEST(ContentReading, ReadGroupBuffersServeGroupAfterGroup) {
  std::vector<GroupCase> cases = groupCases();
  // Lives outside both loops on purpose. The groups have different numbers of files and lengths,
  // so the buffers are used again after larger and after smaller groups.
  GroupBuffers buffers(chunk);
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The second round runs from the last case to the first, so each case also follows the one
      // that came after it in round one.
      const GroupCase& c = cases[round == 0 ? i : cases.size() - 1 - i];
      SCOPED_TRACE(::testing::Message() << c.what << (round == 0 ? "" : " (backwards)"));
      Group group(c.files);
      expectGroup(c, group, group.read(buffers));
    }
  }
}

// What the engine's groups look like: many copies and near copies, chunks of its own size.
TEST(ContentReading, ReadGroupOfManyFilesInLargeChunks) {
  // 614417 bytes: two full chunks of 262144 and a third of 90129.
  const std::string base = pattern(600 * 1024 + 17, 3);
  // Together with the 33 members below, the group has 34 files.
  std::vector<Member> files{{base, O::Read, true, true}};
  for (std::size_t k = 1; k <= 33; ++k) {
    // Every third member has one wrong byte, and the product spreads it over the chunks: at 296295
    // (second) for k = 3, at 592590 (third) for k = 6 and at 252641 (first) for k = 15. The others
    // get 5 to 160 zeros at the end and stay equal. Even k also ask for a core, so both kinds
    // occur with and without one.
    if (k % 3 == 0)
      files.push_back({flipped(base, (k * 98765) % base.size()), O::Read, false, k % 2 == 0});
    else
      files.push_back({cat({base, nuls(k * 5)}), O::Read, true, k % 2 == 0});
  }
  // The list is moved into the case, so from here on c.files is the one to use.
  GroupCase c{"33 members", std::move(files)};
  Group group(c.files);
  GroupBuffers buffers(256 * 1024);
  expectGroup(c, group, group.read(buffers));
}

// A member that differs early and needs no core is read no further than the chunk that shows
// it; so is the first file once no member is left to compare with it.
TEST(ContentReading, ReadGroupStopsReadingWhatNoLongerMatters) {
  // 1000 bytes are 15 full chunks and 40 more, so stopping early is easy to tell from reading to
  // the end.
  const std::string base = pattern(1000);
  {
    // The third file is equal and keeps the first one being read; the second must drop out on its
    // own after 64 bytes.
    Group group({{base, O::Read, true}, {flipped(base, 1), O::Read, false}, {base, O::Read, true}});
    GroupBuffers buffers(chunk);
    group.read(buffers);
    EXPECT_EQ(bytesReadOf(group.dos, group.paths[1]), static_cast<std::int64_t>(chunk));
    EXPECT_EQ(bytesReadOf(group.dos, group.paths[2]), 1000);
  }
  {
    // Byte 70 lies in the second chunk (64 to 127) and byte 130 in the third (128 to 191). The
    // members therefore stop after 128 and 192 bytes, and the first file after 192, when its last
    // member has dropped out.
    Group group({{base, O::Read, true},
                 {flipped(base, 70), O::Read, false},
                 {flipped(base, 130), O::Read, false}});
    GroupBuffers buffers(chunk);
    group.read(buffers);
    EXPECT_EQ(bytesReadOf(group.dos, group.paths[0]), static_cast<std::int64_t>(3 * chunk));
    EXPECT_EQ(bytesReadOf(group.dos, group.paths[1]), static_cast<std::int64_t>(2 * chunk));
    EXPECT_EQ(bytesReadOf(group.dos, group.paths[2]), static_cast<std::int64_t>(3 * chunk));
  }
  {
    // A member whose core is wanted is read to its end, the first file only as far as needed.
    Group group({{base, O::Read, true}, {flipped(base, 0), O::Read, false, true}});
    GroupBuffers buffers(chunk);
    group.read(buffers);
    EXPECT_EQ(bytesReadOf(group.dos, group.paths[0]), static_cast<std::int64_t>(chunk));
    // The difference in byte 0 settles the comparison in the first chunk, but the core's hash
    // needs the rest of this file.
    EXPECT_EQ(bytesReadOf(group.dos, group.paths[1]), 1000);
  }
}

}  // namespace
}  // namespace dupsnoop::dups
