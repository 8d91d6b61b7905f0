#pragma once
/// What the writers of a comparison write into, and how they get a changed
/// record's fields: both are handed in, so that a writer holds no more than
/// the difference it is writing (a whole comparison's text can be far larger
/// than the archives' directories).

#include <functional>
#include <string>
#include <string_view>

#include "diff/diff_model.hpp"

namespace vdat {

/// Takes the text a writer produces, piece by piece, in order.
class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
};

/// Keeps all the text in one string.
class StringSink final : public TextSink {
 public:
  void write(std::string_view text) override { text_ += text; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// Compares the records of a changed file that has a record_type, when its
/// difference is written.
using RecordSource = std::function<RecordComparison(const FileDifference&)>;

}  // namespace vdat
