// The content engine's reading ahead: what the pairs would learn one by one, learnt as the
// passes begin, on the readers.
#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <tuple>
#include <utility>

#include "dups/content_engine.h"
#include "dups/content_engine_record.h"
#include "dups/content_reading.h"
#include "dups/task_pool.h"

namespace dupsnoop::dups {

using platform::BinaryOpen;
using namespace engine_detail;

// What the pairs would learn one by one, learnt at once by the readers as the passes begin.
// The files that some pair may ask about come in runs of listed sizes less than tailLimit
// apart. A run of a few files is read side by side at once; in a crowd of near sizes the first
// block of each file is looked at first. Then each group of files that nothing tells apart is
// read side by side, as confirmGroup reads them. The results are taken in the order of the
// files and groups, whatever the order the readers finished in, and they are what the pairs
// would have found: a file that fails to read is troubled, one that changed is forgotten, and a
// group whose first file could not be read leaves its members to their pairs.
void ContentEngine::readAhead() {
  try {
    readAheadStages();
  } catch (const std::bad_alloc&) {
    // A reader ran out of memory. The run ends as it would had this thread run out: through
    // the new-handler where there is one (it makes room for the message), else the fatal path.
    if (std::new_handler handler = std::get_new_handler()) handler();
    platform::fatalError(platform_, FatalError::OutOfMemory, "");
  }
}

void ContentEngine::readAheadStages() {
  if (!pool_ || platform_.machine.freeStorage() <= plainStorageLimit) return;
  for (int k = 0; k < pool_->workers(); ++k)
    readerBuffers_.push_back(std::make_unique<GroupBuffers>(chunkSize));
  std::vector<int> ids;
  std::vector<int> crowd;
  std::vector<std::vector<int>> few;
  for (std::vector<int>& run : sizeRuns()) {
    ids.insert(ids.end(), run.begin(), run.end());
    if (run.size() <= fewFiles)
      few.push_back(std::move(run));
    else
      crowd.insert(crowd.end(), run.begin(), run.end());
  }
  glimpseAll(crowd);
  readGroups(few, /*unknown=*/true);
  readGroups(groupsByKey(ids, false), false);
  // Files that did not match the first file of their group may still match each other.
  readGroups(groupsByKey(ids, true), false);
  checkGroups();
  readerBuffers_.clear();
}

// The records that some pair of the passes may ask about, not yet looked at: the runs of
// listed files whose sizes follow one another at less than tailLimit apart, in size order.
std::vector<std::vector<int>> ContentEngine::sizeRuns() const {
  std::vector<int> ids;
  for (std::size_t id = 0; id < records_.size(); ++id) {
    const Record& r = records_[id];
    if (!r.entries.empty() && r.listedSize >= 0) ids.push_back(static_cast<int>(id));
  }
  auto size = [this](int id) { return records_[static_cast<std::size_t>(id)].listedSize; };
  std::sort(ids.begin(), ids.end(),
            [&](int a, int b) { return std::pair(size(a), a) < std::pair(size(b), b); });
  std::vector<std::vector<int>> runs;
  std::vector<int> run;
  auto close = [&] {
    std::vector<int> open;
    for (int id : run) {
      const Record& r = records_[static_cast<std::size_t>(id)];
      if (!r.known && !r.troubled) open.push_back(id);
    }
    if (run.size() >= 2 && !open.empty()) runs.push_back(std::move(open));
    run.clear();
  };
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k > 0 && size(ids[k]) - size(ids[k - 1]) >= tailLimit) close();
    run.push_back(ids[k]);
  }
  close();
  return runs;
}

void ContentEngine::glimpseAll(const std::vector<int>& ids) {
  std::vector<Glimpse> seen(ids.size());
  pool_->run(ids.size(), [&](std::size_t task, int worker) {
    const Record& r = records_[static_cast<std::size_t>(ids[task])];
    seen[task] = glimpseFile(
        platform_.dos, r.path,
        std::span(readerBuffers_[static_cast<std::size_t>(worker)]->first.get(), firstBlock));
  });
  for (std::size_t k = 0; k < ids.size(); ++k) {
    Record& r = records_[static_cast<std::size_t>(ids[k])];
    const Glimpse& g = seen[k];
    switch (g.outcome) {
      case Glimpse::Outcome::OpenFailed:
        continue;  // the pair's own open meets the failure and takes the plain way
      case Glimpse::Outcome::Missing: learnFacts(r, true, g.info); break;
      case Glimpse::Outcome::ReadFailed:
        learnFacts(r, false, g.info);
        r.troubled = true;
        break;
      case Glimpse::Outcome::Read:
        learnFacts(r, false, g.info);
        learnFirst(r, g.firstHash, g.meaningful);
        break;
    }
    publishKey(r);
  }
}

