#pragma once
/// A one-line progress bar on standard error, for work that lasts: drawn
/// only when standard error is a terminal (redirected output gets no
/// carriage-return noise), only once the work has run for a second (a quick
/// command prints nothing but its result), and cleared when the work is
/// done, leaving the terminal as it was. VDAT_PROGRESS=0 in the environment
/// turns it off; VDAT_PROGRESS=now draws it from the start.
///
/// Every member may be called from several threads at once.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace vdat {

class ProgressBar {
 public:
  explicit ProgressBar(std::size_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  /// Sets the work done, and redraws when the shown percentage changes.
  void update(std::size_t done);
  /// Adds to the work done, as update() does.
  void advance(std::size_t more = 1);
  /// Writes `line` (ending in a newline) to standard error on a line of its
  /// own above the bar, which is drawn again below it.
  void message(std::string_view line);
  /// Clears the bar's line, so that later messages start where it began.
  /// Nothing is drawn afterwards.
  void finish();

 private:
  void draw_locked();

  std::mutex mutex_;
  std::size_t total_;
  bool enabled_;
  bool shown_ = false;  ///< the bar is on the terminal now
  std::chrono::steady_clock::time_point show_from_;
  std::size_t done_ = 0;
  int shown_percent_ = -1;
};

}  // namespace vdat
