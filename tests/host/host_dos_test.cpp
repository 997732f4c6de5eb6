/*
 * Checks HostDos against the real file system: directory searches, path lookup by case and alias,
 * binary reading, file facts, and text output that takes effect at its close. Each test builds its
 * files in a temporary directory of its own, drives a HostDos over them, and compares the outcome
 * with what the system itself reports through stat, readdir or plain streams. Handles run from an
 * open or create call to the matching close or abandon, and nothing written as text may show in
 * the target before that close. Some tests change state of the whole process, such as the working
 * directory, the time zone or a resource limit, and set it again before they end. Where the file
 * system or the user's rights cannot produce a condition, the test is skipped.
 */
#include "platform/host/host_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "host/host_listing.h"
#include "platform/host/host_machine.h"

namespace dupsnoop::platform::host {
namespace {

namespace fs = std::filesystem;
using e2e::TempDir;

// Keeps the order of the listing, so comparing two results also compares the order in which the
// files were found.
std::vector<std::string> names(const std::vector<Listed>& listed) {
  std::vector<std::string> result;
  for (const auto& l : listed) result.push_back(l.name);
  return result;
}

// The whole contents through binary reading, or "<missing>".
std::string readAll(HostDos& dos, const std::string& path) {
  BinaryOpen open = dos.openBinary(path);
  if (open.status == BinaryOpen::Status::Missing) return "<missing>";
  if (open.status == BinaryOpen::Status::Failed)
    return std::string("<failed ").append(fatalMessage(open.error)).append(">");
  FileInfo info = dos.binaryInfo(open.handle);
  // The buffer is sized from the reported length, so a wrong length shows up as wrong contents in
  // the callers' comparisons.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.length));
  // A false result means that no error came back; the read calls return an error or nothing.
  EXPECT_FALSE(dos.readAt(open.handle, 0, bytes));
  dos.closeBinary(open.handle);
  return std::string(bytes.begin(), bytes.end());
}

// Reads through a plain stream and not through HostDos, so checks of written text do not depend on
// the code under test. A missing file gives the same empty string as an empty one; tests that care
// about the difference ask fs::exists or the file size.
std::string fileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the wanted names in the order readdir delivers them, which is neither sorted nor
// predictable; the expected order therefore has to be taken from the directory itself. Filtering
// by the wanted set also drops "." and "..". The directory must exist.
std::vector<std::string> hostOrder(const std::string& dir, const std::set<std::string>& wanted) {
  std::vector<std::string> order;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (wanted.contains(e->d_name)) order.push_back(e->d_name);
  closedir(d);
  return order;
}

// Looks for the name prefix of pending text files in this directory alone, not in those below it,
// so it has to be given the directory that holds the target.
bool hasTemporaryFiles(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".dupsnoop-")) return true;
  return false;
}

// Reduces an open to one number: 0 when the file opened, otherwise the DOS error code. The
// register ax has two meanings, a handle when carry is clear and an error code when it is set, so
// carry must be looked at first.
std::uint16_t probeCode(HostDos& dos, const std::string& path) {
  DosCall call = dos.openForReading(path);
  if (!call.carry) {
    // The handle is given back at once, so probing many paths leaves none open.
    dos.closeHandle(call.ax);
    return 0;
  }
  return call.ax;
}

// Regular files, empty ones and links to regular files are to be listed; directories, pipes,
// sockets, links to directories and links to nothing are not. The set collects the names expected,
// and whatever is made without being added to it must stay out of the listing.
TEST(HostDos, ListsRegularFilesInTheHostsOrderAndNothingElse) {
  TempDir dir;
  std::set<std::string> files;
  for (const char* name : {"ZETA.TXT", "ALPHA.TXT", "MID.DAT", "B", "C.C"}) {
    // Each file holds its own name, so its expected size is the length of that name: 7 for
    // MID.DAT, 1 for B.
    dir.write(name, name);
    files.insert(name);
  }
  dir.write("EMPTY.TXT", "");
  files.insert("EMPTY.TXT");
  dir.mkdir("SUBDIR");
  mkfifo((dir.path() + "/PIPE").c_str(), 0644);
  symlink(dir.mkdir("elsewhere/TARGET").c_str(), (dir.path() + "/DIRLINK").c_str());
  symlink((dir.path() + "/gone").c_str(), (dir.path() + "/DANGLING").c_str());
  symlink((dir.path() + "/ALPHA.TXT").c_str(), (dir.path() + "/FILELINK").c_str());
  files.insert("FILELINK");
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socketPath = dir.path() + "/SOCKET";
  // The strict comparison leaves room for the terminating zero that strcpy adds. When the
  // temporary path is too long for a socket address, the bind is left out and the test goes on
  // without a socket in the directory.
  if (socketPath.size() < sizeof address.sun_path) {
    std::strcpy(address.sun_path, socketPath.c_str());
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }

  HostDos dos;
  std::vector<Listed> listed = listing(dos, dir.path() + "/*.*");
  EXPECT_EQ(names(listed), hostOrder(dir.path(), files));
  for (const auto& l : listed) {
    // A link is listed with the size of the file it leads to: FILELINK must show 9, the length of
    // "ALPHA.TXT", and not the length of the link's own target path.
    std::string expected = l.name == "FILELINK" ? "ALPHA.TXT" : l.name == "EMPTY.TXT" ? "" : l.name;
    EXPECT_EQ(l.size, expected.size()) << l.name;
  }
  // The same with backslashes, a drive letter, and the pattern "*".
  std::string dosDir = dir.path();
  for (char& c : dosDir)
    if (c == '/') c = '\\';
  EXPECT_EQ(names(listing(dos, "C:" + dosDir + "\\*.*")), names(listed));
  EXPECT_EQ(names(listing(dos, dir.path() + "/*")), names(listed));
  close(sock);
}

