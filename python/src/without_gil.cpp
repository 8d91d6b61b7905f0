#include "without_gil.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>

namespace vennick::dat::python {
namespace {

struct Calls {
  std::mutex mutex;
  std::condition_variable none_left;
  std::size_t without_gil = 0;  ///< calls that will take the GIL back
  bool exiting = false;         ///< changed with the GIL held only
};

Calls& calls() {
  static auto* state = new Calls();  // never destroyed: used until the process ends
  return *state;
}

}  // namespace

namespace gil_detail {

bool begin_release() {
  Calls& state = calls();
  if (state.exiting) return false;
  const std::lock_guard lock(state.mutex);
  ++state.without_gil;
  return true;
}

void end_release() {
  Calls& state = calls();
  const std::lock_guard lock(state.mutex);
  if (--state.without_gil == 0) state.none_left.notify_all();
}

}  // namespace gil_detail

void wait_for_calls_at_exit() {
  Calls& state = calls();
  state.exiting = true;
  PyThreadState* const thread = PyEval_SaveThread();
  {
    std::unique_lock lock(state.mutex);
    state.none_left.wait(lock, [&] { return state.without_gil == 0; });
  }
  PyEval_RestoreThread(thread);
}

void forget_calls_after_fork() {
  Calls& state = calls();
  // The parent's threads may have held the mutex: it is made anew.
  new (&state.mutex) std::mutex();
  new (&state.none_left) std::condition_variable();
  state.without_gil = 0;
}

}  // namespace vennick::dat::python
