#pragma once
/// Runs one work loop on several threads at once.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "output/signal_cleanup.hpp"

namespace vdat {

/// Runs `work` on `jobs` threads (0: one per core), but never on more threads
/// than there are `items` to share, and on the calling thread as one of them.
/// `work` takes its items from a shared counter until none are left, so a
/// thread that cannot be started only leaves more for the others.
///
/// The helpers start with SIGINT, SIGTERM and SIGHUP blocked, so that the
/// calling thread takes them (output/signal_cleanup.hpp).
///
/// What `work` throws on any thread (out of memory, say) is thrown again
/// here once every thread has stopped, the first one only: an exception
/// that left a thread's function would end the process.
template <typename Work>
void run_on_threads(unsigned jobs, std::size_t items, const Work& work) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = std::min<std::size_t>(jobs != 0 ? jobs : cores, std::max<std::size_t>(items, 1));
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto guarded = [&]() noexcept {
    try {
      work();
    } catch (...) {
      const std::lock_guard lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    {
      const SignalsHeld held;  // the helpers' mask is their creator's
      for (std::size_t t = 1; t < threads; ++t) {
        try {
          helpers.emplace_back(guarded);
        } catch (const std::system_error&) {
          break;  // no more threads to be had: the ones running share the work
        }
      }
    }
    guarded();
  }  // joins the helpers
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vdat