TEST(HostDos, SearchFailsForAMissingDirectoryAnEmptyOneAndAFile) {
  TempDir dir;
  // EMPTY holds a subdirectory and no file, so for the search it is as empty as a directory with
  // nothing in it.
  dir.mkdir("EMPTY/SUB");
  dir.write("FILE.TXT", "x");
  HostDos dos;
  EXPECT_TRUE(listing(dos, dir.path() + "/NOWHERE/*.*").empty());
  EXPECT_TRUE(listing(dos, dir.path() + "/EMPTY/*.*").empty());
  EXPECT_TRUE(listing(dos, dir.path() + "/FILE.TXT/*.*").empty());
  // A finished search stays finished.
  std::uint8_t buffer[findBufferSize] = {};
  // The search puts its results in this buffer, so it is set before findFirst and has to stay
  // alive until the last findNext.
  dos.setTransferArea(buffer);
  // False means a match. FILE.TXT is the only regular file here, so the first findNext already
  // reports the end, and the second must report it again and not start over.
  EXPECT_FALSE(dos.findFirst(dir.path() + "/*.*", findAttributes));
  EXPECT_TRUE(dos.findNext());
  EXPECT_TRUE(dos.findNext());
}

TEST(HostDos, EveryDosNameLeadsBackToItsOwnFile) {
  TempDir dir;
  // The names cover what makes a short name hard: two that agree in their first letters, two that
  // differ only in case, a leading dot, several dots, a space, a character beyond ASCII, and plain
  // names that only need upper case.
  std::vector<std::string> hostNames{
      "longfilename.txt", "longfilename2.txt", "Report.txt", "REPORT.TXT", ".bashrc", "a.b.c",
      "my file.txt",      "\xc3\x84rger.txt",  "short.txt",  "UPPER.TXT",  "lower"};
  for (const auto& name : hostNames) dir.write(name, "contents of " + name);
  HostDos dos;
  std::vector<Listed> listed = listing(dos, dir.path() + "/*.*");
  // With as many entries as files here, and every file reached below, no two listed names can lead
  // to the same file.
  ASSERT_EQ(listed.size(), hostNames.size());
  std::set<std::string> reached;
  for (const auto& l : listed) {
    std::string contents = readAll(dos, dir.path() + "/" + l.name);
    ASSERT_TRUE(contents.starts_with("contents of ")) << l.name << ": " << contents;
    // The prefix "contents of " is 12 characters long, so what remains is the host name of the
    // file that was really opened.
    reached.insert(contents.substr(12));
    EXPECT_EQ(probeCode(dos, dir.path() + "/" + l.name), 0) << l.name;
    // A name as the program builds a path from it: the 12-character field.
    EXPECT_EQ(readAll(dos, dir.path() + "/" + l.name + std::string(12 - l.name.size(), ' ')),
              contents);
  }
  EXPECT_EQ(reached, std::set<std::string>(hostNames.begin(), hostNames.end()));
  std::set<std::string> dosNames;
  for (const auto& l : listed) dosNames.insert(l.name);
  EXPECT_TRUE(dosNames.contains("SHORT.TXT"));
  EXPECT_TRUE(dosNames.contains("UPPER.TXT"));
  EXPECT_TRUE(dosNames.contains("LOWER"));
  // Only the presence of this alias is checked, not which of the two long names received it, since
  // the loop above has already shown that each alias leads to one file.
  EXPECT_TRUE(dosNames.contains("LONGFI~1.TXT"));
  EXPECT_FALSE(dosNames.contains("REPORT.TXT"));  // two names of that spelling: both aliased
  // The same names on another call and in another run.
  EXPECT_EQ(names(listing(dos, dir.path() + "/*.*")), names(listed));
  // A new object knows nothing of the earlier listings, so equal names show that the aliases
  // follow from the directory and not from what one HostDos remembers.
  HostDos again;
  EXPECT_EQ(names(listing(again, dir.path() + "/*.*")), names(listed));
}

TEST(HostDos, PathsAreFoundWithoutRegardToCaseAndByAlias) {
  TempDir dir;
  dir.write("Some Directory/Inner/file.txt", "deep");
  // A neighbour whose name begins with the whole of the wanted one: a lookup that matched only the
  // beginning could return "other".
  dir.write("Some Directory/Inner/FILE.TXT.bak", "other");
  HostDos dos;
  std::string base = dir.path();
  // The four spellings mix slashes, backslashes, upper and lower case, an alias for a directory in
  // the middle of the path, a drive letter and trailing blanks; all must reach the same file.
  for (const std::string& path :
       {base + "/Some Directory/Inner/file.txt", base + "\\SOME DIRECTORY\\INNER\\FILE.TXT",
        base + "/SOMEDI~1/inner/File.Txt", "C:" + base + "/somedi~1/INNER/file.txt   "}) {
    EXPECT_EQ(readAll(dos, path), "deep") << path;
  }
  // Relative to the working directory.
  fs::path keep = fs::current_path();
  // The object was made before this change, so the relative paths below must be resolved when they
  // are used and not against the directory that was current at its construction.
  fs::current_path(dir.path());
  EXPECT_EQ(readAll(dos, "SOMEDI~1\\INNER\\FILE.TXT"), "deep");
  EXPECT_EQ(readAll(dos, "some directory/inner/file.txt"), "deep");
  // The working directory belongs to the whole process, and later tests in the same run would
  // otherwise start inside a directory that is gone.
  fs::current_path(keep);
}

