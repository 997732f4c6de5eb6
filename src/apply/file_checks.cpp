/*
 * Answers two questions: are two files still copies by the duplicate rule, and does an alias still
 * lead to the file the report meant. For the first, compareNow opens both files through OpenFile
 * and goes from the cheapest test to the dearest, and the first test that fails gives the outcome
 * likenessText puts into words. For the second, listDirectory gathers a directory's present names
 * and sizes, and DirectoryAliases holds them against the report's names. Its cached groups
 * describe that one listing, so a directory that has changed since needs a new object.
 */
#include "apply/file_checks.h"

#include <algorithm>
#include <cstdint>

#include "dosfs/directory_listing.h"
#include "dups/compare_files.h"

namespace dupsnoop::apply {
namespace {

using platform::BinaryOpen;

// Bounds the memory for comparing common bytes to two blocks, however long the files are.
constexpr std::size_t readBlock = 64 * 1024;

ContentCheck outcome(Likeness likeness, std::string failure = {}) {
  return {likeness, std::move(failure)};
}

std::string trimmed(std::string_view path) {
  std::string text(path);
  // For a path of spaces only, find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
  // text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// One file open for binary reading, closed when it goes.
class OpenFile {
 public:
  // The path is opened as it was passed; the trimmed copy serves only the failure messages.
  // Without a successful open, length_ stays 0 and there is no handle to read from, so status()
  // has to be looked at first.
  OpenFile(platform::DosServices& dos, std::string_view path) : dos_(dos), path_(trimmed(path)) {
    opened_ = dos_.openBinary(path);
    if (opened_.status == BinaryOpen::Status::Opened)
      length_ = dos_.binaryInfo(opened_.handle).length;
  }
  ~OpenFile() {
    if (opened_.status == BinaryOpen::Status::Opened) dos_.closeBinary(opened_.handle);
  }
  // A copy would close the same handle a second time.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  BinaryOpen::Status status() const { return opened_.status; }
  std::string failure() const { return std::string(fatalMessage(opened_.error)) + ": " + path_; }
  std::string failure(FatalError error) const {
    return std::string(fatalMessage(error)) + ": " + path_;
  }
  FileSize length() const { return length_; }
  platform::IoError read(FileSize offset, std::span<std::uint8_t> into) {
    return dos_.readAt(opened_.handle, offset, into);
  }

 private:
  platform::DosServices& dos_;
  std::string path_;
  BinaryOpen opened_;
  FileSize length_ = 0;
};

// The bytes [from, to) of both files, compared block by block.
ContentCheck compareRange(OpenFile& a, OpenFile& b, FileSize to) {
  std::vector<std::uint8_t> bufferA(readBlock), bufferB(readBlock);
  for (FileSize offset = 0; offset < to;) {
    // The last block may be short: for a common length of 100000 the counts are 65536 and then
    // 34464.
    auto count = static_cast<std::size_t>(std::min<FileSize>(readBlock, to - offset));
    std::span<std::uint8_t> intoA(bufferA.data(), count), intoB(bufferB.data(), count);
    if (auto error = a.read(offset, intoA)) return outcome(Likeness::Unreadable, a.failure(*error));
    if (auto error = b.read(offset, intoB)) return outcome(Likeness::Unreadable, b.failure(*error));
    if (!std::equal(intoA.begin(), intoA.end(), intoB.begin()))
      return outcome(Likeness::ContentsDiffer);
    offset += static_cast<FileSize>(count);
  }
  return outcome(Likeness::Copies);
}

// The stem and extension of an alias, or false when the name is none.
bool aliasParts(std::string_view name, std::string_view& stem, std::string_view& extension) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  extension = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  // The last tilde counts, so "A~B~12.TXT" gives the stem "A~B" and the extension "TXT". A name
  // with nothing before the tilde or nothing after it is no alias.
  std::size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == base.size()) return false;
  std::string_view number = base.substr(tilde + 1);
  if (!std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  stem = base.substr(0, tilde);
  return true;
}

// The first few names, and how many more there are.
std::string joinedNames(const std::vector<std::string_view>& names) {
  constexpr std::size_t shownNames = 8;
  if (names.empty()) return "none";
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < shownNames; ++i)
    text.append(i == 0 ? "" : ", ").append(names[i]);
  if (names.size() > shownNames)
    text += " and " + std::to_string(names.size() - shownNames) + " more";
  return text;
}

}  // namespace

ContentCheck compareNow(platform::DosServices& dos, std::string_view path1,
                        std::string_view path2) {
  OpenFile a(dos, path1), b(dos, path2);
  // The first file's state is reported before the second's, so a first file that fails to open
  // gives Unreadable even when the second is missing.
  for (OpenFile* file : {&a, &b}) {
    if (file->status() == BinaryOpen::Status::Missing) return outcome(Likeness::Missing);
    if (file->status() == BinaryOpen::Status::Failed)
      return outcome(Likeness::Unreadable, file->failure());
  }
  // With equal lengths this picks a, but extra is then 0 and the tail is not read.
  OpenFile& longer = a.length() >= b.length() ? a : b;
  FileSize common = std::min(a.length(), b.length());
  FileSize extra = longer.length() - common;
  if (extra >= dups::tailLimit) return outcome(Likeness::LengthsApart);
  // The tail is shorter than tailLimit, so reading it first can settle the matter without going
  // through the common bytes. With lengths 1000 and 1100, it is the 100 bytes from offset 1000 on.
  if (extra > 0) {
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(extra));
    if (auto error = longer.read(common, tail))
      return outcome(Likeness::Unreadable, longer.failure(*error));
    if (std::any_of(tail.begin(), tail.end(), [](std::uint8_t byte) { return byte != 0; }))
      return outcome(Likeness::TailNotZero);
  }
  // A common length of 0 gives Copies without a read, so two empty files count as copies.
  return compareRange(a, b, common);
}

