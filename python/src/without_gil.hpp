#pragma once
/// Running C++ work with the GIL released, in a way a thread can leave at
/// interpreter exit.
///
/// When the interpreter finalizes, a daemon thread that asks for the GIL
/// back is ended inside PyEval_RestoreThread by pthread_exit, whose forced
/// unwinding runs the destructors of the frames above. pybind11's
/// gil_scoped_release asks for it in its destructor, which is noexcept: the
/// unwinding stops there and the process aborts ("terminate called without
/// an active exception"). So the GIL is released and taken back here by a
/// plain call pair, never from a destructor. And so that no thread needs it
/// back at all once the interpreter exits, the package's atexit hook calls
/// wait_for_calls_at_exit(): it waits for the calls running without the GIL
/// to take it back, and from then on calls run with the GIL held.

#include <Python.h>

#include <exception>

namespace vennick::dat::python {

namespace gil_detail {
/// With the GIL held: whether calls keep the GIL (exit has begun); else
/// counts one more call that will take the GIL back.
bool begin_release();
/// With the GIL held again: one call fewer to wait for.
void end_release();
}  // namespace gil_detail

/// Runs `work` with the GIL released (held, once the interpreter exits).
/// Call with the GIL held; what `work` throws is thrown again once the GIL
/// is back.
template <typename Work>
void without_gil(Work&& work) {
  if (!gil_detail::begin_release()) {
    work();
    return;
  }
  PyThreadState* const state = PyEval_SaveThread();
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  PyEval_RestoreThread(state);
  gil_detail::end_release();
  if (failure) std::rethrow_exception(failure);
}

/// For the package's atexit hook: waits, with the GIL released, until no
/// call runs without it, and makes later calls keep it. Call with the GIL held.
void wait_for_calls_at_exit();

/// In a child just forked (one thread, the GIL held): the parent's calls in
/// flight are not the child's to wait for.
void forget_calls_after_fork();

}  // namespace vennick::dat::python