// The first lookups in a directory look at every entry, later ones go through an index: both
// must find the same files, and neither a name that two files share up to case.
TEST(HostDos, LookupsFindTheSameFilesBeforeAndAfterTheDirectoryIsIndexed) {
  TempDir dir;
  dir.write("Alpha.txt", "alpha");
  dir.write("alpha.TXT", "other alpha");
  dir.write("longfilename.txt", "long");
  dir.write("Beta.dat", "beta");
  HostDos dos;
  const std::string base = dir.path() + "/";
  struct Case {
    std::string name;
    std::string contents;
  };
  // "ALPHA.TXT" fits both Alpha.txt and alpha.TXT up to case and neither exactly, so it counts as
  // missing, while "Alpha.txt" is exact and wins over its neighbour. The other names have one
  // candidate or none.
  const std::vector<Case> cases{
      {"BETA.DAT", "beta"},        {"beta.DAT", "beta"},       {"LONGFI~1.TXT", "long"},
      {"longfi~1.txt", "long"},    {"ALPHA.TXT", "<missing>"}, {"Alpha.txt", "alpha"},
      {"NOSUCH.TXT", "<missing>"},
  };
  // One HostDos serves all rounds: seven cases in three rounds make 21 lookups in the same
  // directory, so that early and late ones are held to the same answers.
  for (int round = 0; round < 3; ++round)
    for (const Case& c : cases) EXPECT_EQ(readAll(dos, base + c.name), c.contents) << c.name;
}

TEST(HostDos, OpenForReadingGivesTheDosErrorCodes) {
  TempDir dir;
  dir.write("FILE.TXT", "x");
  dir.mkdir("SUB");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so the refusal
  // has to happen without such a wait or the test would hang.
  mkfifo((dir.path() + "/PIPE").c_str(), 0644);
  symlink((dir.path() + "/gone").c_str(), (dir.path() + "/DANGLING").c_str());
  HostDos dos;
  struct Case {
    std::string path;
    std::uint16_t code;
  };
  std::string d = dir.path();
  // Code 2 means that the directory is there but the file is not, which includes a link to
  // nothing. Code 3 means that a directory on the way is missing or is a file, as in FILE.TXT/A.
  // Code 5 means that the path leads to something that is no regular file, such as a directory,
  // the root or a pipe.
  for (const Case& c : std::vector<Case>{{d + "/FILE.TXT", 0},
                                         {d + "/FILE.TXT  ", 0},
                                         {d + "/NOFILE.TXT", 2},
                                         {d + "/SUB/A", 2},
                                         {d + "/DANGLING", 2},
                                         {d + "/NODIR/A", 3},
                                         {d + "/NODIR/DEEPER/A", 3},
                                         {d + "/FILE.TXT/A", 3},
                                         {d + "/SUB", 5},
                                         {d + "/SUB/", 5},
                                         {"\\", 5},
                                         {d + "/PIPE", 5}}) {
    EXPECT_EQ(probeCode(dos, c.path), c.code) << c.path;
  }
}

TEST(HostDos, OpenWithoutPermissionIsAccessDeniedAndAFatalPermissionError) {
  TempDir dir;
  // The temporary directory itself must be open to other users; otherwise the ordinary user would
  // already fail on the way and the modes set below would not be tested.
  chmod(dir.path().c_str(), 0755);
  std::string secret = dir.write("SECRET.TXT", "x");
  chmod(secret.c_str(), 0);
  std::string closed = dir.mkdir("CLOSED");
  dir.write("CLOSED/INSIDE.TXT", "x");
  chmod(closed.c_str(), 0);
  std::string readOnlyDir = dir.mkdir("RODIR");
  chmod(readOnlyDir.c_str(), 0555);
  // Permission bits do not hold root back, so the calls run as an ordinary user and their outcomes
  // are joined into the one result that is expected to be true.
  EXPECT_TRUE(asOrdinaryUser([&] {
    HostDos dos;
    BinaryOpen open = dos.openBinary(secret);
    TextCreate created = dos.createText(readOnlyDir + "/NEW.TXT");
    // For the file inside the closed directory only some error is required, not a particular code.
    return probeCode(dos, secret) == 5 && open.status == BinaryOpen::Status::Failed &&
           open.error == FatalError::PermissionDenied &&
           probeCode(dos, closed + "/INSIDE.TXT") != 0 &&
           created.error == FatalError::PermissionDenied;
  }));
}

TEST(HostDos, FileDatesAreLocalAndClampedToTheDosRange) {
  // File dates are given in local time, so the zone is fixed to UTC; in another zone a time at
  // midnight could fall on the day before or after. tzset makes the C library take up the change.
  setenv("TZ", "UTC", 1);
  tzset();
  TempDir dir;
  struct Case {
    std::int64_t seconds;
    std::uint16_t date;
  };
  // A DOS date holds the year since 1980 from bit 9 up, the month in bits 5 to 8 and the day in
  // bits 0 to 4. The first of January 1980 is (0 << 9) | (1 << 5) | 1 = 0x0021, and earlier times
  // are raised to it. The year field ends at 127, which is 2107, so a file from 2108 gets the last
  // day of 2107.
  for (const Case& c :
       std::vector<Case>{{0, 0x0021},                                         // 1970: 1980-01-01
                         {315532799, 0x0021},                                 // 1979-12-31 23:59:59
                         {315532800, 0x0021},                                 // 1980-01-01
                         {1750000000, ((2025 - 1980) << 9) | (6 << 5) | 15},  // 2025-06-15
                         {4354819200LL, (127 << 9) | (12 << 5) | 31},         // 2108-01-01
                         {-86400, 0x0021}}) {
    std::string name = std::to_string(c.seconds);
    // The insert changes name in place and returns it, giving file names such as F0 and F-86400.
    std::string path = dir.write(name.insert(0, 1, 'F'), "x");
    timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    HostDos dos;
    DosCall open = dos.openForReading(path);
    ASSERT_FALSE(open.carry);
    EXPECT_EQ(dos.getFileDate(open.ax), c.date) << c.seconds;
    dos.closeHandle(open.ax);
  }
  unsetenv("TZ");
  tzset();
}

