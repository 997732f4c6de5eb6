#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace dupsnoop::platform {

// Calls work(k) for every k below count, in `threads` shares of which this thread takes one.
// A share whose thread cannot be started, or whose work fails, is done again here, where a
// failure goes on to the caller.
template <class Work>
void forEachInShares(std::size_t count, std::size_t threads, const Work& work) {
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
      h.thread = std::thread([&h, &work] {
        try {
          for (std::size_t k = h.from; k < h.to; ++k) work(k);
        } catch (...) {
          h.failed = true;
        }
      });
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
