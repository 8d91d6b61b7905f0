/*
 * Puts the output of several threads into file order under one mutex. The turn moves on only when
 * a file is finished, so progress() can write part of a file and keep its turn. Stopping drops
 * what is held and releases the waits.
 */
#include "grep/ordered_output.hpp"

namespace vdat {

void OrderedOutput::progress(std::size_t index, std::string& text) {
  if (text.size() < kFileHeld) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return turn_ == index || stopped_; });
  if (!stopped_) write_(text, std::nullopt);
  text.clear();
}

void OrderedOutput::finish(std::size_t index, std::string text, std::optional<std::string> trouble, bool last) {
  const std::lock_guard lock(mutex_);
  if (stopped_) return;
  Held held{std::move(text), std::move(trouble), last};
  if (index != turn_) {
    held_bytes_ += cost(held);
    held_.emplace(index, std::move(held));
    return;
  }
  write(held);
  // With files 3, 4 and 6 held, finishing 2 in its turn writes 2, 3 and 4, and the turn rests at
  // 5.
  while (!stopped_ && !held_.empty() && held_.begin()->first == turn_) {
    const auto next = held_.extract(held_.begin());
    // Subtracted before write(), which may zero held_bytes_: the other order would wrap the
    // unsigned count.
    held_bytes_ -= cost(next.mapped());
    write(next.mapped());
  }
  changed_.notify_all();
}

void OrderedOutput::write(const Held& held) {
  write_(held.text, held.trouble);
  ++turn_;
  if (held.last) {
    stopped_ = true;
    held_.clear();
    held_bytes_ = 0;
  }
}

void OrderedOutput::wait_for_room() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return held_bytes_ < kHeld || stopped_; });
}

void OrderedOutput::abort() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  held_.clear();
  held_bytes_ = 0;
  changed_.notify_all();
}

bool OrderedOutput::stopped() const {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace vdat
