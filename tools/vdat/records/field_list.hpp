#pragma once
/// The fields a traced parse reports (vennick/dat/field_span.hpp), kept
/// until the record is printed and given back in offset order, a whole
/// before its parts. A list's elements come one after another, each
/// starting where the one before ended and with nothing inside: they are
/// kept as a run (the path before the index, the first index, where it
/// starts, and each element's length, or one length for all), so that a
/// list of 4-byte ids costs nothing an element and a list of strings
/// 4 bytes an element, where a path and a place for each cost some 70.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vennick/dat/field_span.hpp"

namespace vdat {

class FieldList {
 public:
  /// Takes the next field the parser reports.
  void add(const vennick::dat::FieldSpan& span);

  /// Calls `visit(path, offset, length)` for every field, by offset, the
  /// longer of two at one offset first, else in the order they came (as a
  /// stable sort by offset and descending length gives them).
  void for_each(const std::function<void(std::string_view, std::uint64_t, std::uint64_t)>& visit) const;

 private:
  struct Field {
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t order;  ///< when it came
    std::size_t path_begin;
    std::size_t path_size;
  };
  struct Run {
    std::string prefix;  ///< the path before "[index]"
    std::uint64_t first_index;
    std::uint64_t first_order;
    std::uint64_t start;  ///< the first element's offset
    std::uint64_t count;
    std::uint64_t end;                   ///< the last element's end
    std::uint32_t width;                 ///< every element's length, while they share one
    std::vector<std::uint32_t> lengths;  ///< each element's length, once they differ
  };

  std::string_view path_of(const Field& field) const { return {paths_.data() + field.path_begin, field.path_size}; }
  /// Extends the run the last field belongs to, or makes the last field and
  /// this one a run; false when `span` is no next element.
  bool join_run(const vennick::dat::FieldSpan& span);

  std::string paths_;
  std::vector<Field> fields_;
  std::vector<Run> runs_;
  std::uint64_t count_ = 0;
  bool last_in_run_ = false;  ///< the last field taken extended runs_.back()
};

}  // namespace vdat
