// The benchmark's measuring helper, built with the corpus generator (bench/CMakeLists.txt).
//
//   measure run --out FILE [--timeout SECONDS] -- COMMAND [ARGS...]
//       Runs COMMAND with the standard streams it was given and writes one line to FILE:
//         wall=SECONDS rc=N maxrss_kib=N rchar=N read_bytes=N syscr=N
//       wall is taken around fork and wait alone; rchar (bytes asked of read() and its
//       kin, from the page cache or not), read_bytes (bytes fetched from the storage layer)
//       and syscr (read calls) are the command's counters from /proc: the kernel adds a
//       reaped child's counters, with those of the children it reaped, to its parent's, so
//       the difference of this process's own /proc/self/io before and after covers the
//       command and everything it started. After SECONDS the command's process group is
//       killed and rc is 124. The exit code is the command's (128 + signal when killed).
//
//   measure drop [--report] PATH...
//       Drops the page-cache pages of every regular file under each PATH (a file or a
//       directory, walked recursively) with posix_fadvise(POSIX_FADV_DONTNEED), which
//       needs no privilege. Only clean pages go: write the corpus out first (sync -f).
//       With --report, counts the pages still resident afterwards (mincore) and prints
//       "resident=BYTES of BYTES in N files".

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

int usage() {
  std::cerr << "usage: measure run --out FILE [--timeout SECONDS] -- COMMAND [ARGS...]\n"
               "       measure drop [--report] PATH...\n";
  return 2;
}

// The counters of /proc/self/io (this process and the children it has reaped).
std::map<std::string, std::uint64_t> readIoCounters() {
  std::map<std::string, std::uint64_t> counters;
  std::ifstream in("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    if (!key.empty() && key.back() == ':') key.pop_back();
    counters[key] = value;
  }
  return counters;
}

double monotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

volatile sig_atomic_t timedOut = 0;
void onAlarm(int) { timedOut = 1; }

int runCommand(int argc, char** argv) {
  std::string outPath;
  unsigned timeoutSeconds = 0;
  int first = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      first = i + 1;
      break;
    }
    if (i + 1 >= argc) return usage();
    if (arg == "--out") {
      outPath = argv[++i];
    } else if (arg == "--timeout") {
      timeoutSeconds = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return usage();
    }
  }
  if (outPath.empty() || first == 0 || first >= argc) return usage();

  struct sigaction action {};
  action.sa_handler = onAlarm;  // no SA_RESTART: the alarm interrupts wait4
  sigaction(SIGALRM, &action, nullptr);

  const auto before = readIoCounters();
  const double start = monotonicSeconds();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("measure: fork");
    return 1;
  }
  if (child == 0) {
    setpgid(0, 0);  // a group of its own, so that a timeout ends all it started
    execvp(argv[first], argv + first);
    std::fprintf(stderr, "measure: cannot run %s: %s\n", argv[first], std::strerror(errno));
    _exit(127);
  }
  setpgid(child, child);
  if (timeoutSeconds > 0) alarm(timeoutSeconds);
  int status = 0;
  rusage usage{};
  for (;;) {
    if (wait4(child, &status, 0, &usage) == child) break;
    if (errno != EINTR) {
      std::perror("measure: wait4");
      return 1;
    }
    if (timedOut) kill(-child, SIGKILL);
  }
  const double end = monotonicSeconds();
  alarm(0);
  kill(-child, SIGKILL);  // whatever the command left running in its group
  const auto after = readIoCounters();

  int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (timedOut) rc = 124;
  auto delta = [&](const char* key) {
    const auto a = after.find(key), b = before.find(key);
    if (a == after.end() || b == before.end()) return std::uint64_t{0};
    return a->second - b->second;
  };
  std::ofstream out(outPath, std::ios::trunc);
  char wall[32];
  std::snprintf(wall, sizeof wall, "%.6f", end - start);
  out << "wall=" << wall << " rc=" << rc << " maxrss_kib=" << usage.ru_maxrss
      << " rchar=" << delta("rchar") << " read_bytes=" << delta("read_bytes")
      << " syscr=" << delta("syscr") << "\n";
  out.close();
  if (!out) {
    std::cerr << "measure: cannot write " << outPath << "\n";
    return 1;
  }
  return rc;
}

struct Residency {
  std::uint64_t resident = 0;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// Drops one file's cached pages; with `count`, adds what stays resident to `residency`.
bool dropFile(const fs::path& path, bool count, Residency& residency) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::cerr << "measure: cannot open " << path.string() << ": " << std::strerror(errno) << "\n";
    return false;
  }
  bool ok = true;
  const int rc = posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  if (rc != 0) {
    std::cerr << "measure: posix_fadvise " << path.string() << ": " << std::strerror(rc) << "\n";
    ok = false;
  }
  struct stat info {};
  if (count && fstat(fd, &info) == 0 && info.st_size > 0) {
    const auto size = static_cast<std::size_t>(info.st_size);
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      std::vector<unsigned char> pages((size + page - 1) / page);
      if (mincore(map, size, pages.data()) == 0) {
        for (std::size_t i = 0; i < pages.size(); ++i) {
          if (pages[i] & 1) residency.resident += std::min(page, size - i * page);
        }
      }
      munmap(map, size);
    }
    residency.bytes += size;
  }
  ++residency.files;
  close(fd);
  return ok;
}

int dropCaches(int argc, char** argv) {
  bool report = false;
  std::vector<fs::path> paths;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--report") {
      report = true;
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) return usage();
  Residency residency;
  bool ok = true;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) {
      ok = dropFile(path, report, residency) && ok;
      continue;
    }
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_regular_file(ec)) ok = dropFile(it->path(), report, residency) && ok;
    }
    if (ec) {
      std::cerr << "measure: cannot walk " << path.string() << ": " << ec.message() << "\n";
      ok = false;
    }
  }
  if (report) {
    std::cout << "resident=" << residency.resident << " of " << residency.bytes << " in "
              << residency.files << " files\n";
  }
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view mode = argv[1];
  if (mode == "run") return runCommand(argc - 2, argv + 2);
  if (mode == "drop") return dropCaches(argc - 2, argv + 2);
  return usage();
}