TEST(HostDos, BinaryReadingReadsPastTheEndAsZeroBytes) {
  TempDir dir;
  // Three mebibytes and 17 bytes, 3145745 in all, so the end falls inside a page and not on a
  // round boundary.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The factor 7 is odd, so the pattern runs through all 256 byte values before it repeats; a
  // piece displaced by fewer than 256 bytes would be noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
  std::string path = dir.write("BIG.BIN", big);
  HostDos dos;
  BinaryOpen open = dos.openBinary(path);
  ASSERT_EQ(open.status, BinaryOpen::Status::Opened);
  FileInfo info = dos.binaryInfo(open.handle);
  EXPECT_EQ(info.length, static_cast<FileSize>(big.size()));
  // The filler 0xEE is neither zero nor left to chance: the zeros found behind the end can only
  // have been put there by readAt.
  std::vector<std::uint8_t> all(big.size() + 100, 0xEE);
  EXPECT_FALSE(dos.readAt(open.handle, 0, all));
  EXPECT_EQ(std::string(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(big.size())), big);
  for (std::size_t i = big.size(); i < all.size(); ++i) ASSERT_EQ(all[i], 0) << i;
  std::vector<std::uint8_t> beyond(10, 0xEE);
  // This read begins 1000 bytes behind the end and so has no file data at all, yet it is no error
  // and still fills the whole buffer with zeros.
  EXPECT_FALSE(dos.readAt(open.handle, static_cast<FileSize>(big.size()) + 1000, beyond));
  EXPECT_EQ(beyond, std::vector<std::uint8_t>(10, 0));
  dos.closeBinary(open.handle);
}

// Whether the first page of a file is in the page cache, as the kernel tells it; nothing when
// it cannot tell.
std::optional<bool> pageCached(int fd) {
  // Mapping the page does not load it. The memory must not be touched here, since an access would
  // bring the page in and change the answer.
  void* map = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return std::nullopt;
  unsigned char resident = 0;
  std::optional<bool> cached;
  // Only the lowest bit of the byte has a defined meaning. If mincore fails, the result stays
  // without a value, which is different from "not cached".
  if (mincore(map, 4096, &resident) == 0) cached = (resident & 1) != 0;
  munmap(map, 4096);
  return cached;
}

// A file just written is in memory; once the system has let its pages go, reading it would wait
// for the disk, until it is read. The question reads nothing into the program.
TEST(HostDos, TellsWhetherAReadWouldWaitForTheDisk) {
  TempDir dir;
  std::string path = dir.write("DATA.BIN", std::string(256 * 1024, 'd'));
  HostDos dos;
  BinaryOpen open = dos.openBinary(path);
  ASSERT_EQ(open.status, BinaryOpen::Status::Opened);
  // The handle of a binary open is used below as a file descriptor of the host, for fdatasync,
  // posix_fadvise and mmap; the test depends on the two being the same number.
  const int handle = open.handle;
  std::optional<bool> fresh = dos.readWouldWait(handle, 0);
  if (!fresh) {
    dos.closeBinary(handle);
    GTEST_SKIP() << "the file system here cannot tell";
  }
  EXPECT_FALSE(*fresh);
  // The offset of 10 MiB lies far behind the 256 KiB of the file. Comparing the optional with
  // false also demands that there is an answer.
  EXPECT_EQ(dos.readWouldWait(handle, 10 * 1024 * 1024), false);  // beyond the end
  // The system does not drop pages that still have to be written, so the data goes to disk before
  // the advice to let them go.
  fdatasync(handle);
  posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
  // An optional without a value also differs from false, so the test is skipped both when the page
  // stayed in memory and when the kernel could not tell.
  if (pageCached(handle) != false) {
    dos.closeBinary(handle);
    GTEST_SKIP() << "the file system here keeps the pages in memory";
  }
  EXPECT_EQ(dos.readWouldWait(handle, 0), true);
  std::vector<std::uint8_t> bytes(4096, 0);
  EXPECT_FALSE(dos.readAt(handle, 0, bytes));
  EXPECT_EQ(bytes[0], 'd');
  // The read has brought the page into memory, so the same question now gets the opposite answer.
  EXPECT_EQ(dos.readWouldWait(handle, 0), false);
  dos.closeBinary(handle);
}

