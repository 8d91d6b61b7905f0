#pragma once
/// A one-line progress bar on standard error, drawn only when standard
/// error is a terminal (redirected output gets no carriage-return noise).

#include <cstddef>
#include <string_view>

namespace vdat {

class ProgressBar {
 public:
  explicit ProgressBar(std::size_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  /// Redraws when the shown percentage changes.
  void update(std::size_t done);
  /// Writes `line` (ending in a newline) to standard error on a line of its
  /// own above the bar, which is drawn again below it.
  void message(std::string_view line);
  /// Ends the bar's line, so that later messages start on a line of their
  /// own. Nothing is drawn afterwards.
  void finish();

 private:
  void draw(std::size_t done);

  std::size_t total_;
  bool enabled_;
  std::size_t done_ = 0;
  int shown_percent_ = -1;
};

}  // namespace vdat
