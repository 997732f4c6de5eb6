#include "platform/host/memory_exhaustion.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <thread>
#include <utility>

namespace dupsnoop::platform::host {

namespace {

// Enough for the fatal path: the message on the screen, the last screen drawn, the line on
// standard error.
constexpr std::size_t reserveSize = 1 << 20;

struct Routing {
  std::function<void()> onExhausted;
  std::thread::id thread;
  char* reserve = nullptr;
  std::atomic<bool> active{false};
};

// Never destroyed: an allocation may fail while the process ends.
Routing& routing() {
  static Routing* instance = new Routing;
  return *instance;
}

void allocationFailed() {
  Routing& r = routing();
  if (std::this_thread::get_id() != r.thread || !r.active.exchange(false)) throw std::bad_alloc();
  std::set_new_handler(nullptr);
  delete[] r.reserve;
  r.reserve = nullptr;
  r.onExhausted();
  std::abort();  // onExhausted does not return
}

}  // namespace

void routeMemoryExhaustion(std::function<void()> onExhausted) {
  Routing& r = routing();
  r.onExhausted = std::move(onExhausted);
  r.thread = std::this_thread::get_id();
  // Without room even for the reserve, a failure still ends through the fatal path if it can.
  if (r.reserve == nullptr) r.reserve = new (std::nothrow) char[reserveSize];
  r.active = true;
  std::set_new_handler(allocationFailed);
}

void endMemoryRouting() { routing().active = false; }

}  // namespace dupsnoop::platform::host
