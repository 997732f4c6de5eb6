#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace dupsnoop::apply {

// A line of a block that names a file: the block's header (its first line), or one of the
// lines that list the files found to be copies of it, as the report wrote them or turned into
// a delete line by the user.
struct PathLine {
  int lineNumber = 0;
  std::string path;  // as written, without trailing spaces
  bool header = false;
  bool marked = false;  // a DEL or ERASE line
};

// One file's block: the lines between a separator line and the next.
struct Block {
  std::vector<PathLine> lines;  // lines[0] is the header
};

// What an edited report asks for, once it has been read as a whole and found sound.
struct EditedReport {
  std::vector<Block> blocks;
  // The DOS names that the report's headers gave the files of each directory, in the order
  // of the report (ascending size when it was written), keyed by pathKey of the directory.
  std::map<std::string, std::vector<std::string>> namesByDirectory;
};

// Why the whole file is refused; lineNumber 0 when it is no one line's fault.
struct Refusal {
  int lineNumber = 0;
  std::string reason;
};

// Reads the text of a report this program wrote, as the user edited it. title is the title
// text the report's title line carries. Refused when the text is no such report, holds a
// command other than DEL or ERASE, a redirection, a path line outside the blocks, or a delete
// line whose path the report did not list.
std::variant<EditedReport, Refusal> readEditedReport(std::string_view text, std::string_view title);

// The form in which two paths of a report are the same: without trailing spaces, upper case.
std::string pathKey(std::string_view path);
// The directory part of a report path, up to and including its last backslash or slash ("" when
// it has none), and the name after it.
std::string_view directoryOf(std::string_view path);
std::string_view nameOf(std::string_view path);

}  // namespace dupsnoop::apply
