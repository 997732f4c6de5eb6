#pragma once

// What every apply must keep, whatever the user made of the report and whatever became of the
// files since the run: a random run of the program writes a report of two small directories,
// random edits turn it into what a careless or hostile user might leave, the files change, and
// the apply (--yes) runs. Then:
//  - a file still there holds what it held before the apply;
//  - a file deleted was named on a delete line;
//  - for each file deleted, a duplicate of what it held (equal up to a trailing run of 00h
//    bytes, lengths less than 128 apart) is still there.
// The choices come from pick(bound), a number below bound: an RNG in the tests, the fuzzer's
// bytes in the fuzz target. Returns what broke, or "" when all held.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "apply/apply.h"
#include "apply/recording_console.h"
#include "fakes/scenario.h"
#include "fakes/text_lines.h"

namespace dupsnoop::testing {

inline bool sameContents(std::string_view a, std::string_view b) {
  auto core = [](std::string_view s) {
    std::size_t end = s.find_last_not_of('\0');
    return s.substr(0, end == std::string_view::npos ? 0 : end + 1);
  };
  std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  return gap < 128 && core(a) == core(b);
}

inline std::string upperCase(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// What the random cases came to, so that a test can see that they reach deletions at all.
struct EditedReportReach {
  unsigned reports = 0;    // runs that wrote a report
  unsigned applied = 0;    // applies that took the report (not refused as a whole)
  unsigned deletions = 0;  // files deleted
  unsigned keptAlive = 0;  // delete lines not carried out in applies that were taken
};

inline std::string checkEditedReportApply(const std::function<unsigned(unsigned)>& pick,
                                          EditedReportReach* reach = nullptr) {
  Scenario run;
  const std::vector<std::string> names = {"A.TXT", "B.TXT", "C.DAT", "D.DAT",
                                          "E.BIN", "F",     "G.TXT", "H.DAT"};
  const std::vector<std::string> bases = {"alpha", "beta", std::string(300, 'x'), "a", ""};
  auto contentsOf = [&] {
    std::string text = bases[pick(static_cast<unsigned>(bases.size()))];
    switch (pick(4)) {
      case 0: text += std::string(pick(130), '\0'); break;  // padded, maybe too far
      case 1:
        if (!text.empty()) text[pick(static_cast<unsigned>(text.size()))] ^= 1;  // a near miss
        break;
      default: break;
    }
    return text;
  };
  std::vector<std::string> paths;
  for (const char* dir : {"C:\\S\\", "C:\\T\\"}) {
    unsigned count = 1 + pick(5);
    for (unsigned i = 0; i < count; ++i) {
      std::string path = dir + names[pick(static_cast<unsigned>(names.size()))];
      if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
      // Now and then a second name of a file already made (a hard link).
      if (!paths.empty() && pick(6) == 0)
        run.dos.addLink(path, paths[pick(static_cast<unsigned>(paths.size()))]);
      else
        run.dos.addFile(path, contentsOf());
      paths.push_back(path);
    }
  }
  run.machine.tail = "C:\\S C:\\T C:\\OUT.BAT";
  run.run();
  std::vector<std::string> lines = splitCrlf(run.fileContents("C:\\OUT.BAT"));
  if (lines.empty()) return {};
  if (reach) ++reach->reports;

  // The user's edits: copies marked (the README's sed, or by hand), headers turned into delete
  // lines, then a few careless or hostile ones.
  for (std::string& line : lines) {
    if (line.size() >= 25 && line.compare(0, 17, std::string(17, ' ')) == 0 && pick(2) == 0)
      line.replace(17, 3, "DEL");
    else if ((line.starts_with("REM Source file - ") || line.starts_with("REM Target file - ")) &&
             pick(6) == 0)
      line = (pick(2) ? "DEL " : "erase ") + line.substr(18);
  }
  auto anyLine = [&] { return pick(static_cast<unsigned>(lines.size())); };
  unsigned edits = pick(3) == 0 ? pick(6) : 0;
  for (unsigned e = 0; e < edits && !lines.empty(); ++e) {
    std::string& line = lines[anyLine()];
    switch (pick(8)) {
      case 0: lines.erase(lines.begin() + anyLine()); break;
      case 1: lines.insert(lines.begin() + anyLine(), line); break;
      case 2: std::swap(line, lines[anyLine()]); break;
      case 3:
        for (char& c : line)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        break;
      case 4:  // a delete line of any path, listed or not
        lines.insert(lines.begin() + anyLine(),
                     "DEL " + paths[pick(static_cast<unsigned>(paths.size()))]);
        break;
      case 5:  // a marked copy line that names another file, a header's say
        line = std::string(17, ' ') + "DEL     " + paths[pick(static_cast<unsigned>(paths.size()))];
        break;
      case 6:  // ERASE, in any case, for a copy's marker
        if (line.size() >= 25 && line.compare(0, 17, std::string(17, ' ')) == 0)
          line = (pick(2) ? "ERASE " : "Erase ") + line.substr(25);
        break;
      default:
        if (!line.empty()) line.erase(pick(static_cast<unsigned>(line.size())), 1);
        break;
    }
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  run.dos.addFile("C:\\OUT.BAT", text);

  // What became of the files since the run.
  unsigned changes = pick(3) == 0 ? 1 + pick(2) : 0;
  for (unsigned c = 0; c < changes; ++c) {
    const std::string& path = paths[pick(static_cast<unsigned>(paths.size()))];
    FakeDos::File* file = run.dos.file(path);
    if (file == nullptr) continue;
    switch (pick(5)) {
      case 0: run.dos.remove(path); break;
      case 1: file->contents += "!"; break;
      case 2: {  // two files' contents traded, each keeping its length if they were alike
        FakeDos::File* other = run.dos.file(paths[pick(static_cast<unsigned>(paths.size()))]);
        if (other != nullptr) std::swap(file->contents, other->contents);
        break;
      }
      case 3: {  // replaced by another file under its name (a new inode)
        std::string contents = contentsOf();
        run.dos.remove(path);
        run.dos.addFile(path, contents);
        break;
      }
      default: file->contents = contentsOf(); break;
    }
  }

  std::map<std::string, std::string> before;
  for (const std::string& path : paths)
    if (const FakeDos::File* file = run.dos.file(path)) before[path] = file->contents;
  RecordingConsole console;
  run.dos.deleted.clear();
  int outcome = apply::applyReport(run.dos, console, {"C:\\OUT.BAT", "--yes"});
  if (reach) {
    reach->deletions += static_cast<unsigned>(run.dos.deleted.size());
    if (outcome == apply::everyLineCarriedOut || outcome == apply::someLinesNotCarriedOut)
      ++reach->applied;
    if (outcome == apply::someLinesNotCarriedOut) ++reach->keptAlive;
  }

  std::vector<std::string> marked;
  for (const std::string& line : lines) {
    std::string upper = upperCase(line);
    std::size_t at = upper.find_first_not_of(' ');
    if (at == std::string::npos) continue;
    for (std::string_view command : {"DEL ", "ERASE "})
      if (upper.compare(at, command.size(), command) == 0) {
        std::string path = upper.substr(at + command.size());
        path.erase(0, path.find_first_not_of(' '));
        path.erase(path.find_last_not_of(' ') + 1);
        marked.push_back(path.starts_with("C:") ? path : "C:\\" + path);
      }
  }
  std::string report = "\nreport:\n" + text + "\napply:\n" + console.all();
  for (const auto& entry : before) {
    const std::string& path = entry.first;
    const std::string& contents = entry.second;
    const FakeDos::File* file = run.dos.file(path);
    if (file != nullptr) {
      if (file->contents != contents) return path + " was changed" + report;
      continue;
    }
    if (std::find(marked.begin(), marked.end(), upperCase(path)) == marked.end())
      return path + " was deleted, though no delete line names it" + report;
    bool copyKept = std::any_of(before.begin(), before.end(), [&](const auto& other) {
      const FakeDos::File* kept = run.dos.file(other.first);
      return kept != nullptr && sameContents(kept->contents, contents);
    });
    if (!copyKept) return path + " was deleted and no copy of it is left" + report;
  }
  return {};
}

}  // namespace dupsnoop::testing
