#include "apply/apply.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <variant>

#include "apply/file_checks.h"
#include "apply/report_reader.h"
#include "output/banner.h"

namespace dupsnoop::apply {
namespace {

using platform::BinaryOpen;
using platform::PathInfo;

constexpr std::string_view usage = "usage: dupsnoop --apply REPORT [--dry-run | --yes]";
// Far more than the report of two full file lists takes.
constexpr FileSize largestReport = 64 * 1024 * 1024;

struct Options {
  std::string report;
  bool dryRun = false;
  bool yes = false;
};

std::optional<Options> parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool haveReport = false;
  for (const std::string& argument : arguments) {
    if (argument == "--dry-run") {
      options.dryRun = true;
    } else if (argument == "--yes") {
      options.yes = true;
    } else if (!haveReport && !argument.empty()) {
      options.report = argument;
      haveReport = true;
    } else {
      return std::nullopt;
    }
  }
  if (!haveReport || (options.dryRun && options.yes)) return std::nullopt;
  return options;
}

// The report's bytes, or nullopt with failure set to why they could not be read.
std::optional<std::string> readWhole(platform::DosServices& dos, const std::string& path,
                                     std::string& failure) {
  BinaryOpen opened = dos.openBinary(path);
  if (opened.status != BinaryOpen::Status::Opened) {
    failure = opened.status == BinaryOpen::Status::Missing ? "File not found"
              : dos.directoryIdentity(path)                ? "it is a directory, not a report"
                                                           : fatalMessage(opened.error);
    // A character of the command line without a code page 437 form has become "?", which no
    // DOS name holds: the file may well be there, under a name that cannot be written so.
    if (opened.status == BinaryOpen::Status::Missing && path.find('?') != std::string::npos)
      failure +=
          " (a character of its name has no code page 437 form and stands as ?: give the "
          "file's 8.3 alias, such as FILE~1.BAT, or rename it)";
    return std::nullopt;
  }
  FileSize length = dos.binaryInfo(opened.handle).length;
  std::vector<std::uint8_t> bytes;
  platform::IoError error;
  if (length <= largestReport) {
    bytes.resize(static_cast<std::size_t>(length));
    error = dos.readAt(opened.handle, 0, bytes);
  }
  dos.closeBinary(opened.handle);
  if (length > largestReport) failure = "it is too large to be a report of this program";
  if (error) failure = fatalMessage(*error);
  if (!failure.empty()) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

std::string reportTitle() {
  std::array<std::string, 9> notices;
  std::array<std::string, 11> banner;
  output::buildBanner(notices, banner);
  return notices[0];
}

std::string shown(std::string_view path) {
  std::string text(path);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

// Why the services refuse to delete a file, after "it cannot be deleted: " (the plan) or "it
// could not be deleted: " (the deletion).
std::string refusalText(platform::DeleteCheck check) {
  using platform::DeleteCheck;
  switch (check) {
    case DeleteCheck::NotItsOwnFile:
      return "its name is a symbolic link (or no regular file of its own), and a link is never "
             "deleted in place of its file";
    case DeleteCheck::OtherFile: return "it is no longer the file the plan found";
    case DeleteCheck::ReadOnly: return "it is read-only (for this user)";
    case DeleteCheck::Unremovable:
      return "it is immutable or append-only (chattr +i or +a), which keeps it from any user";
    case DeleteCheck::DirectoryRefuses:
      return "its directory does not let this user delete it (no write permission there, a "
             "read-only file system, an immutable or append-only directory, or another user's "
             "directory with the sticky bit)";
    case DeleteCheck::Missing: return "it is no longer there";
    case DeleteCheck::PathMissing: return "its directory is no longer there";
    case DeleteCheck::Deletable:
    case DeleteCheck::Refused: break;
  }
  return "it is read-only, a symbolic link rather than the file itself, or not this user's to "
         "delete";
}

// Why a deletion's file is not taken for a copy of the file kept, as compareNow found them.
std::string notCopyText(std::string_view kept, const ContentCheck& check) {
  if (check.likeness == Likeness::Unreadable)
    return "it cannot be compared with " + shown(kept) + " now: " + check.failure;
  if (check.likeness == Likeness::Missing)
    return "it cannot be compared with " + shown(kept) + " now: " + likenessText(check);
  return "it is no longer a copy of " + shown(kept) + ": " + likenessText(check);
}

// Whether a DOS path is taken from the current directory.
bool isRelative(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  return path.empty() || (path.front() != '\\' && path.front() != '/');
}

// A file that delete lines name, with what it is to be kept against.
struct Deletion {
  std::string path;  // as the first delete line names it
  std::vector<int> lines;
  std::vector<std::string> keptCandidates;  // in the order the lines name them
  // The plan.
  bool planned = false;
  std::string reason;  // why not, when not planned
  std::string kept;    // the file kept against it
  FileIdentity identity, keptIdentity;
  FileSize size = 0;
  std::uint64_t links = 1;  // the names the file has, as last seen
  // The outcome.
  bool deleted = false;
};

class Applier {
 public:
  Applier(platform::DosServices& dos, platform::PlainConsole& console, const EditedReport& report)
      : dos_(dos), console_(console), report_(report) {}

  int run(const Options& options) {
    gatherDeletions();
    if (deletions_.empty()) {
      console_.print(shown(options.report) + " holds no delete lines: nothing to do.");
      return outputHeld("") ? everyLineCarriedOut : someLinesNotCarriedOut;
    }
    plan();
    showPlan(options.report);
    // A plan that nobody can read is not carried out.
    if (!outputHeld("the plan could not be shown, and nothing was deleted"))
      return someLinesNotCarriedOut;
    std::size_t toDelete = plannedCount();
    if (options.dryRun) {
      console_.print("Dry run: nothing was deleted.");
      if (!outputHeld("")) return someLinesNotCarriedOut;
      return skippedLines() == 0 ? everyLineCarriedOut : someLinesNotCarriedOut;
    }
    if (toDelete > 0 && !options.yes && !confirmed(toDelete))
      return interrupted_ ? interruptedAtQuestion : someLinesNotCarriedOut;
    for (std::size_t i = 0; i < deletions_.size(); ++i) {
      if (!deletions_[i].planned) continue;
      // Each deletion is told as it is done: once that can no longer be told, none is done.
      if (!outputHeld(deletedSoFar(true))) return someLinesNotCarriedOut;
      carryOut(i);
    }
    showSummary();
    if (!outputHeld(deletedSoFar(false))) return someLinesNotCarriedOut;
    return skippedLines() == 0 ? everyLineCarriedOut : someLinesNotCarriedOut;
  }

 private:
  // ---- what the report asks ----

  void gatherDeletions() {
    std::map<std::string, std::size_t> byKey;
    for (const Block& block : report_.blocks) {
      for (const PathLine& line : block.lines) {
        if (!line.marked) continue;
        std::string key = pathKey(line.path);
        auto [at, added] = byKey.try_emplace(key, deletions_.size());
        if (added) {
          Deletion fresh;
          fresh.path = line.path;
          deletions_.push_back(std::move(fresh));
        }
        Deletion& deletion = deletions_[at->second];
        deletion.lines.push_back(line.lineNumber);
        // A header's file is kept against the copies its block lists; a copy against the
        // block's file.
        for (const PathLine& other : block.lines) {
          if (&other == &line || (!line.header && !other.header)) continue;
          if (pathKey(other.path) == key) continue;
          auto& candidates = deletion.keptCandidates;
          if (std::none_of(candidates.begin(), candidates.end(),
                           [&](const std::string& c) { return pathKey(c) == pathKey(other.path); }))
            candidates.push_back(other.path);
        }
      }
    }
    for (const auto& [key, at] : byKey) markedKeys_.insert(key);
  }

  // ---- the plan: every check, as the files are now ----

  void plan() {
    for (std::size_t i = 0; i < deletions_.size(); ++i) {
      PathInfo found = dos_.statFile(deletions_[i].path);
      if (found.status == BinaryOpen::Status::Opened)
        markedIdentities_.try_emplace(found.info.identity, i);
    }
    for (std::size_t i = 0; i < deletions_.size(); ++i) planOne(i);
  }

  void planOne(std::size_t index) {
    Deletion& deletion = deletions_[index];
    PathInfo found = dos_.statFile(deletion.path);
    if (found.status != BinaryOpen::Status::Opened) {
      deletion.reason = found.status == BinaryOpen::Status::Missing
                            ? missingText(deletion.path)
                            : "it is no regular file, or it cannot be reached";
      return;
    }
    deletion.identity = found.info.identity;
    deletion.size = found.info.length;
    deletion.links = found.info.links;
    if (std::string problem = aliasProblemOf(deletion.path); !problem.empty()) {
      deletion.reason = problem;
      return;
    }
    // What would refuse the deletion itself is told now, not only once it fails.
    if (platform::DeleteCheck check = dos_.deleteCheck(deletion.path, deletion.identity);
        check != platform::DeleteCheck::Deletable) {
      deletion.reason = "it cannot be deleted: " + refusalText(check);
      return;
    }
    if (deletion.keptCandidates.empty()) {
      deletion.reason = noCopyText(deletion);
      return;
    }
    std::string reasons;
    for (const std::string& kept : deletion.keptCandidates) {
      std::string problem = keptProblem(deletion, kept);
      if (problem.empty()) {
        deletion.planned = true;
        deletion.kept = kept;
        return;
      }
      reasons += (reasons.empty() ? "" : "; ") + problem;
    }
    deletion.reason = reasons;
  }

  // Why a header turned into a delete line has nothing to be kept against: its block lists no
  // copy. When another block lists its file as a copy, that line is the one to mark; a line
  // marked already is no such line (its block's header names the file itself).
  std::string noCopyText(const Deletion& deletion) const {
    const std::string key = pathKey(deletion.path);
    for (const Block& block : report_.blocks)
      for (const PathLine& line : block.lines)
        if (!line.header && !line.marked && pathKey(line.path) == key)
          return "its block lists no copy of it to keep; line " + std::to_string(line.lineNumber) +
                 " lists it as a copy of " + shown(block.lines.front().path) +
                 ": put DEL there in place of its marker to delete it as that copy";
    return "the report lists no copy of it to keep";
  }

  // Whether the directory of a path that leads to nothing cannot be searched now (no
  // permission to read it, say): its names cannot be found, whether they are there or not.
  bool directoryUnreadable(const std::string& path) {
    return !listDirectory(dos_, directoryOf(path));
  }

  // Why a path of the report leads to nothing now. A directory that is not there at all most
  // often means a report applied from another directory than the run's.
  std::string missingText(const std::string& path) {
    if (dos_.deleteCheck(path, std::nullopt) != platform::DeleteCheck::PathMissing)
      return directoryUnreadable(path) ? "it cannot be found: its directory cannot be searched now"
                                       : "it is no longer there";
    std::string text = "its directory " + std::string(directoryOf(path)) + " is not there";
    if (isRelative(path) && noDirectoryThere())
      text +=
          " (relative paths are taken from the current directory: apply the report from the "
          "directory the run was made in)";
    return text;
  }

  // Whether none of the report's directories is there: the report is applied, most likely,
  // from another directory than the run's.
  bool noDirectoryThere() {
    if (!noDirectoryThere_) {
      noDirectoryThere_ = std::none_of(
          report_.namesByDirectory.begin(), report_.namesByDirectory.end(),
          [this](const auto& names) { return dos_.directoryIdentity(names.first).has_value(); });
    }
    return *noDirectoryThere_;
  }

  // Why path cannot be kept in place of the deletion's file, or "" when it can.
  std::string keptProblem(Deletion& deletion, const std::string& path) {
    const std::string lead = "the file it is kept against, " + shown(path);
    if (markedKeys_.contains(pathKey(path))) return lead + ", is marked for deletion too";
    PathInfo found = dos_.statFile(path);
    if (found.status == BinaryOpen::Status::Missing)
      return lead + (directoryUnreadable(path)
                         ? ", cannot be found: its directory cannot be searched now"
                         : ", is no longer there");
    if (found.status == BinaryOpen::Status::Failed)
      return lead + ", is no regular file, or it cannot be reached";
    if (std::string problem = aliasProblemOf(path); !problem.empty()) return lead + ": " + problem;
    if (found.info.identity == deletion.identity)
      return "it is the same file as " + shown(path) +
             ", the file it is kept against (a second name of it, such as a hard link)";
    if (auto marked = markedIdentities_.find(found.info.identity);
        marked != markedIdentities_.end())
      return lead + ", is the same file as " + shown(deletions_[marked->second].path) +
             ", marked for deletion too";
    ContentCheck check = compareNow(dos_, deletion.path, path);
    if (check.likeness != Likeness::Copies) return notCopyText(path, check);
    deletion.keptIdentity = found.info.identity;
    return {};
  }

  std::string aliasProblemOf(const std::string& path) {
    std::string key = pathKey(path);
    std::string directory(directoryOf(key));
    auto aliases = aliases_.find(directory);
    if (aliases == aliases_.end()) {
      std::optional<DirectoryAliases> made;
      if (auto files = listDirectory(dos_, directoryOf(path))) {
        auto names = report_.namesByDirectory.find(directory);
        made.emplace(
            names == report_.namesByDirectory.end() ? std::vector<std::string>() : names->second,
            std::move(*files));
      }
      aliases = aliases_.emplace(directory, std::move(made)).first;
    }
    if (!aliases->second) return "its directory cannot be searched now";
    return aliases->second->problem(nameOf(key));
  }

  // ---- showing and asking ----

  // Whether standard output still takes every line; when it does not, says so on standard
  // error, with what follows from it.
  bool outputHeld(std::string_view consequence) {
    std::optional<FatalError> lost = console_.outputLost();
    if (!lost) return true;
    // A reader that went away wanted no more: told only when files have been deleted.
    if (console_.readerGone() && !anyDeleted()) return false;
    std::string line =
        "dupsnoop: standard output: " +
        std::string(console_.readerGone() ? "its reader has gone" : fatalMessage(*lost));
    if (!consequence.empty()) line += ": " + std::string(consequence);
    console_.warn(line);
    return false;
  }

  // What has been deleted so far, told when the output was lost (stopped: before the plan's
  // end).
  std::string deletedSoFar(bool stopped) const {
    const Deletion* last = nullptr;
    std::size_t count = 0;
    for (const Deletion& deletion : deletions_)
      if (deletion.deleted) {
        last = &deletion;
        ++count;
      }
    if (last == nullptr) return "nothing was deleted";
    std::string told = plural(count, "file", "files") + " deleted, the last " + shown(last->path);
    if (!stopped) return told;
    return "stopped after " + told + "; the rest of the plan was not carried out";
  }

  static std::string linesText(const Deletion& deletion) {
    std::string text = deletion.lines.size() == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < deletion.lines.size(); ++i)
      text += (i == 0 ? "" : ", ") + std::to_string(deletion.lines[i]);
    return text;
  }

  void showPlan(const std::string& reportPath) {
    console_.print("Plan for " + shown(reportPath) + ":");
    for (const Deletion& deletion : deletions_) {
      std::string where = shown(deletion.path) + " (" + linesText(deletion) + ")";
      if (deletion.planned)
        console_.print("  delete " + where + ", " + std::to_string(deletion.size) +
                       " bytes, a copy of " + shown(deletion.kept) + linksText(deletion));
      else
        console_.print("  skip   " + where + ": " + deletion.reason);
    }
    std::size_t skipped = skippedLines();
    console_.print(plural(plannedCount(), "file", "files") + " to delete, " +
                   std::to_string(bytesOf([](const Deletion& d) { return d.planned; })) +
                   " bytes to free; " + plural(skipped, "delete line", "delete lines") +
                   " skipped.");
  }

  // A file with names that the plan does not delete keeps its bytes under them.
  std::string linksText(const Deletion& deletion) const {
    std::uint64_t kept = linksKept(deletion, [](const Deletion& d) { return d.planned; });
    if (kept == 0) return {};
    return "; its bytes stay on the disk under " +
           (kept == 1 ? std::string("another name of it (a hard link)")
                      : std::to_string(kept) + " other names of it (hard links)");
  }

  bool confirmed(std::size_t toDelete) {
    if (!console_.canAsk()) {
      console_.warn(
          "Nothing was deleted: there is no terminal to confirm on. Give --yes to delete "
          "these files, or --dry-run to see the plan only.");
      return false;
    }
    platform::PlainConsole::Answer answer =
        console_.ask("Delete " + plural(toDelete, "file", "files") + "? [y/N] ");
    interrupted_ = answer.interrupted;
    std::string word = answer.text.value_or("");
    word.erase(0, word.find_first_not_of(" \t"));
    word.erase(word.find_last_not_of(" \t") + 1);
    for (char& c : word)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (word == "y" || word == "yes") return true;
    console_.print("Nothing was deleted.");
    return false;
  }

  void showSummary() {
    auto files = static_cast<std::size_t>(std::count_if(
        deletions_.begin(), deletions_.end(), [](const Deletion& d) { return d.deleted; }));
    FileSize bytes = bytesOf([](const Deletion& d) { return d.deleted; });
    std::size_t lines = 0;
    for (const Deletion& deletion : deletions_) lines += deletion.lines.size();
    std::size_t skipped = skippedLines();
    std::string outcome =
        skipped == 0 ? "all " + plural(lines, "delete line", "delete lines") + " carried out."
                     : std::to_string(skipped) + " of " +
                           plural(lines, "delete line", "delete lines") + " not carried out.";
    console_.print("Done: " + plural(files, "file", "files") + " deleted, " +
                   std::to_string(bytes) + " bytes freed; " + outcome);
  }

  // ---- carrying out, each deletion checked again just before it ----

  // The path that leads to the file of identity now: path itself, or, when the names of its
  // directory have moved on (a file deleted before it shifts the aliases of its twins), the
  // twin of its alias that leads to it now. A file that has taken a name of another kind
  // (renamed meanwhile) is not looked for under it.
  std::optional<std::string> locate(const std::string& path, const FileIdentity& identity) {
    PathInfo found = dos_.statFile(path);
    if (found.status == BinaryOpen::Status::Opened && found.info.identity == identity) return path;
    const std::string name(nameOf(pathKey(path)));
    if (!isAlias(name)) return std::nullopt;
    std::string directory(directoryOf(path));
    auto files = listDirectory(dos_, directory);
    if (!files) return std::nullopt;
    for (const ListedFile& file : *files) {
      if (!areTwins(file.name, name)) continue;
      std::string candidate = directory + file.name;
      PathInfo other = dos_.statFile(candidate);
      if (other.status == BinaryOpen::Status::Opened && other.info.identity == identity)
        return candidate;
    }
    return std::nullopt;
  }

  // A file held against other applies (DosServices::holdFile) for as long as it lives.
  class Held {
   public:
    Held(platform::DosServices& dos, const std::string& path, const FileIdentity& identity)
        : dos_(dos), hold_(dos.holdFile(path, identity)) {}
    ~Held() {
      if (hold_.status == platform::HoldStatus::Held) dos_.releaseFile(hold_.handle);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool elsewhere() const { return hold_.status == platform::HoldStatus::HeldElsewhere; }

   private:
    platform::DosServices& dos_;
    platform::FileHold hold_;
  };

  bool leadsTo(const std::string& path, const FileIdentity& identity) {
    PathInfo found = dos_.statFile(path);
    return found.status == BinaryOpen::Status::Opened && found.info.identity == identity;
  }

  void carryOut(std::size_t index) {
    Deletion& deletion = deletions_[index];
    std::string problem = checkAgain(deletion);
    if (problem.empty()) {
      console_.print("Deleted " + shown(deletion.path));
      deletion.deleted = true;
      deletedFiles_.insert(deletion.identity);
      return;
    }
    deletion.planned = false;
    deletion.reason = problem;
    console_.print("Skipped " + shown(deletion.path) + ": " + problem);
  }

  std::string checkAgain(Deletion& deletion) {
    std::optional<std::string> path = locate(deletion.path, deletion.identity);
    // The same file under another name of it (its directory spelled another way) is gone with it.
    if (!path && deletedFiles_.contains(deletion.identity)) return {};
    if (!path) return "it is no longer the file the plan found";
    const std::string keptGone = "the file it is kept against, " + shown(deletion.kept) +
                                 ", is no longer the file the plan found";
    std::optional<std::string> kept = locate(deletion.kept, deletion.keptIdentity);
    if (!kept) return keptGone;
    // Another apply (of another report, say one of the same directories the other way round)
    // may be deleting the file kept here, kept against this one: both files are held while
    // they are checked and the one deleted, and each is found again once held.
    const Held file(dos_, *path, deletion.identity), copy(dos_, *kept, deletion.keptIdentity);
    if (file.elsewhere() || copy.elsewhere()) {
      const std::string which =
          file.elsewhere() ? "it" : "the file it is kept against, " + shown(deletion.kept) + ",";
      return which +
             " is held by another program now (another dupsnoop --apply deleting it or keeping "
             "it as a copy), so it is left as it is";
    }
    PathInfo now = dos_.statFile(*path);
    if (now.status != BinaryOpen::Status::Opened || !(now.info.identity == deletion.identity))
      return "it is no longer the file the plan found";
    deletion.links = now.info.links;
    if (!leadsTo(*kept, deletion.keptIdentity)) return keptGone;
    ContentCheck check = compareNow(dos_, *path, *kept);
    if (check.likeness != Likeness::Copies) return notCopyText(deletion.kept, check);
    platform::DosCall done = dos_.deleteFile(*path, deletion.identity);
    if (!done.carry) return {};
    switch (done.ax) {
      case platform::dosError::fileNotFound: return "it is no longer there";
      case platform::dosError::pathNotFound: return "its directory is no longer there";
      default: return "it could not be deleted: " + refusalText(refusalOf(*path, deletion));
    }
  }

  // Why the services refused a deletion, asked once it failed: unknown when they see no
  // reason (the reason passed again).
  platform::DeleteCheck refusalOf(const std::string& path, const Deletion& deletion) {
    platform::DeleteCheck check = dos_.deleteCheck(path, deletion.identity);
    return check == platform::DeleteCheck::Deletable ? platform::DeleteCheck::Refused : check;
  }

  // ---- counts ----

  bool anyDeleted() const {
    return std::any_of(deletions_.begin(), deletions_.end(),
                       [](const Deletion& d) { return d.deleted; });
  }

  std::size_t plannedCount() const {
    return static_cast<std::size_t>(std::count_if(deletions_.begin(), deletions_.end(),
                                                  [](const Deletion& d) { return d.planned; }));
  }

  // The bytes that the deletions chosen free: those of each file once, when they delete every
  // name it has.
  template <typename Choose>
  FileSize bytesOf(Choose choose) const {
    std::set<FileIdentity, IdentityOrder> counted;
    FileSize bytes = 0;
    for (const Deletion& deletion : deletions_)
      if (choose(deletion) && counted.insert(deletion.identity).second &&
          linksKept(deletion, choose) == 0)
        bytes += deletion.size;
    return bytes;
  }

  // The names of deletion's file that the deletions chosen leave.
  template <typename Choose>
  std::uint64_t linksKept(const Deletion& deletion, Choose choose) const {
    // Each deletion saw the links as they were before it: the most seen is before the first.
    std::uint64_t names = 0, links = deletion.links;
    for (const Deletion& other : deletions_)
      if (choose(other) && other.identity == deletion.identity) {
        ++names;
        links = std::max(links, other.links);
      }
    return links > names ? links - names : 0;
  }

  // Delete lines whose file is not (or will not be) deleted.
  std::size_t skippedLines() const {
    std::size_t count = 0;
    for (const Deletion& deletion : deletions_)
      if (!deletion.planned) count += deletion.lines.size();
    return count;
  }

  platform::DosServices& dos_;
  platform::PlainConsole& console_;
  const EditedReport& report_;
  std::vector<Deletion> deletions_;
  bool interrupted_ = false;  // the question given up with Ctrl-C
  std::optional<bool> noDirectoryThere_;
  std::set<std::string> markedKeys_;
  // The file each marked path leads to at the plan, and the first deletion naming it.
  struct IdentityOrder {
    bool operator()(const FileIdentity& a, const FileIdentity& b) const {
      return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
  };
  std::map<FileIdentity, std::size_t, IdentityOrder> markedIdentities_;
  std::set<FileIdentity, IdentityOrder> deletedFiles_;  // by this apply
  // The aliases of each directory of the report, as the plan found them.
  std::map<std::string, std::optional<DirectoryAliases>> aliases_;
};

}  // namespace

int applyReport(platform::DosServices& dos, platform::PlainConsole& console,
                const std::vector<std::string>& arguments) {
  std::optional<Options> options = parseOptions(arguments);
  if (!options) {
    console.warn(usage);
    return reportRefused;
  }
  std::string failure;
  std::optional<std::string> text = readWhole(dos, options->report, failure);
  if (!text) {
    console.warn("dupsnoop: cannot read the report " + shown(options->report) + ": " + failure);
    return reportRefused;
  }
  auto read = readEditedReport(*text, reportTitle());
  if (const Refusal* refusal = std::get_if<Refusal>(&read)) {
    std::string where =
        refusal->lineNumber > 0 ? "line " + std::to_string(refusal->lineNumber) + ": " : "";
    console.warn("dupsnoop: " + shown(options->report) +
                 " is refused and nothing is deleted: " + where + refusal->reason);
    return reportRefused;
  }
  return Applier(dos, console, std::get<EditedReport>(read)).run(*options);
}

}  // namespace dupsnoop::apply