// The groups of files that are not told apart by their first block (byCore false) or by
// their core: the same fingerprint and lengths that follow one another at less than
// tailLimit apart, at most largestGroup + 1 files each. Of files already known equal, one
// stands for all. By first block, only groups with a file whose core is not known yet.
std::vector<std::vector<int>> ContentEngine::groupsByKey(const std::vector<int>& ids,
                                                         bool byCore) const {
  auto keyOf = [&](const Record& r) {
    return byCore ? coreKey(r.coreLength, r.coreHash) : r.firstHash;
  };
  std::vector<int> usable;
  for (int id : ids) {
    const Record& r = records_[static_cast<std::size_t>(id)];
    if (r.known && !r.missing && !r.troubled && r.checkedEpoch == epoch_ && r.hasFirst &&
        (!byCore || r.hasCore))
      usable.push_back(id);
  }
  auto order = [&](int a, int b) {
    const Record& x = records_[static_cast<std::size_t>(a)];
    const Record& y = records_[static_cast<std::size_t>(b)];
    return std::tuple(keyOf(x), x.length, a) < std::tuple(keyOf(y), y.length, b);
  };
  std::sort(usable.begin(), usable.end(), order);
  std::vector<std::vector<int>> groups;
  std::vector<int> group;
  std::vector<int> standing;  // the known-equal groups that have a member in `group`
  bool coreMissing = false;
  auto close = [&] {
    if (byCore || coreMissing) {
      for (std::size_t at = 0; group.size() >= 2 && at < group.size(); at += largestGroup + 1) {
        auto end = std::min(group.size(), at + largestGroup + 1);
        if (end - at >= 2)
          groups.emplace_back(group.begin() + static_cast<std::ptrdiff_t>(at),
                              group.begin() + static_cast<std::ptrdiff_t>(end));
      }
    }
    group.clear();
    standing.clear();
    coreMissing = false;
  };
  for (std::size_t k = 0; k < usable.size(); ++k) {
    const Record& r = records_[static_cast<std::size_t>(usable[k])];
    if (k > 0) {
      const Record& before = records_[static_cast<std::size_t>(usable[k - 1])];
      if (keyOf(before) != keyOf(r) || r.length - before.length >= tailLimit) close();
    }
    if (alive(r.group)) {
      if (std::find(standing.begin(), standing.end(), r.group) != standing.end()) continue;
      standing.push_back(r.group);
    }
    coreMissing = coreMissing || !r.hasCore;
    group.push_back(usable[k]);
  }
  close();
  return groups;
}

// unknown: the files have not been looked at; each is taken as the open finds it, and one
// that already differs from the group's first file in the first block is read no further.
void ContentEngine::readGroups(const std::vector<std::vector<int>>& groups, bool unknown) {
  std::vector<std::vector<GroupFile>> files(groups.size());
  std::vector<std::vector<GroupRead>> reads(groups.size());
  std::vector<std::size_t> order(groups.size());
  std::vector<FileSize> bytes(groups.size(), 0);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (int id : groups[g]) {
      const Record& r = records_[static_cast<std::size_t>(id)];
      files[g].push_back(GroupFile{&r.path, platform::FileInfo{r.length, r.identity, r.modified},
                                   unknown || !r.hasCore, !unknown});
      bytes[g] += unknown ? r.listedSize : r.length;
    }
    reads[g].resize(groups[g].size());
    order[g] = g;
  }
  // The largest groups first, so that no reader is left with a long one at the end.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return bytes[a] > bytes[b]; });
  pool_->run(groups.size(), [&](std::size_t task, int worker) {
    std::size_t g = order[task];
    readGroup(platform_.dos, files[g], reads[g], *readerBuffers_[static_cast<std::size_t>(worker)],
              unknown);
  });
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Record& base = records_[static_cast<std::size_t>(groups[g][0])];
    bool baseRead = reads[g][0].outcome == GroupRead::Outcome::Read;
    for (std::size_t k = 0; k < groups[g].size(); ++k) {
      Record& r = records_[static_cast<std::size_t>(groups[g][k])];
      const GroupRead& read = reads[g][k];
      switch (read.outcome) {
        case GroupRead::Outcome::NotRead: break;
        case GroupRead::Outcome::Missing:
          learnFacts(r, true, read.info);
          publishKey(r);
          break;
        case GroupRead::Outcome::Changed: forget(r); break;
        case GroupRead::Outcome::Failed:
          // A file that would not open is met again by its pair's own open.
          if (unknown && !read.opened) break;
          if (unknown) learnFacts(r, false, read.info);
          r.troubled = true;
          publishKey(r);
          break;
        case GroupRead::Outcome::Read:
          if (unknown) learnFacts(r, false, read.info);
          if (read.hasFirst && !r.hasFirst) {
            r.hasFirst = true;
            r.firstHash = read.firstHash;
          }
          if (read.hasCore && !r.hasCore) {
            r.coreLength = read.coreLength;
            r.coreHash = read.coreHash;
            r.hasCore = true;
            indexCore(r);
          }
          if (k > 0 && baseRead && read.equal) join(base, r);
          publishKey(r);
          break;
      }
    }
  }
}

// The facts of every file known equal to another, asked again of the file system once all is
// read, all at once: the pairs that come within heldWindow take them as they are found here
// instead of asking for each pair. A file found changed is forgotten.
void ContentEngine::checkGroups() {
  std::vector<int> ids;
  for (std::size_t id = 0; id < records_.size(); ++id) {
    const Record& r = records_[id];
    if (alive(r.group) && r.known && !r.missing && !r.troubled) ids.push_back(static_cast<int>(id));
  }
  std::vector<platform::PathInfo> now(ids.size());
  // Taken before the first of the files is asked: the age of the oldest answer, however long
  // asking all of them takes.
  std::int64_t at = platform_.machine.monotonicMilliseconds();
  pool_->run(ids.size(), [&](std::size_t task, int) {
    now[task] = platform_.dos.statFile(records_[static_cast<std::size_t>(ids[task])].path);
  });
  for (std::size_t k = 0; k < ids.size(); ++k) {
    Record& r = records_[static_cast<std::size_t>(ids[k])];
    if (now[k].status == BinaryOpen::Status::Opened &&
        sameFacts(now[k].info, r.length, r.identity, r.modified)) {
      // A machine without a clock keeps it at 0: how old the check is cannot be told, so it
      // stands for no pair.
      if (at > 0) r.heldAt = at;
      r.checkedEpoch = epoch_;
    } else {
      forget(r);
    }
  }
}

}  // namespace dupsnoop::dups
