#include "platform/host/host_machine.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/cp437.h"
#include "platform/host/memory_exhaustion.h"
#include "platform/host/pending_files.h"
#include "platform/host/terminal_renderer.h"
#include "platform/host/terminal_session.h"

namespace dupsnoop::platform::host {

std::string commandTailOf(const std::vector<std::string>& arguments) {
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) tail.push_back(' ');
    tail.append(utf8ToCp437(arguments[i]));
  }
  // The host's separator as DOS writes it: "photos/" (as a shell completes a directory) is the
  // directory PHOTOS\, not PHOTOS/ with a backslash after it, and the paths shown of it and
  // written to the report are DOS paths throughout. No host name holds a "/".
  std::replace(tail.begin(), tail.end(), '/', '\\');
  return tail.substr(0, tail.find('\r'));
}

std::string failureLine(FatalError error, std::string_view path) {
  std::string line = "dupsnoop: ";
  line.append(fatalMessage(error));
  // The path is the program's text: shown as a terminal shows it, no byte of it raw.
  if (!path.empty()) line.append(": ").append(displayText(path));
  return line + "\n";
}

int allowedProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(CPU_COUNT(&allowed), 1);
}

std::thread startPlacedThread(std::function<void()> body) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int here = sched_getcpu();
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || CPU_COUNT(&allowed) < 2 || here < 0)
    return std::thread(std::move(body));
  std::vector<int> others;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed) && cpu != here) others.push_back(cpu);
  if (others.empty()) return std::thread(std::move(body));
  static std::atomic<unsigned> turn = 0;
  const int target = others[turn.fetch_add(1, std::memory_order_relaxed) % others.size()];
  // The thread waits until it is placed, so that its own step back to every allowed processor
  // comes after the placing, never before it.
  auto placed = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([placed, allowed, body = std::move(body)] {
    placed->wait(false);
    if (pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) {
      // The processors allowed have changed since (a cpuset made smaller): every processor,
      // which the system narrows to those allowed now.
      cpu_set_t every;
      CPU_ZERO(&every);
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &every);
      pthread_setaffinity_np(pthread_self(), sizeof every, &every);
    }
    body();
  });
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(target, &one);
  pthread_setaffinity_np(thread.native_handle(), sizeof one, &one);
  placed->store(true);
  placed->notify_one();
  return thread;
}

void useSmallThreadStacks() {
  // Several times what the deepest of them (a reader in a group, the renderer drawing) uses;
  // sanitizers make frames larger and keep their own defaults.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  constexpr std::size_t stack = std::size_t{512} << 10;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return;
  if (pthread_attr_setstacksize(&attributes, stack) == 0) pthread_setattr_default_np(&attributes);
  pthread_attr_destroy(&attributes);
#endif
}

HostMachine::HostMachine(std::uint8_t equipment, std::string tail,
                         std::function<void()> finishOutput)
    : equipment_(equipment), tail_(std::move(tail)), finishOutput_(std::move(finishOutput)) {}

void HostMachine::checkOutput() {
  if (readerGone_ && readerGone_()) endForGoneReader();
  if (outputCheck_)
    if (std::optional<FatalError> failed = outputCheck_()) endAfterFailure(*failed, "");
}

void HostMachine::endForGoneReader() {
  endMemoryRouting();
  if (finishOutput_) finishOutput_();
  pendingFiles::removeAll();
  dieBySignal(SIGPIPE);
}

void HostMachine::showProgress(const PassProgress& progress) {
  // The passes call this often: a lost output ends the run here rather than at its end.
  startSignalWatchWhenDue();
  checkOutput();
  if (showProgress_) showProgress_(progress);
}

void HostMachine::endProgram(int exitCode) {
  endMemoryRouting();
  if (finishOutput_) finishOutput_();
  pendingFiles::removeAll();
  // A run whose output was lost has not succeeded, whatever its end says.
  if (readerGone_ && readerGone_()) dieBySignal(SIGPIPE);
  if (outputCheck_) {
    if (std::optional<FatalError> failed = outputCheck_()) {
      writeFully(STDERR_FILENO, failureLine(*failed, ""));
      std::exit(1);
    }
  }
  std::exit(exitCode);
}

void HostMachine::endAfterFailure(FatalError error, std::string_view path) {
  endMemoryRouting();
  if (finishOutput_) finishOutput_();
  pendingFiles::removeAll();
  writeFully(STDERR_FILENO, failureLine(error, path));
  std::exit(1);
}

}  // namespace dupsnoop::platform::host
