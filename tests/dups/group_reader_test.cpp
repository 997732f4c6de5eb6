// Reading files where they hold data, and reading a group of them side by side into classes.
#include "dups/group_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dups/data_reader.h"
#include "fakes/fake_dos.h"

namespace dupsnoop::dups {
namespace {

using testing::FakeDos;

// Letters run from 'a' to 'w' and repeat every 23 bytes, so index 10 holds 'k' and index 23 is 'a'
// again with seed 0. No byte is NUL or 'Z', so zeros and a planted 'Z' always stand out from this
// text.
std::string pattern(std::size_t length, int seed = 0) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i + seed) % 23);
  return bytes;
}

// The destructor body runs while dos is still alive, so each handle is closed on the fake that
// opened it. Tests declare their reader after this object, so the reader is gone before its handle
// is closed.
struct Files {
  FakeDos dos;
  std::vector<int> handles;
  int open(const std::string& path) {
    platform::BinaryOpen opened = dos.openBinary(path);
    EXPECT_EQ(opened.status, platform::BinaryOpen::Status::Opened) << path;
    handles.push_back(opened.handle);
    return opened.handle;
  }
  ~Files() {
    for (int h : handles) dos.closeBinary(h);
  }
};

TEST(DataReader, HolesAndBytesBeyondTheEndReadAsNulWithoutARead) {
  Files f;
  std::string bytes = pattern(3000);
  // The hole given below is half open, [1000, 2000). The contents are zeroed over the same range
  // so that the byte-by-byte check expects NUL there.
  std::fill(bytes.begin() + 1000, bytes.begin() + 2000, '\0');
  FakeDos::File& file = f.dos.addFile("C:\\D\\A.DAT", bytes);
  file.holes = {{1000, 2000}};
  DataReader reader(f.dos, f.open("C:\\D\\A.DAT"));
  EXPECT_EQ(reader.nextData(0), 0);
  EXPECT_EQ(reader.nextData(1200), 2000);
  EXPECT_EQ(reader.nextData(3000), DataReader::noData);
  // The filler 0xEE differs from NUL and from every pattern letter, so a byte that the reader
  // leaves untouched fails the check. The 1000 bytes beyond the end must be overwritten with NUL
  // too.
  std::vector<std::uint8_t> into(4000, 0xEE);
  ASSERT_FALSE(reader.read(0, into).has_value());
  for (std::size_t i = 0; i < into.size(); ++i)
    ASSERT_EQ(into[i], i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0) << i;
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\A.DAT"], 2000) << "neither the hole nor the end is read";
  // Nothing but holes or the end: still one read, so that a file that fails shows it.
  int calls = f.dos.readCalls;
  // Bytes 1100 to 1599 lie wholly inside the hole. The call count rises by one while the byte
  // count stays at 2000.
  ASSERT_FALSE(reader.read(1100, std::span(into).first(500)).has_value());
  EXPECT_EQ(f.dos.readCalls, calls + 1);
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\A.DAT"], 2000);
}

TEST(DataReader, AFileThatShrankCostsNothingPastItsNewEnd) {
  Files f;
  f.dos.addFile("C:\\D\\A.DAT", pattern(5000));
  DataReader reader(f.dos, f.open("C:\\D\\A.DAT"));
  // The file shrinks after the reader was made for 5000 bytes. The two reads below cover the old
  // length, 4096 + 904, yet only the 150 remaining bytes may be transferred, and neither read
  // counts as a failure.
  f.dos.file("C:\\D\\A.DAT")->contents.resize(150);
  std::vector<std::uint8_t> into(4096, 0xEE);
  ASSERT_FALSE(reader.read(0, into).has_value());
  ASSERT_FALSE(reader.read(4096, std::span(into).first(904)).has_value());
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\A.DAT"], 150);
}

