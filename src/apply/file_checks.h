#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dos_services.h"

namespace dupsnoop::apply {

// How two files stand by the duplicate rule, read byte for byte now.
enum class Likeness {
  Copies,          // lengths within 128 bytes, common bytes equal, extra bytes all 00h
  LengthsApart,    // lengths 128 bytes or more apart
  TailNotZero,     // the longer one's extra bytes are not all 00h
  ContentsDiffer,  // the bytes of their common length differ
  Missing,         // one of them is not there
  Unreadable,      // one of them could not be opened or read
};

struct ContentCheck {
  Likeness likeness = Likeness::Missing;
  std::string failure;  // with Unreadable: the failure's name and the path
};

// Never fatal and never changes a file; at most the two files are open, and both are closed.
ContentCheck compareNow(platform::DosServices& dos, std::string_view path1, std::string_view path2);

// What a failed check says, after "it is no longer a copy of X: ".
std::string likenessText(const ContentCheck& check);

// A file of a directory's search: its DOS name (without trailing spaces) and size.
struct ListedFile {
  std::string name;
  FileSize size = 0;
};
// The files of directory (a DOS path ending in a separator) as the directory search shows them
// now; nullopt when it cannot be searched.
std::optional<std::vector<ListedFile>> listDirectory(platform::DosServices& dos,
                                                     std::string_view directory);

// A DOS name made up for a name that DOS could not hold: a stem, "~", digits, maybe an extension.
bool isAlias(std::string_view name);
// Two aliases that names of one directory compete for: the same extension, one stem the start
// of the other (the stem is cut shorter as the number grows).
bool areTwins(std::string_view alias1, std::string_view alias2);

// Why the alias name (upper case) of a directory may no longer lead to the file it led to when
// the report was written, or "" when nothing says so. reportNames are the names the report
// listed for the directory, in its order (ascending size then); now is its search now. An
// alias leads to another file when the names it competes with have changed; a file whose size
// no longer sorts where the report put it among them is not taken for the same file either.
std::string aliasProblem(std::string_view name, const std::vector<std::string>& reportNames,
                         const std::vector<ListedFile>& now);

// aliasProblem for the names of one directory, the names each alias competes with worked out
// once for all the names of one stem and extension.
class DirectoryAliases {
 public:
  DirectoryAliases(std::vector<std::string> reportNames, std::vector<ListedFile> now);
  std::string problem(std::string_view name);

 private:
  struct Twins {
    std::vector<std::string> then;  // in the report's order
    std::vector<FileSize> sizes;    // now, of each of then; -1 for one not there
    bool changed = false;           // not the names there are now
    std::string namesNow;           // when changed
  };
  const Twins& twinsOf(std::string_view name);

  std::vector<std::string> reportNames_;
  std::vector<ListedFile> now_;
  std::unordered_map<std::string, FileSize> sizeNow_;
  std::map<std::string, Twins> twins_;  // by stem and extension
};

}  // namespace dupsnoop::apply
