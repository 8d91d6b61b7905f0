#pragma once
/// Writes JSON as it goes, in the layout json_text() gives a whole document
/// (two-space indent, one member or element a line), so that a large output
/// is never built as one value: nlohmann's values allocate while they are
/// destroyed, which under memory pressure ends the process.

#include <cstdint>
#include <string_view>
#include <vector>

#include "diff/diff_output.hpp"

namespace vdat {

class JsonStream {
 public:
  explicit JsonStream(TextSink& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  /// The name of the next value, inside an object.
  void key(std::string_view name);

  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::int64_t number);
  void value(std::uint64_t number);
  void value(std::uint32_t number) { value(std::uint64_t{number}); }
  void value(bool flag);

  /// `name` and its value at once.
  template <typename T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  void open(char bracket);
  void close(char bracket);
  /// The separator and indentation before a value or a key.
  void start_item();

  TextSink& out_;
  std::vector<bool> empty_;  ///< per open object or array: nothing in it yet
  bool after_key_ = false;
};

/// `text` as a JSON string, quoted and escaped as json_text() does (text
/// that is not UTF-8 has its bad bytes replaced).
std::string json_quoted(std::string_view text);

}  // namespace vdat
