#include "output/report.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/screen.h"

namespace dupsnoop::output {
namespace {

// The texts of the report's lines. The three markers are 25 characters, so that every
// duplicate's path starts in column 26; the headers are 18, so the entry's path starts in 19.
constexpr std::string_view sourceHeaderLead = "REM Source file - ";
constexpr std::string_view targetHeaderLead = "REM Target file - ";
constexpr std::string_view targetMatchLead = "                 ***     ";
constexpr std::string_view sourceMatchLead = "                 ???     ";
constexpr std::string_view targetDuplicateLead = "                 \\\\\\     ";
constexpr std::string_view noDuplicatesLine = "REM    No Duplicates found for this file";
constexpr std::string_view previouslyProcessedLine = "REM    Duplicate  - previously processed";
constexpr std::string_view titleLead = "REM ";
constexpr std::string_view duplicateBytesLead = "REM The number of bytes in duplicate files ";
constexpr std::string_view wastedBytesLead = "REM The number of bytes of wasted diskspace";
constexpr std::string_view endLead = "REM END OF FILE ";

static_assert(sourceHeaderLead.size() == 18 && targetHeaderLead.size() == 18);
static_assert(targetMatchLead.size() == 25 && sourceMatchLead.size() == 25 &&
              targetDuplicateLead.size() == 25);
static_assert(duplicateBytesLead.size() == 43 && wastedBytesLead.size() == 43);

std::string separatorLine() { return "REM " + std::string(75, '='); }

std::string joined(std::string_view lead, std::string_view rest) {
  std::string line(lead);
  line.append(rest);
  return line;
}

// The directory followed by the whole 12-character name field, trailing spaces and all.
std::string entryPath(std::string_view dir, const dosfs::FileEntry& entry) {
  return joined(dir, entry.nameField());
}

// The report file while it is written. Any failure gives the file up, so an earlier file of
// that name stays as it was, and ends the run with the failure's name and the report path.
class ReportFile {
 public:
  ReportFile(platform::Platform& platform, const std::string& path)
      : platform_(platform), path_(path) {
    platform::TextCreate created = platform_.dos.createText(path_);
    if (created.error) platform::fatalError(platform_, *created.error, path_);
    handle_ = created.handle;
  }

  void line(std::string_view text) {
    if (platform::IoError error = platform_.dos.writeLine(handle_, text)) fail(*error);
  }
  void blank() { line({}); }

  void close() {
    if (platform::IoError error = platform_.dos.closeText(handle_)) fail(*error);
  }

 private:
  [[noreturn]] void fail(FatalError error) {
    platform_.dos.abandonText(handle_);
    platform::fatalError(platform_, error, path_);
  }

