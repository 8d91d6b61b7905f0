#pragma once
/// Running C++ work with the GIL released, and calls a thread can be left
/// in at interpreter exit.
///
/// When the interpreter finalizes, a daemon thread that asks for the GIL
/// back is ended by pthread_exit, whose forced unwinding runs the
/// destructors of the frames above: of pybind11's gil_scoped_release, which
/// asks for the GIL in its noexcept destructor (the process aborted,
/// "terminate called without an active exception"), and of every Python
/// object a binding holds, whose release without the GIL, in an interpreter
/// being torn down, crashes. A thread can be asked that way inside any call
/// that releases the GIL or runs Python code (a record class, an exception
/// class), so:
/// - the GIL is released and taken back by a plain call pair, never from a
///   destructor (without_gil);
/// - such calls are counted (CallInFlight), and the package's atexit hook
///   (wait_for_calls_at_exit) waits for those in flight before the
///   interpreter finalizes; a daemon thread that starts one after that
///   waits, without the GIL, for the process to end, so that no frame of a
///   binding is ever unwound by the exit.

#include <Python.h>

#include <exception>

namespace vennick::dat::python {

/// Runs `work` with the GIL released. Call with the GIL held; what `work`
/// throws is thrown again once the GIL is back.
template <typename Work>
void without_gil(Work&& work) {
  PyThreadState* const state = PyEval_SaveThread();
  std::exception_ptr failure;
  try {
    work();
  } catch (...) {
    failure = std::current_exception();
  }
  PyEval_RestoreThread(state);
  if (failure) std::rethrow_exception(failure);
}

/// Counts a call for wait_for_calls_at_exit() while it lives: for
/// py::call_guard, made and destroyed with the GIL held. Made on another
/// thread than the one exiting once exit has begun, it never returns.
class CallInFlight {
 public:
  CallInFlight();
  ~CallInFlight();
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;
};

/// For the package's atexit hook: waits, with the GIL released, until no
/// call is in flight on another thread. Call with the GIL held.
void wait_for_calls_at_exit();

/// In a child just forked (one thread, the GIL held): the parent's calls in
/// flight are not the child's to wait for.
void forget_calls_after_fork();

}  // namespace vennick::dat::python
