#include "cli/progress_bar.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <string>

#include "cli/console.hpp"

namespace vdat {

namespace {
constexpr std::size_t kWidth = 30;
}  // namespace

ProgressBar::ProgressBar(std::size_t total) : total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {
  if (enabled_) draw(0);
}

void ProgressBar::finish() {
  if (!enabled_) return;
  enabled_ = false;
  write_message("\n");
}

void ProgressBar::update(std::size_t done) {
  done_ = done;
  if (enabled_) draw(done);
}

void ProgressBar::message(std::string_view line) {
  if (!enabled_) return write_message(line);
  // Back to the start of the bar's line, cleared to its end.
  write_message(fmt::format("\r\x1b[K{}", line));
  shown_percent_ = -1;
  draw(done_);
}

void ProgressBar::draw(std::size_t done) {
  const std::size_t percent = total_ == 0 ? 100 : done * 100 / total_;
  if (static_cast<int>(percent) == shown_percent_) return;
  shown_percent_ = static_cast<int>(percent);
  const std::size_t filled = percent * kWidth / 100;
  write_message(fmt::format("\r[{}{}] {:>3}% {}/{}", std::string(filled, '#'), std::string(kWidth - filled, ' '),
                            percent, done, total_));
}

}  // namespace vdat