std::string likenessText(const ContentCheck& check) {
  switch (check.likeness) {
    case Likeness::Copies: return "the two are copies";
    case Likeness::LengthsApart: return "their lengths are now 128 bytes or more apart";
    case Likeness::TailNotZero: return "the longer one's extra bytes are not all 00h now";
    case Likeness::ContentsDiffer: return "their contents differ now";
    case Likeness::Missing: return "one of them is no longer there";
    case Likeness::Unreadable: return "it could not be read (" + check.failure + ")";
  }
  return {};
}

std::optional<std::vector<ListedFile>> listDirectory(platform::DosServices& dos,
                                                     std::string_view directory) {
  dosfs::DirectorySearch search(dos);
  const std::string pattern = std::string(directory) + "*.*";
  std::vector<ListedFile> files;
  ListedFile file;
  while (search.findEntry(pattern, file.name, file.size)) files.push_back(file);
  // The loop ends both at the last entry and on an error; only failure() tells them apart. A
  // partial list is dropped, since names missing from it would look like files gone.
  if (search.failure()) return std::nullopt;
  return files;
}

bool isAlias(std::string_view name) {
  std::string_view stem, extension;
  return aliasParts(name, stem, extension);
}

bool areTwins(std::string_view alias1, std::string_view alias2) {
  std::string_view stem1, extension1, stem2, extension2;
  if (!aliasParts(alias1, stem1, extension1) || !aliasParts(alias2, stem2, extension2))
    return false;
  // "ABCDEF~1.TXT" and "ABCDE~10.TXT" are twins, as "ABCDE" starts "ABCDEF". An alias is also its
  // own twin, which lets problem find a name within its own group.
  return extension1 == extension2 && (stem1.starts_with(stem2) || stem2.starts_with(stem1));
}

DirectoryAliases::DirectoryAliases(std::vector<std::string> reportNames,
                                   std::vector<ListedFile> now)
    : reportNames_(std::move(reportNames)), now_(std::move(now)) {
  // Reads the member now_, because the parameter has been moved from.
  for (const ListedFile& file : now_) sizeNow_.emplace(file.name, file.size);
}

// The names of the report and of the directory now that compete with name; the same for
// every name of one stem and extension, so worked out once for each.
const DirectoryAliases::Twins& DirectoryAliases::twinsOf(std::string_view name) {
  std::string_view stem, extension;
  // The result can be ignored because problem lets only aliases through to here. The stem ends
  // before the first dot, so the key's first dot always parts stem from extension.
  aliasParts(name, stem, extension);
  std::string key = std::string(stem) + "." + std::string(extension);
  if (auto it = twins_.find(key); it != twins_.end()) return it->second;
  Twins& twins = twins_[key];
  std::vector<std::string_view> sortedThen, now;
  for (const std::string& listed : reportNames_) {
    if (!areTwins(listed, name)) continue;
    // then and sizes grow together, so one index serves both. The report's order is kept here for
    // the size test, while sortedThen is only for comparing the names.
    twins.then.push_back(listed);
    sortedThen.push_back(listed);
    auto size = sizeNow_.find(listed);
    twins.sizes.push_back(size == sizeNow_.end() ? -1 : size->second);
  }
  for (const ListedFile& file : now_)
    if (areTwins(file.name, name)) now.push_back(file.name);
  std::sort(sortedThen.begin(), sortedThen.end());
  std::sort(now.begin(), now.end());
  twins.changed = sortedThen != now;
  if (twins.changed) twins.namesNow = joinedNames(now);
  return twins;
}

std::string DirectoryAliases::problem(std::string_view name) {
  if (!isAlias(name)) return {};
  const Twins& twins = twinsOf(name);
  const std::string lead = "its alias may lead to another file now: ";
  if (twins.changed)
    return lead + "the names like it in its directory have changed since the report (now: " +
           twins.namesNow + ")";
  auto at = static_cast<std::size_t>(std::find(twins.then.begin(), twins.then.end(), name) -
                                     twins.then.begin());
  if (at >= twins.then.size()) return {};  // not there now: that is told elsewhere
  // Files listed earlier must not be larger now, nor later ones smaller; equal sizes pass. With
  // sizes now 100, 300, 200 in the report's order, the second name is refused because of the
  // third, and the third because of the second, while the first passes. No -1 gets this far, as
  // unchanged names are all there now.
  for (std::size_t i = 0; i < twins.then.size(); ++i) {
    FileSize size = twins.sizes[i], own = twins.sizes[at];
    if ((i < at && size > own) || (i > at && size < own))
      return lead +
             "its size no longer sorts where the report listed it among the names like it (" +
             twins.then[i] + ")";
  }
  return {};
}

std::string aliasProblem(std::string_view name, const std::vector<std::string>& reportNames,
                         const std::vector<ListedFile>& now) {
  // Copies both lists and groups the names afresh on each call; for many names of one directory, a
  // single DirectoryAliases saves that work.
  return DirectoryAliases(reportNames, now).problem(name);
}

}  // namespace dupsnoop::apply