TEST(HostDos, BinaryOpenTellsMissingFromFailedAndKnowsOneFileUnderTwoNames) {
  TempDir dir;
  std::string path = dir.write("ONE.TXT", "same");
  // A hard link: two directory entries for one file, with one identity and a link count of 2.
  link(path.c_str(), (dir.path() + "/TWO.TXT").c_str());
  dir.mkdir("SUB");
  mkfifo((dir.path() + "/PIPE").c_str(), 0644);
  HostDos dos;
  EXPECT_EQ(dos.openBinary(dir.path() + "/NONE.TXT").status, BinaryOpen::Status::Missing);
  EXPECT_EQ(dos.openBinary(dir.path() + "/NODIR/NONE.TXT").status, BinaryOpen::Status::Missing);
  // Both exist but are no regular files, so they must count as failed and not as missing.
  for (const char* other : {"/SUB", "/PIPE"}) {
    BinaryOpen open = dos.openBinary(dir.path() + other);
    EXPECT_EQ(open.status, BinaryOpen::Status::Failed) << other;
    EXPECT_EQ(open.error, FatalError::PathFileAccessError) << other;
  }
  BinaryOpen one = dos.openBinary(dir.path() + "/ONE.TXT");
  BinaryOpen two = dos.openBinary(dir.path() + "/two.txt");
  ASSERT_EQ(one.status, BinaryOpen::Status::Opened);
  ASSERT_EQ(two.status, BinaryOpen::Status::Opened);
  EXPECT_EQ(dos.binaryInfo(one.handle).identity, dos.binaryInfo(two.handle).identity);
  // Both names count, as each open and each stat tells.
  EXPECT_EQ(dos.binaryInfo(one.handle).links, 2u);
  EXPECT_EQ(dos.statFile(dir.path() + "/TWO.TXT").info.links, 2u);
  unlink((dir.path() + "/TWO.TXT").c_str());
  // The second handle is still open at this point, but only names count as links, so one is left.
  EXPECT_EQ(dos.statFile(dir.path() + "/ONE.TXT").info.links, 1u);
  dos.closeBinary(one.handle);
  dos.closeBinary(two.handle);
  // Asking for a missing file must not create it.
  EXPECT_FALSE(fs::exists(dir.path() + "/NONE.TXT"));
}

// A rewrite of the same length whose modification time is then set back (touch -d) still
// shows in the facts: its change time has moved on.
TEST(HostDos, ARewriteWithItsModificationTimeSetBackChangesTheFacts) {
  TempDir dir;
  const std::string path = dir.write("ONE.TXT", "before");
  HostDos dos;
  const PathInfo first = dos.statFile(path);
  ASSERT_EQ(first.status, BinaryOpen::Status::Opened);
  struct stat was {};
  ASSERT_EQ(stat(path.c_str(), &was), 0);
  // Past the file system's next tick, however coarse its clock.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Truncating and writing keeps the same file, hence the same identity, and "after!" has six
  // bytes like "before", hence the same length.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "after!";
  // The old times go back to the nanosecond. A program cannot choose the change time this way:
  // setting the times moves it to the present, which is the one trace the last check looks for.
  const timespec times[2] = {was.st_atim, was.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const PathInfo now = dos.statFile(path);
  ASSERT_EQ(now.status, BinaryOpen::Status::Opened);
  EXPECT_EQ(now.info.length, first.info.length);
  EXPECT_EQ(now.info.identity, first.info.identity);
  EXPECT_EQ(now.info.modifiedNanoseconds, first.info.modifiedNanoseconds);
  EXPECT_NE(now.info.changedNanoseconds, first.info.changedNanoseconds);
}

TEST(HostDos, OneDirectoryHasOneIdentityUnderEverySpelling) {
  TempDir dir;
  dir.mkdir("SUB");
  dir.mkdir("OTHER");
  dir.write("SUB/A.TXT", "a");
  symlink((dir.path() + "/SUB").c_str(), (dir.path() + "/LINKED").c_str());
  HostDos dos;
  std::optional<FileIdentity> sub = dos.directoryIdentity(dir.path() + "/SUB\\");
  ASSERT_TRUE(sub);
  // Lower case, a "." step, a way through a sibling and back, and a symbolic link all end at the
  // same directory, so identity has to come from the directory reached and not from the text of
  // the path.
  for (const std::string& spelling : {dir.path() + "/sub", dir.path() + "/./SUB/",
                                      dir.path() + "/OTHER/../SUB\\", dir.path() + "/LINKED\\"})
    EXPECT_EQ(dos.directoryIdentity(spelling), sub) << spelling;
  EXPECT_NE(dos.directoryIdentity(dir.path() + "/OTHER"), sub);
  // A file is no directory, with or without a trailing separator, and neither is a missing path.
  for (const char* none : {"/SUB/A.TXT", "/SUB/A.TXT\\", "/NONE\\", "/NONE/SUB"})
    EXPECT_FALSE(dos.directoryIdentity(dir.path() + none)) << none;
}

TEST(HostDos, SizesOf4GiBAndMoreKeepTheirHighBits) {
  TempDir dir;
  std::string path = dir.write("HUGE.BIN", "");
  // This is 4294967299. A size cut to 32 bits would come out as 3.
  constexpr FileSize size = (FileSize{1} << 32) + 3;
  // Extending the file by truncate leaves a hole, so hardly any disk space is used.
  if (truncate(path.c_str(), size) != 0) GTEST_SKIP() << "no sparse files here";
  HostDos dos;
  std::vector<Listed> listed = listing(dos, dir.path() + "/*.*");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].size, static_cast<std::uint64_t>(size));
}

// ---- text output ----

std::string writeText(HostDos& dos, const std::string& path,
                      const std::vector<std::string>& lines) {
  // The outcome is "ok" or the message of the first error, whether it came at the create, at a
  // line or at the close. A failed create has no handle, so nothing is left to close.
  TextCreate created = dos.createText(path);
  if (created.error) return std::string(fatalMessage(*created.error));
  for (const auto& line : lines)
    if (IoError e = dos.writeLine(created.handle, line)) return std::string(fatalMessage(*e));
  IoError closed = dos.closeText(created.handle);
  return closed ? std::string(fatalMessage(*closed)) : "ok";
}

