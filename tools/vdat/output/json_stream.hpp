#pragma once
/// Writes JSON as it goes, in the layout nlohmann's dump(2) gives a whole
/// document (two-space indent, one member or element a line), so that no output is
/// ever built as one value: an nlohmann array or object allocates while it
/// is destroyed, in a destructor that may not throw, so running out of
/// memory there aborts the process instead of failing the command.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "output/text_sink.hpp"

namespace vdat {

class JsonStream {
 public:
  /// How the document is laid out: as dump(2) does, or all on one line as
  /// dump() does (JSON lines).
  enum class Layout : std::uint8_t { indented, one_line };

  explicit JsonStream(TextSink& out, Layout layout = Layout::indented) : out_(out), layout_(layout) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  /// The name of the next value, inside an object.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  template <std::integral Number>
  requires(!std::same_as<Number, bool>) void value(Number number) {
    if constexpr (std::is_signed_v<Number>) {
      signed_value(number);
    } else {
      unsigned_value(number);
    }
  }
  void value(bool flag);
  void value(std::nullptr_t);

  /// A string value written in pieces, for text too long to hold whole:
  /// `write` is called with a sink that escapes each piece it is given (each
  /// piece whole UTF-8, as a value would be).
  template <typename Write>
  void string_value(Write write) {
    start_item();
    out_.write("\"");
    EscapingSink escaped(out_);
    write(static_cast<TextSink&>(escaped));
    out_.write("\"");
  }

  /// `name` and its value at once.
  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  /// Writes what it is given as the inside of a JSON string.
  class EscapingSink final : public TextSink {
   public:
    explicit EscapingSink(TextSink& out) : out_(out) {}
    void write(std::string_view text) override;

   private:
    TextSink& out_;
  };

  void open(char bracket);
  void close(char bracket);
  void signed_value(std::int64_t number);
  void unsigned_value(std::uint64_t number);
  /// The separator and indentation before a value or a key.
  void start_item();

  TextSink& out_;
  Layout layout_;
  std::vector<bool> empty_;  ///< per open object or array: nothing in it yet
  bool after_key_ = false;
};

/// `text` as a JSON string, quoted and escaped as nlohmann's dump does (text
/// that is not UTF-8 has its bad bytes replaced).
std::string json_quoted(std::string_view text);

}  // namespace vdat
