#include "platform/host/memory_exhaustion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <thread>

namespace dupsnoop::platform::host {
namespace {

// Kept where the compiler cannot drop the allocation.
void* volatile allocated = nullptr;

// More than any machine has: the allocation fails at once.
void allocateTooMuch() {
  volatile std::size_t size = std::numeric_limits<std::size_t>::max() / 4;
  allocated = ::operator new(size);
}

// What a failed allocation does, told by the child's exit code and its standard error.
[[noreturn]] void reportAndExit(const char* what, int code) {
  std::fputs(what, stderr);
  std::fflush(stderr);
  std::_Exit(code);
}

// Each case runs in a child process of its own, since the handler is the whole process's.
// The sanitizer's allocator refuses such a size by ending the process itself.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_SANITIZER() GTEST_SKIP() << "the sanitizer's allocator ends the run itself"
#else
#define SKIP_UNDER_SANITIZER() (void)0
#endif

TEST(MemoryExhaustionDeathTest, FailedAllocationEndsThroughTheGivenPath) {
  SKIP_UNDER_SANITIZER();
  EXPECT_EXIT(
      {
        routeMemoryExhaustion([] {
          // The reserve is given back first, so the fatal path has room to work in.
          void* room = ::operator new(256 * 1024);
          ::operator delete(room);
          reportAndExit("routed", 3);
        });
        allocateTooMuch();
        reportAndExit("returned", 4);
      },
      ::testing::ExitedWithCode(3), "routed");
}

TEST(MemoryExhaustionDeathTest, FailuresAfterTheEndBeganOrOnOtherThreadsThrow) {
  SKIP_UNDER_SANITIZER();
  struct Case {
    const char* name;
    void (*failAfterRouting)();
  };
  const Case cases[] = {
      {"a second failure, inside the fatal path",
       [] {
         routeMemoryExhaustion([] {
           try {
             allocateTooMuch();
           } catch (const std::bad_alloc&) {
             reportAndExit("thrown", 5);
           }
           reportAndExit("returned", 4);
         });
         allocateTooMuch();
       }},
      {"a failure once the end has begun",
       [] {
         routeMemoryExhaustion([] { reportAndExit("routed", 3); });
         endMemoryRouting();
         try {
           allocateTooMuch();
         } catch (const std::bad_alloc&) {
           reportAndExit("thrown", 5);
         }
       }},
      {"a failure on another thread",
       [] {
         routeMemoryExhaustion([] { reportAndExit("routed", 3); });
         std::thread([] {
           try {
             allocateTooMuch();
           } catch (const std::bad_alloc&) {
             reportAndExit("thrown", 5);
           }
         }).join();
       }},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(c.failAfterRouting(), ::testing::ExitedWithCode(5), "thrown") << c.name;
  }
}

}  // namespace
}  // namespace dupsnoop::platform::host