TEST(DataReader, AFailingReadIsReported) {
  Files f;
  // The file is empty, so the ten bytes asked for all lie beyond its end. The error can only
  // surface because a range without data still causes one read.
  f.dos.addFile("C:\\D\\A.DAT", "").readError = FatalError::DeviceIoError;
  DataReader reader(f.dos, f.open("C:\\D\\A.DAT"));
  std::vector<std::uint8_t> into(10);
  EXPECT_EQ(reader.read(0, into), FatalError::DeviceIoError);
}

struct GroupCase {
  const char* what;
  std::vector<std::string> contents;
  std::vector<int> classes;  // the class of each file, numbered as found
};

TEST(GroupReader, FilesFallIntoClassesOfEqualBytes) {
  constexpr std::size_t chunk = GroupBuffers::chunk;
  std::string base = pattern(chunk * 2 + 10);
  // Flipping bit 0x40 turns a letter into a byte from 0x21 to 0x37, for example 'a' into '!', so
  // the copy is sure to differ from base at exactly that offset. Equal offsets give equal copies,
  // which is how the second pair in "two pairs" arises.
  auto at = [&](std::size_t offset) {
    std::string bytes = base;
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x40);
    return bytes;
  };
  // With a length of two chunks and 10 bytes, a change in the last byte falls in the short final
  // piece, and one at chunk + 3 in the second chunk. Files within a case have equal lengths,
  // because the length of the first is passed for the whole group.
  const std::vector<GroupCase> cases = {
      {"all equal", {base, base, base}, {0, 0, 0}},
      {"one differs at the end", {base, base, at(base.size() - 1)}, {0, 0, 1}},
      {"two pairs", {base, at(chunk + 3), base, at(chunk + 3)}, {0, 1, 0, 1}},
      {"all differ", {at(1), at(2), at(chunk * 2)}, {0, 1, 2}},
      {"empty", {"", ""}, {0, 0}},
  };
  for (const GroupCase& c : cases) {
    // A fresh fake for each case lets the names F0, F1 and so on be used again without leftovers.
    Files f;
    for (std::size_t k = 0; k < c.contents.size(); ++k)
      f.dos.addFile("C:\\D\\F" + std::to_string(k), c.contents[k]);
    std::vector<int> handles;
    for (std::size_t k = 0; k < c.contents.size(); ++k)
      handles.push_back(f.open("C:\\D\\F" + std::to_string(k)));
    GroupBuffers buffers(handles.size());
    GroupClasses found =
        readGroup(f.dos, handles, static_cast<FileSize>(c.contents[0].size()), buffers);
    ASSERT_TRUE(found.complete) << c.what;
    EXPECT_FALSE(found.failure.has_value()) << c.what;
    // The same partition, whatever the numbers.
    for (std::size_t x = 0; x < c.classes.size(); ++x)
      for (std::size_t y = 0; y < c.classes.size(); ++y)
        EXPECT_EQ(found.classOf[x] == found.classOf[y], c.classes[x] == c.classes[y])
            << c.what << ": " << x << " and " << y;
  }
}

