#include "without_gil.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace vennick::dat::python {
namespace {

struct Calls {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t in_flight = 0;
  /// The thread running the atexit hook, once exit has begun (set with the GIL held).
  std::optional<std::thread::id> exiting;
};

Calls& calls() {
  static auto* state = new Calls();  // never destroyed: used until the process ends
  return *state;
}

}  // namespace

CallInFlight::CallInFlight() {
  Calls& state = calls();
  if (state.exiting && *state.exiting != std::this_thread::get_id()) {
    // A daemon thread after exit began: it waits for the process to end,
    // without the GIL, so that the interpreter never ends it inside a call.
    static_cast<void>(PyEval_SaveThread());
    for (;;) ::pause();
  }
  const std::lock_guard lock(state.mutex);
  ++state.in_flight;
}

CallInFlight::~CallInFlight() {
  Calls& state = calls();
  const std::lock_guard lock(state.mutex);
  if (--state.in_flight == 0) state.none_left.notify_all();
}

void wait_for_calls_at_exit() {
  Calls& state = calls();
  state.exiting = std::this_thread::get_id();
  without_gil([&] {
    std::unique_lock lock(state.mutex);
    state.none_left.wait(lock, [&] { return state.in_flight == 0; });
  });
}

void forget_calls_after_fork() {
  Calls& state = calls();
  // The parent's threads may have held the mutex: it is made anew.
  new (&state.mutex) std::mutex();
  new (&state.none_left) std::condition_variable();
  state.in_flight = 0;
}

}  // namespace vennick::dat::python
