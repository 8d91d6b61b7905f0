#pragma once
/// What a vdat writer made under a temporary name (a file, a directory made
/// for the output), removed when SIGINT, SIGTERM or SIGHUP ends the process:
/// the handler removes every name registered here, files first, then ends
/// the process as the signal would (its default action, so the status is
/// 128 + the signal's number in the shell).
///
/// The handler calls only async-signal-safe functions (unlinkat) on names
/// copied beforehand into fixed slots, and reads the slots through
/// lock-free atomics. A name is made and registered while the signals are
/// held (SignalsHeld): delivered between the two, the handler would leave
/// the new name behind; registered first, it would remove a name someone
/// else planted. The helper threads of run_on_threads keep the signals
/// blocked, so the handler runs on the thread that registers.
///
/// The handler is the program's to install (vdat's main does, at start): a
/// library that registers names (the SQLite export, which the Python module
/// runs too) leaves the host's own handling of the signals alone. A signal
/// ignored at start (nohup's SIGHUP, a background job's SIGINT) stays
/// ignored. A directory is removed only when empty: never what someone put
/// in it.

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace vdat {

/// Installs the handler of SIGINT, SIGTERM and SIGHUP that removes the
/// registered names, for the rest of the run.
void remove_registered_names_on_signal();

/// SIGINT, SIGTERM and SIGHUP blocked on this thread for the object's life.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// One name that the handler removes while the object is registered: made
/// with SignalsHeld in place, and released (with the signals held again)
/// when the name is renamed or removed by the code that made it.
class RemovalOnSignal {
 public:
  enum class Kind : unsigned char { file, directory };

  RemovalOnSignal() = default;
  /// Registers `name` in the open directory `dir`, which stays open while
  /// registered. A name longer than a directory entry allows, or more names
  /// at once than there are slots (far more than any writer makes), is not
  /// registered: it is then left behind by a signal, as by SIGKILL.
  RemovalOnSignal(int dir, std::string_view name, Kind kind);
  RemovalOnSignal(RemovalOnSignal&& other) noexcept;
  RemovalOnSignal& operator=(RemovalOnSignal&& other) noexcept;
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;
  ~RemovalOnSignal() { release(); }

  /// The handler no longer removes the name (which stays as it is).
  void release();

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t slot_ = kNone;
};

}  // namespace vdat
