/*
 * Names to remove live in a fixed table of slots shared by ordinary code and the signal handler,
 * with each slot's atomic state saying who may touch it. Registering claims a free slot, fills it
 * and only then marks it active; the handler walks the table and unlinks active entries. A
 * RemovalOnSignal holds no more than its slot's index, so moving one hands the index over and
 * leaves the source with nothing to release.
 */
#include "output/signal_cleanup.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace vdat {
namespace {

constexpr std::array kSignals{SIGINT, SIGTERM, SIGHUP};

/// Names being written at once: the CSV export's files, one a table, are the most.
constexpr std::size_t kSlots = 256;

enum SlotState : int { kFree, kFilling, kActive };

struct Slot {
  std::atomic<int> state{kFree};
  int dir = -1;
  RemovalOnSignal::Kind kind = RemovalOnSignal::Kind::file;
  char name[NAME_MAX + 1] = {};
};

std::array<Slot, kSlots> slots;
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' state");

void remove_registered(RemovalOnSignal::Kind kind) {
  for (Slot& slot : slots) {
    // A slot still being filled is skipped: seeing kActive here guarantees that the directory,
    // kind and name stored before it are complete.
    if (slot.state.load() == kActive && slot.kind == kind) {
      ::unlinkat(slot.dir, slot.name, kind == RemovalOnSignal::Kind::directory ? AT_REMOVEDIR : 0);
    }
  }
}

extern "C" void on_signal(int signal_number) {
  // Files first, so that a directory made for them is empty by its turn.
  remove_registered(RemovalOnSignal::Kind::file);
  remove_registered(RemovalOnSignal::Kind::directory);
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);  // delivered, with its default action, once the handler returns
}

}  // namespace

void remove_registered_names_on_signal() {
  struct sigaction action {};
  action.sa_handler = &on_signal;
  sigemptyset(&action.sa_mask);
  // With all three signals in the mask, a second one cannot interrupt the handler halfway through
  // its removals.
  for (const int signal_number : kSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kSignals) {
    struct sigaction previous {};
    if (::sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : kSignals) sigaddset(&held, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

// Puts back the earlier mask instead of unblocking, so holds can nest: when commit()'s rename
// fails, abandon() takes a second hold inside the first.
SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

RemovalOnSignal::RemovalOnSignal(int dir, std::string_view name, Kind kind) {
  if (name.size() > NAME_MAX) return;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int expected = kFree;
    // The exchange lets one thread win a slot; a loser moves on to the next.
    if (!slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
    Slot& slot = slots[i];
    slot.dir = dir;
    slot.kind = kind;
    std::memcpy(slot.name, name.data(), name.size());
    slot.name[name.size()] = '\0';
    slot.state.store(kActive);
    slot_ = i;
    return;
  }
}

RemovalOnSignal::RemovalOnSignal(RemovalOnSignal&& other) noexcept : slot_(std::exchange(other.slot_, kNone)) {}

RemovalOnSignal& RemovalOnSignal::operator=(RemovalOnSignal&& other) noexcept {
  if (this != &other) {
    // The slot held so far is freed first; overwriting its index would leave it active with no
    // owner.
    release();
    slot_ = std::exchange(other.slot_, kNone);
  }
  return *this;
}

void RemovalOnSignal::release() {
  if (slot_ == kNone) return;
  slots[slot_].state.store(kFree);
  slot_ = kNone;
}

}  // namespace vdat
