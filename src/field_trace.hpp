#pragma once
// The parsers' side of field annotation. A Reader carries a FieldTrace only
// when parse_record was given a FieldSink; otherwise every FieldScope costs
// one test of a null pointer, and no path is built.

#include <cstdint>
#include <string>
#include <string_view>

#include "vennick/dat/field_span.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat::detail {

/// The path of the field being read and the sink that receives finished fields.
class FieldTrace {
 public:
  explicit FieldTrace(const FieldSink& sink) : sink_(sink) {}

  /// Appends a member name (".name") or an index ("[7]") to the path;
  /// returns the path's length before, for leave().
  std::size_t enter(std::string_view name) {
    const std::size_t before = path_.size();
    if (!path_.empty()) path_ += '.';
    path_ += name;
    return before;
  }
  std::size_t enter_index(std::uint64_t index) {
    const std::size_t before = path_.size();
    path_ += '[';
    path_ += std::to_string(index);
    path_ += ']';
    return before;
  }
  /// Reports the current path over [start, end) and returns to `before`.
  void leave(std::size_t before, std::uint64_t start, std::uint64_t end) {
    sink_(FieldSpan{path_, start, end - start});
    path_.resize(before);
  }
  /// Reports the member `name` (which may itself be a dotted path) over [start, end).
  void field(std::string_view name, std::uint64_t start, std::uint64_t end) { leave(enter(name), start, end); }
  /// Reports "path[i]" for `count` elements of `width` bytes from `start`.
  void elements(std::uint64_t start, std::uint64_t count, std::uint64_t width) {
    for (std::uint64_t i = 0; i < count; ++i) leave(enter_index(i), start + i * width, start + (i + 1) * width);
  }

 private:
  const FieldSink& sink_;
  std::string path_;
};

/// A field from construction to destruction: reports the bytes the reader
/// consumed meanwhile under `name` (a member) or `[index]` (an element).
/// Nested scopes build the path.
class FieldScope {
 public:
  FieldScope(Reader& reader, std::string_view name) : reader_(reader), start_(reader.position()) {
    if (FieldTrace* trace = reader.trace()) before_ = trace->enter(name);
  }
  /// An element whose bytes began at `start` (before its key was read).
  FieldScope(Reader& reader, std::uint64_t index, std::uint64_t start) : reader_(reader), start_(start) {
    if (FieldTrace* trace = reader.trace()) before_ = trace->enter_index(index);
  }
  ~FieldScope() {
    if (FieldTrace* trace = reader_.trace()) trace->leave(before_, start_, reader_.position());
  }
  FieldScope(const FieldScope&) = delete;
  FieldScope& operator=(const FieldScope&) = delete;

 private:
  Reader& reader_;
  std::uint64_t start_;
  std::size_t before_ = 0;
};

}  // namespace vennick::dat::detail
