#pragma once
/// The output of files searched on several threads, written in the files'
/// order (so that it is the same for any number of threads), holding a
/// bounded amount however much the files give.
///
/// A file's output is written as soon as every file before it is written
/// (its turn); until then it is held. A file still being searched that holds
/// kFileHeld bytes waits for its turn, and no new file is begun while the
/// files done hold kHeld bytes, so that what is held stays within
/// kHeld + threads * kFileHeld plus a line.
///
/// No wait can last for ever: files are begun in order, so the first file
/// not yet written is always being searched by a thread that does not wait.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vdat {

class OrderedOutput {
 public:
  static constexpr std::size_t kFileHeld = std::size_t{64} << 10;
  static constexpr std::size_t kHeld = std::size_t{1} << 20;

  /// `write` takes each file's output and its trouble (why it could not be
  /// searched, if it could not), in the files' order, one call at a time.
  using Write = std::function<void(std::string_view text, const std::optional<std::string>& trouble)>;
  explicit OrderedOutput(Write write) : write_(std::move(write)) {}

  /// Output of file `index` (0, 1, ...) while it is searched: written and
  /// cleared once it reaches kFileHeld and the file has its turn (waiting
  /// for it), else left in `text`.
  void progress(std::size_t index, std::string& text);

  /// File `index` is done: `text` is the rest of its output. When `last`,
  /// nothing of the files after it is written, whatever they give.
  void finish(std::size_t index, std::string text, std::optional<std::string> trouble = std::nullopt,
              bool last = false);

  /// Waits, before a thread begins a file, while the files done hold kHeld
  /// bytes (or as many files) that wait for their turn.
  void wait_for_room();

  /// Ends every wait and drops what is held: a thread has failed and the
  /// run ends.
  void abort();
  /// Whether nothing more will be written: abort() was called, or the last
  /// file written.
  bool stopped() const;

 private:
  struct Held {
    std::string text;
    std::optional<std::string> trouble;
    bool last = false;
  };

  /// Writes `held` (with the lock held): its turn has come.
  void write(const Held& held);

  /// What a file done costs beside its text: its place in held_.
  static constexpr std::size_t kHeldFileCost = 128;
  static std::size_t cost(const Held& held) {
    return kHeldFileCost + held.text.size() + (held.trouble ? held.trouble->size() : 0);
  }

  Write write_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t turn_ = 0;              ///< the first file not yet written
  std::map<std::size_t, Held> held_;  ///< files done, waiting for their turn
  std::size_t held_bytes_ = 0;        ///< cost() of held_
  bool stopped_ = false;
};

}  // namespace vdat
