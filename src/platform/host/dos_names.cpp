#include "platform/host/dos_names.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/ascii.h"

namespace dupsnoop::platform::host {

namespace {

constexpr std::string_view punctuation = "!#$%&'()-@^_`{}~";

// The alias stem of a name: its upper-cased name characters, without dots. A leading dot (a
// host's hidden file) is not an extension dot; the extension is after the last other dot.
void aliasParts(std::string_view name, std::string& base, std::string& extension) {
  std::size_t start = name.find_first_not_of('.');
  if (start == std::string_view::npos) start = name.size();
  std::string_view rest = name.substr(start);
  std::size_t dot = rest.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? rest : rest.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  for (char c : platform::upperAscii(stem))
    if (isDosNameCharacter(c)) base.push_back(c);
  for (char c : platform::upperAscii(ext))
    if (isDosNameCharacter(c) && extension.size() < 3) extension.push_back(c);
  if (base.empty()) base = "FILE";
}

std::string alias(const std::string& base, const std::string& extension, int number) {
  std::string tail(1, '~');
  tail.append(std::to_string(number));
  std::string name = base.substr(0, 8 - std::min<std::size_t>(tail.size(), 8));
  name.append(tail);
  if (!extension.empty()) name.append(1, '.').append(extension);
  return name;
}

// Matches one part (base or extension) of a name against the same part of a pattern.
bool matchesPart(std::string_view part, std::string_view pattern) {
  std::size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (i < part.size()) ++i;
      continue;
    }
    if (i >= part.size() || part[i] != p) return false;
    ++i;
  }
  return i == part.size();
}

}  // namespace

bool isDosNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         punctuation.find(c) != std::string_view::npos;
}

bool isShortName(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  auto valid = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), isDosNameCharacter);
  };
  return valid(base) && valid(ext);
}

std::vector<std::string> assignDosNames(const std::vector<std::string>& hostNames,
                                        const HeldDosNames& held) {
  std::vector<std::string> uppers;
  uppers.reserve(hostNames.size());
  for (const auto& name : hostNames) uppers.push_back(platform::upperAscii(name));
  // Nothing held, every name short and no two alike up to case (a directory of DOS-style
  // names): each name is its own DOS name, as the full way below would also find.
  if (held.empty() && std::all_of(uppers.begin(), uppers.end(), isShortName)) {
    std::vector<std::string_view> sorted(uppers.begin(), uppers.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end()) return uppers;
  }
  std::vector<std::string> dosNames(hostNames.size());
  std::unordered_map<std::string_view, int> spellings;
  spellings.reserve(hostNames.size());
  for (const auto& upper : uppers) ++spellings[upper];
  // Every short spelling is taken, also one that two names share and so neither keeps.
  std::unordered_set<std::string> taken;
  taken.reserve(hostNames.size() + held.size());
  std::unordered_set<std::string_view> heldSpellings;
  for (const auto& [hostName, dosName] : held) {
    taken.insert(dosName);
    heldSpellings.insert(dosName);
  }
  std::vector<std::size_t> aliased;
  for (std::size_t i = 0; i < hostNames.size(); ++i) {
    if (auto kept = held.find(hostNames[i]); kept != held.end()) {
      dosNames[i] = kept->second;
      continue;
    }
    const std::string& upper = uppers[i];
    bool isShort = isShortName(upper);
    // A spelling held for another name is not free, though this name has it.
    bool heldElsewhere = heldSpellings.contains(upper);
    if (isShort) taken.insert(upper);
    if (isShort && !heldElsewhere && spellings[upper] == 1)
      dosNames[i] = upper;
    else
      aliased.push_back(i);
  }
  // Aliases are numbered in the byte order of the host names, not in the directory's order.
  std::sort(aliased.begin(), aliased.end(),
            [&](std::size_t a, std::size_t b) { return hostNames[a] < hostNames[b]; });
  // An alias keeps at most the first aliasStem characters of the base, so names that agree in
  // those and in the extension try the same aliases. Every number that one such name tried is
  // taken for good, so the next one starts behind it: each name gets the lowest free number
  // as before, without trying again the numbers of the names before it (thousands of photos
  // named IMG_2024... share one stem).
  constexpr std::size_t aliasStem = 6;
  std::map<std::string, int> nextNumber;
  for (std::size_t i : aliased) {
    std::string base, extension;
    aliasParts(hostNames[i], base, extension);
    int& next =
        nextNumber.try_emplace(base.substr(0, aliasStem) + '.' + extension, 1).first->second;
    for (int n = next;; ++n) {
      std::string candidate = alias(base, extension, n);
      if (taken.insert(candidate).second) {
        dosNames[i] = candidate;
        next = n + 1;
        break;
      }
    }
  }
  return dosNames;
}

std::string_view dosComponent(std::string_view component) {
  if (component.size() > 1 && component.back() == '.' &&
      component.find_first_not_of('.') != std::string_view::npos)
    component.remove_suffix(1);
  return component;
}

bool matchesPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  auto split = [](std::string_view s, std::string_view& base, std::string_view& ext) {
    std::size_t dot = s.find('.');
    base = s.substr(0, dot);
    ext = dot == std::string_view::npos ? std::string_view{} : s.substr(dot + 1);
  };
  std::string_view nameBase, nameExt, patternBase, patternExt;
  split(name, nameBase, nameExt);
  split(pattern, patternBase, patternExt);
  return matchesPart(nameBase, patternBase) && matchesPart(nameExt, patternExt);
}

}  // namespace dupsnoop::platform::host
