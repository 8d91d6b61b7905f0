#pragma once
/// What a writer of output writes into, piece by piece, so that it need not
/// hold its whole text: a report can be far larger than what it describes.

#include <string>
#include <string_view>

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

}  // namespace vdat