TEST(HostDos, TextOutputReplacesTheFileOnlyWhenClosed) {
  TempDir dir;
  std::string path = dir.write("REPORT.TXT", "old contents");
  chmod(path.c_str(), 0640);
  HostDos dos;
  TextCreate created = dos.createText(path);
  ASSERT_FALSE(created.error);
  EXPECT_FALSE(dos.writeLine(created.handle, "REM first"));
  EXPECT_FALSE(dos.writeLine(created.handle, ""));
  // A single line of more than 64 KiB must come out whole, with one line end after it and none
  // inside.
  EXPECT_FALSE(dos.writeLine(created.handle, std::string(70000, 'x')));
  EXPECT_EQ(fileContents(path), "old contents");
  EXPECT_FALSE(dos.closeText(created.handle));
  // Every line ends in carriage return and line feed, and the empty line is nothing but that pair.
  EXPECT_EQ(fileContents(path), "REM first\r\n\r\n" + std::string(70000, 'x') + "\r\n");
  struct stat st {};
  stat(path.c_str(), &st);
  // The replaced file's mode of 0640 has to carry over to the text that takes its place.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

// A writable report in a directory that takes no new name is written over in place, whole at
// its close: left as it was until then, when the run gives it up, and when the writing fails.
TEST(HostDos, TextOutputWritesOverAFileWhoseDirectoryTakesNoNewName) {
  TempDir dir;
  std::string path = dir.write("KEPT/REPORT.TXT", "old contents, longer than the new ones");
  chmod(path.c_str(), 0640);
  struct stat first {};
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  // An immutable directory accepts no new, renamed or removed entries, even from root, while the
  // files already in it can still be written. That rules out a temporary file beside the target.
  if (!e2e::setAttributeFlags(dir.path() + "/KEPT", FS_IMMUTABLE_FL, true))
    GTEST_SKIP() << "cannot make a directory immutable here (not root, or no such flag)";
  // Clears the flag on every way out, including an early return from a failed ASSERT. It is
  // declared after dir and so is destroyed before it, while the directory still has to become
  // removable.
  struct Mutable {
    std::string path;
    ~Mutable() { e2e::setAttributeFlags(path, FS_IMMUTABLE_FL, false); }
  } undo{dir.path() + "/KEPT"};
  HostDos dos;

  // Given up: as it was.
  TextCreate created = dos.createText(path);
  ASSERT_FALSE(created.error) << fatalMessage(*created.error);
  EXPECT_FALSE(dos.writeLine(created.handle, "REM given up"));
  dos.abandonText(created.handle);
  EXPECT_EQ(fileContents(path), "old contents, longer than the new ones");

  // Written: nothing changes before the close; then the new text, on the same file.
  created = dos.createText(path);
  ASSERT_FALSE(created.error);
  EXPECT_FALSE(dos.writeLine(created.handle, "REM new"));
  EXPECT_FALSE(dos.writeLine(created.handle, std::string(70000, 'x')));
  EXPECT_EQ(fileContents(path), "old contents, longer than the new ones");
  EXPECT_FALSE(dos.closeText(created.handle));
  EXPECT_EQ(fileContents(path), "REM new\r\n" + std::string(70000, 'x') + "\r\n");
  struct stat now {};
  ASSERT_EQ(stat(path.c_str(), &now), 0);
  // The same inode number shows that the file was written over and not exchanged for a new one.
  EXPECT_EQ(now.st_ino, first.st_ino);
  EXPECT_EQ(now.st_mode & 07777, 0640u);

  // A writing that fails midway (the largest file allowed is smaller than the text): what it
  // held is put back.
  std::string before = fileContents(path);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct sigaction ignore {
  }, was{};
  // By default this signal ends the process when a write goes past the size limit; ignored, the
  // write fails with an error that closeText can report.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &was);
  created = dos.createText(path);
  ASSERT_FALSE(created.error);
  // The line is handed over before the limit is lowered, so the failure falls into closeText,
  // where the old contents are already at stake.
  EXPECT_FALSE(dos.writeLine(created.handle, std::string(200000, 'y')));
  rlimit small = saved;
  // The new text has 200002 bytes and breaks the limit of 100000. The old contents, 9 + 70002 =
  // 70011 bytes, fit under it, so they can be put back while the limit still holds. Only the soft
  // limit is lowered, which allows it to be raised again.
  small.rlim_cur = 100000;
  setrlimit(RLIMIT_FSIZE, &small);
  IoError failed = dos.closeText(created.handle);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &was, nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(fileContents(path), before);
}

// Root writing a report again over a user's leaves it the user's to edit.
TEST(HostDos, TextOutputKeepsTheOwnerOfTheFileItReplacesWhereItMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  TempDir dir;
  std::string path = dir.write("REPORT.TXT", "old contents");
  // User and group get different numbers, so mixing up the two would be noticed.
  ASSERT_EQ(chown(path.c_str(), 4321, 4322), 0);
  chmod(path.c_str(), 0600);
  HostDos dos;
  EXPECT_EQ(writeText(dos, path, {"REM new"}), "ok");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(fileContents(path), "REM new\r\n");
}

TEST(HostDos, TextOutputCreatesANewFileAndReplacesByAnySpelling) {
  TempDir dir;
  HostDos dos;
  fs::path keep = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(writeText(dos, "new.txt", {"a", "b"}), "ok");
  EXPECT_EQ(fileContents(dir.path() + "/new.txt"), "a\r\nb\r\n");
  // The upper-case name must find new.txt and replace it under its existing spelling, not add a
  // second file beside it.
  EXPECT_EQ(writeText(dos, "NEW.TXT", {"c"}), "ok");
  fs::current_path(keep);
  EXPECT_EQ(fileContents(dir.path() + "/new.txt"), "c\r\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/NEW.TXT"));
  // An empty report has no bytes at all: no end-of-file byte.
  EXPECT_EQ(writeText(dos, dir.path() + "/EMPTY.TXT", {}), "ok");
  EXPECT_EQ(fs::file_size(dir.path() + "/EMPTY.TXT"), 0u);
  // Through a link, the file linked to is replaced and the link stays.
  std::string target = dir.write("real/TARGET.TXT", "old");
  symlink(target.c_str(), (dir.path() + "/LINK.TXT").c_str());
  EXPECT_EQ(writeText(dos, dir.path() + "/LINK.TXT", {"new"}), "ok");
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/LINK.TXT"));
  EXPECT_EQ(fileContents(target), "new\r\n");
}