// A file told apart from every other is read no further; ranges that are holes in every file
// still read are equal without a read; a file whose read fails is in no class.
TEST(GroupReader, ReadsOnlyWhatTellsTheFilesApart) {
  constexpr std::size_t chunk = GroupBuffers::chunk;
  std::string base = pattern(chunk * 4);
  std::string early = base;
  early[10] = 'Z';
  std::string sparse = base;
  std::fill(sparse.begin() + chunk, sparse.begin() + 3 * chunk, '\0');
  Files f;
  f.dos.addFile("C:\\D\\A", base);
  f.dos.addFile("C:\\D\\B", base);
  f.dos.addFile("C:\\D\\EARLY", early);
  f.dos.addFile("C:\\D\\S1", sparse).holes = {{chunk, 3 * chunk}};
  f.dos.addFile("C:\\D\\S2", sparse).holes = {{chunk, 3 * chunk}};
  f.dos.addFile("C:\\D\\BAD", base).readError = FatalError::DeviceIoError;
  std::vector<int> handles = {f.open("C:\\D\\A"), f.open("C:\\D\\B"), f.open("C:\\D\\EARLY"),
                              f.open("C:\\D\\BAD")};
  GroupBuffers buffers(handles.size());
  GroupClasses found = readGroup(f.dos, handles, static_cast<FileSize>(base.size()), buffers);
  EXPECT_EQ(found.classOf[0], found.classOf[1]);
  EXPECT_NE(found.classOf[2], found.classOf[0]);
  EXPECT_EQ(found.classOf[3], -1);
  EXPECT_EQ(found.failure, FatalError::DeviceIoError);
  // EARLY differs at byte 10, so the first chunk sets it apart and the other three are not read. A
  // and B stay equal to the last byte, so A has to be read in full.
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\EARLY"], static_cast<std::int64_t>(chunk));
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\A"], static_cast<std::int64_t>(base.size()));

  std::vector<int> sparseHandles = {f.open("C:\\D\\S1"), f.open("C:\\D\\S2")};
  // The buffers made for four files serve this group of two. Of four chunks the middle two are
  // holes in both files, which leaves two chunks to read from each.
  found = readGroup(f.dos, sparseHandles, static_cast<FileSize>(base.size()), buffers);
  EXPECT_EQ(found.classOf[0], found.classOf[1]);
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\S1"], static_cast<std::int64_t>(2 * chunk));
}

// A smaller first chunk: a file that differs within it is read no further than it, and the
// chunks after it still tell the rest apart.
TEST(GroupReader, AFirstChunkOfItsOwnTellsAStartApartWithinIt) {
  constexpr std::size_t chunk = GroupBuffers::chunk;
  constexpr std::size_t first = 4096;
  std::string base = pattern(chunk * 2);
  std::string early = base;
  early[10] = 'Z';
  std::string later = base;
  // Byte 4103 is the eighth byte after the small first chunk. LATER therefore passes the first
  // comparison and falls out in the next, which is a full chunk long, giving first + chunk bytes
  // read.
  later[first + 7] = 'Z';
  Files f;
  f.dos.addFile("C:\\D\\A", base);
  f.dos.addFile("C:\\D\\B", base);
  f.dos.addFile("C:\\D\\EARLY", early);
  f.dos.addFile("C:\\D\\LATER", later);
  std::vector<int> handles = {f.open("C:\\D\\A"), f.open("C:\\D\\B"), f.open("C:\\D\\EARLY"),
                              f.open("C:\\D\\LATER")};
  GroupBuffers buffers(handles.size());
  GroupClasses found =
      readGroup(f.dos, handles, static_cast<FileSize>(base.size()), buffers, {}, nullptr, first);
  EXPECT_EQ(found.classOf[0], found.classOf[1]);
  EXPECT_NE(found.classOf[2], found.classOf[0]);
  EXPECT_NE(found.classOf[3], found.classOf[0]);
  EXPECT_NE(found.classOf[3], found.classOf[2]);
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\EARLY"], static_cast<std::int64_t>(first));
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\LATER"], static_cast<std::int64_t>(first + chunk));
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\A"], static_cast<std::int64_t>(base.size()));
}

TEST(GroupReader, StopsWhenAskedAndThenKnowsNothing) {
  Files f;
  std::string base = pattern(GroupBuffers::chunk * 3);
  f.dos.addFile("C:\\D\\A", base);
  f.dos.addFile("C:\\D\\B", base);
  std::vector<int> handles = {f.open("C:\\D\\A"), f.open("C:\\D\\B")};
  GroupBuffers buffers(2);
  int asked = 0;
  GroupClasses found = readGroup(f.dos, handles, static_cast<FileSize>(base.size()), buffers,
                                 [&] { return ++asked < 2; });
  EXPECT_FALSE(found.complete);
  EXPECT_EQ(f.dos.bytesRead["C:\\D\\A"], static_cast<std::int64_t>(GroupBuffers::chunk));
}

}  // namespace
}  // namespace dupsnoop::dups
