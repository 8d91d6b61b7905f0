/*
 * Draws one terminal line and redraws it in place from a carriage return. update(), advance() and
 * message() take the mutex and leave it to draw_locked(), which expects it held, to decide whether
 * anything is written. Once finish() has cleared enabled_, counts still add up but draw nothing.
 */
#include "cli/progress_bar.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cli/console.hpp"

namespace vdat {

namespace {
constexpr std::size_t kWidth = 30;
/// Work shorter than this shows no bar.
constexpr std::chrono::seconds kDelay{1};
/// Back to the start of the line, cleared to its end.
constexpr std::string_view kClearLine = "\r\x1b[K";
}  // namespace

ProgressBar::ProgressBar(std::size_t total) : total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {
  const char* setting = std::getenv("VDAT_PROGRESS");
  const std::string_view wanted = setting != nullptr ? setting : "";
  if (wanted == "0") enabled_ = false;
  show_from_ = std::chrono::steady_clock::now() + (wanted == "now" ? std::chrono::seconds(0) : kDelay);
  if (enabled_) draw_locked();
}

void ProgressBar::finish() {
  const std::lock_guard lock(mutex_);
  if (!enabled_) return;
  enabled_ = false;
  if (shown_) write_message(kClearLine);
  shown_ = false;
}

void ProgressBar::update(std::size_t done) {
  const std::lock_guard lock(mutex_);
  done_ = done;
  if (enabled_) draw_locked();
}

void ProgressBar::advance(std::size_t more) {
  const std::lock_guard lock(mutex_);
  done_ += more;
  if (enabled_) draw_locked();
}

void ProgressBar::message(std::string_view line) {
  const std::lock_guard lock(mutex_);
  if (!shown_) return write_message(line);
  write_message(fmt::format("{}{}", kClearLine, line));
  // No percentage equals -1, so the bar is redrawn even though its count has not moved.
  shown_percent_ = -1;
  draw_locked();
}

void ProgressBar::draw_locked() {
  // With a total of 1000, counts 120 to 129 all give 12, so only the first of them writes; a zero
  // total counts as 100 and is never divided by.
  const std::size_t percent = total_ == 0 ? 100 : done_ * 100 / total_;
  if (static_cast<int>(percent) == shown_percent_) return;
  // Leaves shown_percent_ alone, so a later call at the same percentage can still draw.
  if (!shown_ && std::chrono::steady_clock::now() < show_from_) return;
  shown_ = true;
  shown_percent_ = static_cast<int>(percent);
  const std::size_t filled = percent * kWidth / 100;
  write_message(fmt::format("\r[{}{}] {:>3}% {}/{}", std::string(filled, '#'), std::string(kWidth - filled, ' '),
                            percent, done_, total_));
}

}  // namespace vdat