// Paths are program text, one code page 437 byte a character; the host's names are UTF-8.
// A directory typed as "caf\x82" (é) is the host's "café", and a report so named is created
// under its UTF-8 name, never under the raw byte.
TEST(HostDos, CharactersBeyondAsciiInPathsAreTheHostsUtf8Names) {
  TempDir dir;
  dir.write("caf\xC3\xA9/a.txt", "x");
  HostDos dos;
  PathInfo found = dos.statFile(dir.path() + "/CAF\x82/A.TXT");
  EXPECT_EQ(found.status, BinaryOpen::Status::Opened);
  EXPECT_EQ(found.info.length, 1);
  // The same name given in UTF-8 is not found: its two bytes for the last letter are read as two
  // characters of code page 437.
  EXPECT_EQ(dos.statFile(dir.path() + "/caf\xC3\xA9/A.TXT").status, BinaryOpen::Status::Missing);
  EXPECT_EQ(writeText(dos, dir.path() + "/caf\x82/r\x82sum\x82.txt", {"a"}), "ok");
  EXPECT_EQ(fileContents(dir.path() + "/caf\xC3\xA9/r\xC3\xA9sum\xC3\xA9.txt"), "a\r\n");
  EXPECT_FALSE(fs::exists(dir.path() + "/caf\xC3\xA9/r\x82sum\x82.txt"));
}

TEST(HostDos, TextOutputIsRefusedAtCreateAndLeavesNothing) {
  TempDir dir;
  std::string readOnly = dir.write("READONLY.TXT", "keep");
  // Exchanging a file by renaming needs rights on the directory only, so the missing write
  // permission of the file itself has to be looked at for this refusal.
  chmod(readOnly.c_str(), 0444);
  dir.mkdir("ADIR.TXT");
  HostDos dos;
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{readOnly, "Permission denied"},
                                         {dir.path() + "/ADIR.TXT", "Path/File access error"},
                                         {dir.path() + "/NODIR/R.TXT", "Path not found"},
                                         {dir.path() + "/READONLY.TXT/R.TXT", "Path not found"}}) {
    EXPECT_EQ(writeText(dos, c.path, {"x"}), c.error) << c.path;
  }
  EXPECT_EQ(fileContents(readOnly), "keep");
  EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

// The name given is the file replaced, in any case; a name that only reaches a file as its
// alias makes a file of its own, and "NAME." is NAME.
TEST(HostDos, TextOutputNeverReplacesAFileReachedOnlyThroughItsAlias) {
  TempDir dir;
  std::string longFile = dir.write("report_final_version.txt", "the user's own");
  std::string lower = dir.write("notes", "old notes");
  HostDos dos;
  // For reading, the alias does lead to the long name; the loop then shows that the same spelling
  // used for writing does not.
  ASSERT_EQ(readAll(dos, dir.path() + "/REPORT~1.TXT"), "the user's own");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "looked up by name" : "after a listing gave the alias");
    EXPECT_EQ(writeText(dos, dir.path() + "/REPORT~1.TXT", {"report"}), "ok");
    EXPECT_EQ(fileContents(longFile), "the user's own");
    EXPECT_EQ(fileContents(dir.path() + "/REPORT~1.TXT"), "report\r\n");
    // With the new file gone, the spelling is free again, and the listing that follows gives the
    // second round its aliases.
    fs::remove(dir.path() + "/REPORT~1.TXT");
    listing(dos, dir.path() + "/*.*");
  }
  EXPECT_EQ(writeText(dos, dir.path() + "/REPORT.", {"dotted"}), "ok");
  EXPECT_EQ(fileContents(dir.path() + "/REPORT"), "dotted\r\n");
  EXPECT_EQ(writeText(dos, dir.path() + "/NOTES.", {"new notes"}), "ok");
  EXPECT_EQ(fileContents(lower), "new notes\r\n");
  // A path that ends in a separator has no file name. In the next case the zero byte is added as a
  // separate string, since a literal would end at it.
  EXPECT_EQ(writeText(dos, dir.path() + "/", {"x"}), "Bad file name");
  EXPECT_EQ(writeText(dos, dir.path() + "/R" + std::string(1, '\0') + "X", {"x"}), "Bad file name");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.insert(e.path().filename());
  // The complete contents of the directory: the two original files and REPORT, without the dot and
  // without any left-over temporary file.
  EXPECT_EQ(names, (std::set<std::string>{"report_final_version.txt", "notes", "REPORT"}));
}