  platform::Platform& platform_;
  const std::string& path_;
  int handle_ = -1;
};

// Ends a block: its blank line, and when nothing was listed in it, the entry's status.
void endBlock(ReportFile& file, bool listedAny, std::int16_t ownLink) {
  file.blank();
  if (listedAny) return;
  file.line(ownLink == 0 ? noDuplicatesLine : previouslyProcessedLine);
  file.blank();
}

// Source entry i: the target entries and then the later source entries whose link is i.
void writeSourceBlock(ReportFile& file, const ReportInput& in, int i) {
  const dosfs::FileList& sources = in.sourceList;
  const dosfs::FileList& targets = in.targetList;
  file.line(separatorLine());
  file.line(joined(sourceHeaderLead, entryPath(in.sourceDir, sources.entry(i))));
  bool listedAny = false;
  for (int j = 1; j <= targets.count(); ++j) {
    if (targets.entry(j).link != i) continue;
    file.line(joined(targetMatchLead, entryPath(in.targetDir, targets.entry(j))));
    listedAny = true;
  }
  for (int k = i; k <= sources.count(); ++k) {
    if (sources.entry(k).link != i) continue;
    file.line(joined(sourceMatchLead, entryPath(in.sourceDir, sources.entry(k))));
    listedAny = true;
  }
  endBlock(file, listedAny, sources.entry(i).link);
}

// Target entry i: the later target entries whose link is -i.
void writeTargetBlock(ReportFile& file, const ReportInput& in, int i) {
  const dosfs::FileList& targets = in.targetList;
  file.line(separatorLine());
  file.line(joined(targetHeaderLead, entryPath(in.targetDir, targets.entry(i))));
  bool listedAny = false;
  for (int k = i; k <= targets.count(); ++k) {
    if (targets.entry(k).link != -i) continue;
    file.line(joined(targetDuplicateLead, entryPath(in.targetDir, targets.entry(k))));
    listedAny = true;
  }
  endBlock(file, listedAny, targets.entry(i).link);
}

void writeTrailer(ReportFile& file, const ReportInput& in) {
  file.line(separatorLine());
  file.line(joined(titleLead, in.title));
  file.blank();
  file.line(joined(duplicateBytesLead, platform::numberText(in.totals.duplicateBytes)));
  file.line(joined(wastedBytesLead, platform::numberText(in.totals.wastedBytes)));
  file.line(joined(endLead, in.reportPath));
}

// Whether the file path leads to, when it is the file of that identity, is empty or begins
// with the report's separator line: a report written before.
bool emptyOrEarlierReport(platform::DosServices& dos, std::string_view path,
                          const FileIdentity& file) {
  platform::BinaryOpen opened = dos.openBinary(path);
  if (opened.status != platform::BinaryOpen::Status::Opened) return false;
  const platform::FileInfo info = dos.binaryInfo(opened.handle);
  bool replaceable = info.identity == file && info.length == 0;
  if (info.identity == file && info.length > 0) {
    const std::string separator = separatorLine();
    std::string start(separator.size(), '\0');
    std::span<std::uint8_t> into(reinterpret_cast<std::uint8_t*>(start.data()), start.size());
    replaceable = !dos.readAt(opened.handle, 0, into) && start == separator;
  }
  dos.closeBinary(opened.handle);
  return replaceable;
}

// Whether the file of that identity is one of the files of the lists, as their names lead now
// (the same file, reached under any name).
bool isListedFile(platform::DosServices& dos, const ReportInput& in, const FileIdentity& file) {
  auto inList = [&](const std::string& dir, const dosfs::FileList& list) {
    for (int i = 1; i <= list.count(); ++i) {
      std::string name = list.entry(i).nameField();
      name.erase(name.find_last_not_of(' ') + 1);
      platform::PathInfo found = dos.statFile(dir + name);
      if (found.status == platform::BinaryOpen::Status::Opened && found.info.identity == file)
        return true;
    }
    return false;
  };
  return inList(in.sourceDir, in.sourceList) || inList(in.targetDir, in.targetList);
}

// A report path that leads to one of the files just compared (a name mistyped for the
// report's, a link to such a file) would put the report in place of that file's contents.
// Only an earlier report, or an empty file, is replaced so; any other ends the run before the
// report is made, with the file as it was. A file whose identity the services cannot tell is
// taken for none of them.
void refuseComparedFile(platform::Platform& platform, const ReportInput& in) {
  platform::DosServices& dos = platform.dos;
  const std::optional<FileIdentity> replaced = dos.replacedFile(in.reportPath);
  if (!replaced || *replaced == FileIdentity{}) return;
  if (emptyOrEarlierReport(dos, in.reportPath, *replaced)) return;
  if (isListedFile(dos, in, *replaced))
    platform::fatalError(platform, FatalError::PathFileAccessError, in.reportPath);
}

}  // namespace

void writeReport(platform::Platform& platform, const ReportInput& input) {
  if (input.reportPath.empty()) return;  // no report asked for: nothing is created or touched
  refuseComparedFile(platform, input);
  ReportFile file(platform, input.reportPath);
  for (int i = 1; i <= input.sourceList.count(); ++i) writeSourceBlock(file, input, i);
  for (int i = 1; i <= input.targetList.count(); ++i) writeTargetBlock(file, input, i);
  writeTrailer(file, input);
  file.close();
}

}  // namespace dupsnoop::output
