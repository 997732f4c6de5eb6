#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace dupsnoop::platform {

// Starts a thread running body, as std::thread does (and throws as it does); a machine's own
// may also choose where the thread first runs (see Machine::startThread).
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Calls work(k) for every k below count, in `threads` shares of which this thread takes one,
// the others on threads that start gives (std::thread when it is empty). A share whose thread
// cannot be started, or whose work fails, is done again here, where a failure goes on to the
// caller.
template <class Work>
void forEachInShares(std::size_t count, std::size_t threads, const Work& work,
                     const ThreadStarter& start = {}) {
  if (threads <= 1 || count < threads) {
    for (std::size_t k = 0; k < count; ++k) work(k);
    return;
  }
  const std::size_t share = (count + threads - 1) / threads;
  struct Helper {
    std::size_t from, to;
    std::thread thread;
    bool failed = false;
  };
  std::vector<Helper> helpers;
  helpers.reserve(threads - 1);
  for (std::size_t from = share; from < count; from += share) {
    Helper& h = helpers.emplace_back(Helper{from, std::min(count, from + share), {}});
    try {
      auto body = [&h, &work] {
        try {
          for (std::size_t k = h.from; k < h.to; ++k) work(k);
        } catch (...) {
          h.failed = true;
        }
      };
      h.thread = start ? start(body) : std::thread(body);
    } catch (const std::system_error&) {
      h.failed = true;  // no thread to spare
    }
  }
  std::exception_ptr failure;
  try {
    for (std::size_t k = 0; k < std::min(count, share); ++k) work(k);
  } catch (...) {
    failure = std::current_exception();
  }
  for (Helper& h : helpers)
    if (h.thread.joinable()) h.thread.join();
  if (failure) std::rethrow_exception(failure);
  for (const Helper& h : helpers)
    if (h.failed)
      for (std::size_t k = h.from; k < h.to; ++k) work(k);
}

}  // namespace dupsnoop::platform