// The file a text output would replace is the one its name leads to exactly or up to case,
// through a link to the file the link leads to; none for an alias, a new name, a directory.
TEST(HostDos, TheFileATextOutputWouldReplaceIsTheOneItsNameLeadsTo) {
  TempDir dir;
  // Takes the expected identity from stat, which follows links, as device and inode number.
  auto identityOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
  };
  const std::string notes = dir.write("notes.txt", "the user's notes");
  dir.write("report_final_version.txt", "the user's own");
  dir.mkdir("SUB");
  fs::create_symlink("notes.txt", dir.path() + "/LINK.BAT");
  fs::create_symlink("nowhere", dir.path() + "/DANGLING.BAT");
  struct Case {
    std::string path;
    std::optional<FileIdentity> replaced;
  };
  const std::vector<Case> cases = {
      {dir.path() + "/notes.txt", identityOf(notes)},
      {dir.path() + "/NOTES.TXT", identityOf(notes)},
      {dir.path() + "/LINK.BAT", identityOf(notes)},
      {dir.path() + "/REPORT~1.TXT", std::nullopt},
      {dir.path() + "/NEW.BAT", std::nullopt},
      {dir.path() + "/DANGLING.BAT", std::nullopt},
      {dir.path() + "/SUB", std::nullopt},
      {dir.path() + "/MISSING/NOTES.TXT", std::nullopt},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "looked up by name" : "after a listing gave the aliases");
    // A new object for each round, so that the first one works without any knowledge from a
    // listing.
    HostDos dos;
    if (round == 1) listing(dos, dir.path() + "/*.*");
    for (const Case& c : cases) EXPECT_EQ(dos.replacedFile(c.path), c.replaced) << c.path;
  }
}

// Devices, terminals and the program's own streams are no place for a report, also when a
// link there ends at a regular file: /dev/stdout while the output is appended to a log.
TEST(HostDos, NoProbeOrTextOutputReachesIntoDevicesOrProcesses) {
  TempDir dir;
  std::string log = dir.write("run.log", "the log\n");
  int logFd = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(logFd, 0);
  // This path leads through a link to the regular log file, as the next check confirms, so looking
  // at the type of the final file would not be enough to refuse it.
  std::string ownFd = "/proc/self/fd/" + std::to_string(logFd);
  ASSERT_TRUE(fs::is_regular_file(ownFd));
  symlink(ownFd.c_str(), (dir.path() + "/TOLOG.TXT").c_str());
  symlink("/dev/null", (dir.path() + "/NULL.TXT").c_str());
  dir.mkdir("proc");
  symlink("/proc/self", (dir.path() + "/SELF").c_str());
  HostDos dos;
  // Among the paths are an upper-case spelling, links from the temporary directory into /dev and
  // /proc, a device name that does not exist, and /proc/self/root, which leads back to the
  // ordinary log. All get the same refusal, also the missing name, which is not reported as "not
  // found".
  for (const std::string& path :
       {ownFd, dir.path() + "/TOLOG.TXT", dir.path() + "/NULL.TXT", std::string("/DEV/NULL"),
        std::string("/dev/stdout"), std::string("/dev/no-such-name"), dir.path() + "/SELF/FD/X",
        "/proc/self/root" + dir.path() + "/run.log"}) {
    EXPECT_EQ(probeCode(dos, path), dosError::accessDenied) << path;
    EXPECT_EQ(writeText(dos, path, {"report"}), "Path/File access error") << path;
  }
  close(logFd);
  EXPECT_EQ(fileContents(log), "the log\n");
  EXPECT_TRUE(fs::is_symlink(dir.path() + "/TOLOG.TXT"));
  EXPECT_FALSE(hasTemporaryFiles(dir.path()));
  // A directory of that name elsewhere is an ordinary one.
  EXPECT_EQ(probeCode(dos, dir.path() + "/proc/A"), dosError::fileNotFound);
  EXPECT_EQ(writeText(dos, dir.path() + "/proc/R.TXT", {"x"}), "ok");
}

TEST(HostDos, AbandonedOrFailedTextLeavesTheOldFileAndNoTemporaryFile) {
  TempDir dir;
  std::string path = dir.write("R.TXT", "old");
  HostDos dos;
  TextCreate created = dos.createText(path);
  ASSERT_FALSE(created.error);
  dos.writeLine(created.handle, "new");
  // Shows that a pending text really lies in this directory, which gives the later check for no
  // temporary files its meaning.
  EXPECT_TRUE(hasTemporaryFiles(dir.path()));
  dos.abandonText(created.handle);
  EXPECT_EQ(fileContents(path), "old");
  EXPECT_FALSE(hasTemporaryFiles(dir.path()));

  // The target turns into a directory that cannot be replaced before the close.
  std::string late = dir.path() + "/LATE.TXT";
  created = dos.createText(late);
  ASSERT_FALSE(created.error);
  dos.writeLine(created.handle, "new");
  // Writing a file below LATE.TXT makes a directory of that name, with something in it, after the
  // create had found the name free. The close must then report an error and still clear away its
  // temporary file.
  dir.write("LATE.TXT/inside", "x");
  EXPECT_TRUE(dos.closeText(created.handle).has_value());
  EXPECT_TRUE(fs::is_directory(late));
  EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

TEST(HostDosDeathTest, AFatalEndRemovesThePendingTextFile) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's directory
  TempDir dir;
  std::string path = dir.write("R.TXT", "old");
  // Runs in the child process of the death test. The process ends inside abortRun, so the pending
  // file has to be removed on that way out and not by the destructor of dos.
  auto run = [&] {
    HostDos dos;
    TextCreate created = dos.createText(path);
    dos.writeLine(created.handle, "partial");
    HostMachine machine(0x31, "", nullptr);
    machine.abortRun(FatalError::DiskFull, path);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "dupsnoop: Disk full: " + path);
  // Back in the parent, the directory shows what the child left behind: the old file untouched and
  // nothing pending.
  EXPECT_EQ(fileContents(path), "old");
  EXPECT_FALSE(hasTemporaryFiles(dir.path()));
}

}  // namespace
}  // namespace dupsnoop::platform::host
