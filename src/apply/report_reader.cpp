#include "apply/report_reader.h"

#include <cstddef>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>

#include "platform/ascii.h"

namespace dupsnoop::apply {
namespace {

// The leads of the report's own lines, as the report writer lays them out.
constexpr std::string_view sourceHeaderLead = "REM Source file - ";
constexpr std::string_view targetHeaderLead = "REM Target file - ";
constexpr std::string_view endLead = "REM END OF FILE ";
constexpr std::string_view targetMarker = "***";    // a file of the target directory
constexpr std::string_view laterSource = "???";     // a later file of the source directory
constexpr std::string_view laterTarget = "\\\\\\";  // a later file of the target directory
constexpr std::string_view markers[] = {targetMarker, laterSource, laterTarget};
constexpr std::string_view redirections = "<>|";

bool isSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view trimLeft(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view trimRight(std::string_view text) {
  while (!text.empty() && (isSpace(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::string separatorLine() { return "REM " + std::string(75, '='); }

enum class Kind {
  Blank,
  Separator,
  Header,  // a source or target file's header, as written
  Title,
  End,
  Comment,  // any other REM line
  Listed,   // a marker and a path, as written
  Delete,   // DEL or ERASE, maybe a marker, and a path
  Foreign,
};

struct Line {
  Kind kind = Kind::Foreign;
  std::string path;
  bool hasMarker = false;
  std::string reason;       // for Foreign
  bool target = false;      // for Header: a target file's
  std::string_view marker;  // for Listed
};

// The word at the start of text, up to a space or the end, when it is made of letters only.
std::string leadingWord(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() &&
         ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z')))
    ++end;
  if (end == 0 || (end < text.size() && !isSpace(text[end]))) return {};
  return platform::upperAscii(text.substr(0, end));
}

// What is left of text after a marker and the spaces behind it, when it begins with one
// (which one in found).
std::optional<std::string_view> afterMarker(std::string_view text,
                                            std::string_view* found = nullptr) {
  for (std::string_view marker : markers) {
    if (!text.starts_with(marker)) continue;
    std::string_view rest = text.substr(marker.size());
    if (rest.empty() || !isSpace(rest.front())) return std::nullopt;
    if (found != nullptr) *found = marker;
    return trimLeft(rest);
  }
  return std::nullopt;
}

Line lineOf(Kind kind, std::string path = {}, bool hasMarker = false) {
  return {kind, std::move(path), hasMarker, {}, false, {}};
}

Line foreign(std::string reason) {
  return Line{Kind::Foreign, {}, false, std::move(reason), false, {}};
}

Line classify(std::string_view raw, std::string_view title) {
  std::string_view text = trimRight(raw);
  if (trimLeft(text).empty()) return lineOf(Kind::Blank);
  if (text == separatorLine()) return lineOf(Kind::Separator);
  if (text == trimRight("REM " + std::string(title))) return lineOf(Kind::Title);
  if (text.starts_with(endLead)) return lineOf(Kind::End);
  for (std::string_view lead : {sourceHeaderLead, targetHeaderLead}) {
    if (!text.starts_with(lead)) continue;
    std::string_view path = text.substr(lead.size());
    if (path.empty()) continue;
    Line header = lineOf(Kind::Header, std::string(path));
    header.target = lead == targetHeaderLead;
    return header;
  }
  if (text.find_first_of(redirections) != std::string_view::npos)
    return foreign("it holds a redirection or a pipe (<, > or |)");
  std::string_view body = trimLeft(text);
  if (body.starts_with('@')) body = trimLeft(body.substr(1));
  std::string word = leadingWord(body);
  if (word == "REM") return lineOf(Kind::Comment);
  if (word == "DEL" || word == "ERASE") {
    std::string_view rest = trimLeft(body.substr(word.size()));
    bool hasMarker = false;
    if (auto after = afterMarker(rest)) {
      rest = *after;
      hasMarker = true;
    }
    if (rest.empty()) return foreign("its " + word + " names no file");
    return lineOf(Kind::Delete, std::string(rest), hasMarker);
  }
  std::string_view marker;
  if (auto after = afterMarker(body, &marker); after && !after->empty()) {
    Line listed = lineOf(Kind::Listed, std::string(*after), true);
    listed.marker = marker;
    return listed;
  }
  if (!word.empty()) return foreign("it is a command other than DEL or ERASE (" + word + ")");
  return foreign(
      "it is neither a line of the report nor a delete line (DEL or ERASE before "
      "a path the report listed)");
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // An end-of-file character that an editor added is no line of the report.
  if (!lines.empty() && lines.back() == "\x1A") lines.pop_back();
  return lines;
}

// The report read line by line into its blocks. Each step either goes on or gives the one
// reason why the file is refused.
class Reader {
 public:
  Reader(std::string_view text, std::string_view title) {
    for (std::string_view raw : splitLines(text)) lines_.push_back(classify(raw, title));
  }

  std::variant<EditedReport, Refusal> read() {
    if (auto refused = checkFrame()) return *refused;
    if (auto refused = readOutside(0, separators_.front(), "before")) return *refused;
    for (std::size_t k = 0; k + 1 < separators_.size(); ++k)
      if (auto refused = readBlock(separators_[k], separators_[k + 1])) return *refused;
    if (auto refused = readOutside(separators_.back() + 1, lines_.size(), "after")) return *refused;
    if (auto refused = checkHeaderDirectories()) return *refused;
    if (auto refused = checkListedPaths()) return *refused;
    collectNames();
    return std::move(report_);
  }

 private:
  static int number(std::size_t index) { return static_cast<int>(index + 1); }

  std::optional<std::size_t> nextNonBlank(std::size_t from, std::size_t to) const {
    for (std::size_t i = from; i < to; ++i)
      if (lines_[i].kind != Kind::Blank) return i;
    return std::nullopt;
  }

  // The separator lines, the title after the last of them and the end line at the end: what
  // makes the text a report of this program at all.
  std::optional<Refusal> checkFrame() {
    for (std::size_t i = 0; i < lines_.size(); ++i)
      if (lines_[i].kind == Kind::Separator) separators_.push_back(i);
    const std::string notReport = "it is not a report of this program: ";
    if (separators_.empty()) return Refusal{0, notReport + "it has no separator line"};
    std::size_t last = lines_.size();
    while (last > 0 && lines_[last - 1].kind == Kind::Blank) --last;
    if (last == 0 || lines_[last - 1].kind != Kind::End)
      return Refusal{last == 0 ? 0 : number(last - 1),
                     notReport + "it does not end with its END OF FILE line"};
    auto title = nextNonBlank(separators_.back() + 1, lines_.size());
    if (!title || lines_[*title].kind != Kind::Title)
      return Refusal{number(separators_.back()),
                     notReport + "its last separator line is not followed by its title line"};
    return std::nullopt;
  }

  // Before the first block and after the last one only comments may stand.
  std::optional<Refusal> readOutside(std::size_t from, std::size_t to, std::string_view where) {
    for (std::size_t i = from; i < to; ++i) {
      const Line& line = lines_[i];
      switch (line.kind) {
        case Kind::Foreign: return Refusal{number(i), line.reason};
        case Kind::Header:
        case Kind::Listed:
        case Kind::Delete:
          return Refusal{number(i), "it names a file " + std::string(where) +
                                        " the blocks of the report, where no file is listed"};
        default: break;
      }
    }
    return std::nullopt;
  }

  std::optional<Refusal> readBlock(std::size_t separator, std::size_t next) {
    Block block;
    Side side;
    for (std::size_t i = separator + 1; i < next; ++i) {
      const Line& line = lines_[i];
      if (line.kind == Kind::Header) side.target = line.target;
      // A later file of the block's own directory, as the report wrote it.
      if (line.kind == Kind::Listed && line.marker != targetMarker && !side.ownDirectory) {
        side.ownDirectory = std::string(directoryOf(pathKey(line.path)));
        side.ownIsTarget = line.marker == laterTarget;
      }
      switch (line.kind) {
        case Kind::Blank:
        case Kind::Comment:
        case Kind::Title:
        case Kind::End: break;
        case Kind::Foreign: return Refusal{number(i), line.reason};
        case Kind::Header:
          if (!block.lines.empty())
            return Refusal{number(i),
                           "a second file header in one block (a separator line "
                           "is missing before it)"};
          block.lines.push_back({number(i), line.path, true, false});
          break;
        case Kind::Listed:
        case Kind::Delete: {
          bool marked = line.kind == Kind::Delete;
          // A delete line in the header's place keeps the header's file; one with a marker
          // was a line that listed a copy.
          bool header = block.lines.empty();
          if (header && (!marked || line.hasMarker))
            return Refusal{number(i), "the block of the separator line " +
                                          std::to_string(number(separator)) +
                                          " lists copies before its file's header line"};
          block.lines.push_back({number(i), line.path, header, marked});
          break;
        }
        case Kind::Separator: break;  // not met: blocks end before their next separator
      }
    }
    if (block.lines.empty())
      return Refusal{number(separator), "a separator line with no file header after it"};
    report_.blocks.push_back(std::move(block));
    sides_.push_back(std::move(side));
    return std::nullopt;
  }

  // The run listed one source directory and one target directory: every source file's header
  // names a file of the first, every target file's header one of the second.
  std::optional<Refusal> checkHeaderDirectories() const {
    struct Seen {
      std::string directory;
      std::size_t at;
    };
    std::optional<Seen> sides[2];
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const Line& line = lines_[i];
      if (line.kind != Kind::Header) continue;
      std::string directory(directoryOf(pathKey(line.path)));
      std::optional<Seen>& side = sides[line.target ? 1 : 0];
      if (!side) side = Seen{directory, i};
      if (side->directory == directory) continue;
      return Refusal{number(i),
                     std::string("the headers of its ") + (line.target ? "target" : "source") +
                         " files name two directories, " + side->directory + " (line " +
                         std::to_string(number(side->at)) + ") and " + directory + " (line " +
                         std::to_string(number(i)) + "), where the run listed one"};
    }
    return std::nullopt;
  }

  // Every path of a line that lists a copy is the path of a file whose block the report has,
  // and so is every path of a delete line. A delete line in the place of a header names the
  // file of that header: a file of one of the report's directories.
  std::optional<Refusal> checkListedPaths() const {
    std::unordered_set<std::string> headers, directories;
    for (const Block& block : report_.blocks)
      for (const PathLine& line : block.lines) {
        if (!line.marked) directories.emplace(directoryOf(pathKey(line.path)));
        if (line.header && !line.marked) headers.insert(pathKey(line.path));
      }
    auto contains = [](const std::unordered_set<std::string>& keys, std::string_view key) {
      return keys.contains(std::string(key));
    };
    auto refusal = [](const PathLine& line) {
      return Refusal{line.lineNumber, line.path + " is not a path the report listed"};
    };
    // A path that the report may list elsewhere, but not in the place of this header.
    auto headerRefusal = [](const PathLine& line) {
      return Refusal{line.lineNumber,
                     line.path +
                         " is not a path the report listed here: a delete line in the place of "
                         "a header names that header's file, a file of its block's directory"};
    };
    // The headers name the files of the run's one or two directories, the source's blocks
    // first and then the target's: their directories make at most two runs of blocks. A header
    // turned into a delete line keeps to that, also when every header of its directory was
    // turned (all the source's copies to go, the target's kept); where the runs are more, a
    // turned header must lie in a directory that an unedited line names.
    std::vector<std::string> runs;
    for (const Block& block : report_.blocks) {
      std::string directory(directoryOf(pathKey(block.lines.front().path)));
      if (runs.empty() || runs.back() != directory) runs.push_back(directory);
    }
    std::optional<std::string> sideDirectory[2];  // source, target: as unedited lines name them
    for (std::size_t k = 0; k < report_.blocks.size(); ++k) {
      const Side& side = sides_[k];
      const std::string directory(directoryOf(pathKey(report_.blocks[k].lines.front().path)));
      if (side.target && !sideDirectory[*side.target]) sideDirectory[*side.target] = directory;
      if (side.ownDirectory && !sideDirectory[side.ownIsTarget])
        sideDirectory[side.ownIsTarget] = side.ownDirectory;
    }
    for (const Block& block : report_.blocks)
      for (const PathLine& line : block.lines)
        if (!line.header && !line.marked && line.lineNumber > 0) {
          const Line& listed = lines_[static_cast<std::size_t>(line.lineNumber - 1)];
          if (listed.marker == targetMarker && !sideDirectory[1])
            sideDirectory[1] = std::string(directoryOf(pathKey(line.path)));
        }
    for (std::size_t k = 0; k < report_.blocks.size(); ++k) {
      const PathLine& header = report_.blocks[k].lines.front();
      if (!header.marked) continue;
      std::string key = pathKey(header.path);
      if (nameOf(key).empty() || (runs.size() > 2 && !contains(directories, directoryOf(key))) ||
          !onItsSide(k, directoryOf(key), sideDirectory))
        return headerRefusal(header);
      headers.insert(key);
    }
    for (const Block& block : report_.blocks)
      for (const PathLine& line : block.lines)
        if (!line.header && !contains(headers, pathKey(line.path))) return refusal(line);
    return std::nullopt;
  }

  // Whether a header turned into a delete line names a file of the directory its block belongs
  // to, as far as the lines left unedited tell: the source's blocks come first, then the
  // target's; a later file of the block's own side that it lists lies in its directory.
  bool onItsSide(std::size_t block, std::string_view directory,
                 const std::optional<std::string> (&sideDirectory)[2]) const {
    const Side& own = sides_[block];
    if (own.ownDirectory && *own.ownDirectory != directory) return false;
    bool sourceAfter = false, targetBefore = false;
    for (std::size_t k = 0; k < sides_.size(); ++k) {
      if (!sides_[k].target) continue;
      if (k > block && !*sides_[k].target) sourceAfter = true;
      if (k < block && *sides_[k].target) targetBefore = true;
    }
    std::optional<bool> target;
    if (own.ownDirectory) target = own.ownIsTarget;
    if (sourceAfter) target = false;
    if (targetBefore) target = true;
    if (target) return !sideDirectory[*target] || *sideDirectory[*target] == directory;
    // Either side's: one of theirs, when both are known.
    if (sideDirectory[0] && sideDirectory[1])
      return *sideDirectory[0] == directory || *sideDirectory[1] == directory;
    return true;
  }

  void collectNames() {
    std::set<std::pair<std::string, std::string>> seen;
    for (const Block& block : report_.blocks) {
      std::string key = pathKey(block.lines.front().path);
      std::string directory(directoryOf(key)), name(nameOf(key));
      if (seen.emplace(directory, name).second) report_.namesByDirectory[directory].push_back(name);
    }
  }

  std::vector<Line> lines_;
  std::vector<std::size_t> separators_;
  EditedReport report_;
  // What the lines left as the report wrote them tell of each block's side.
  struct Side {
    std::optional<bool> target;               // of its header, when that is unedited
    std::optional<std::string> ownDirectory;  // of a later file of its own side that it lists
    bool ownIsTarget = false;                 // that later file a target file
  };
  std::vector<Side> sides_;  // by block
};

}  // namespace

std::string pathKey(std::string_view path) { return platform::upperAscii(trimRight(path)); }

std::string_view directoryOf(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? std::string_view{} : path.substr(0, cut + 1);
}

std::string_view nameOf(std::string_view path) { return path.substr(directoryOf(path).size()); }

std::variant<EditedReport, Refusal> readEditedReport(std::string_view text,
                                                     std::string_view title) {
  // The report is code page 437 text; an editor that saved it as UTF-8 may have put the
  // encoding's mark before its first line.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Refusal{1,
                   "it begins with the byte order mark of UTF-8, which an editor put there: "
                   "save it again as it was, without the mark and in its own code page (437)"};
  return Reader(text, title).read();
}

}  // namespace dupsnoop::apply
