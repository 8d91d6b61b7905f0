/*
 * Parses an id followed by two groups of 32-bit lists, where a group stores all its counts before
 * the first of its lists. The arrays of list pointers set the order of reading, and the parallel
 * arrays of names label the same lists for field annotation. Nothing separates the groups, so
 * where a list starts depends on all the counts before it.
 */
#include "vennick/dat/file_type/quality_filter.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "../field_trace.hpp"

namespace vennick::dat {

std::expected<std::vector<std::uint32_t>, ReadError> read_u32_array(Reader& reader, std::uint32_t count) {
  return read_u32_values(reader, count);
}

namespace {

// Reads a group of counts, then the lists they announce, in the same order.
// Both groups of the record follow this shape; only their sizes differ.
// `names` name the lists for field annotation ("int_stat_filter.count").
template <std::size_t N>
std::expected<void, ReadError> read_group(Reader& reader, const std::array<std::vector<std::uint32_t>*, N>& lists,
                                          const std::array<std::string_view, N>& names) {
  using detail::FieldScope;
  // Every count must be kept until the lists begin. In a record at position 0 whose first group
  // has counts 2, 0, 1 and then zeros, the counts fill [4, 36), the first list [36, 44) and the
  // third [44, 48).
  std::array<std::uint32_t, N> counts{};
  for (std::size_t i = 0; i < N; ++i) {
    const std::uint64_t start = reader.position();
    auto value = reader.read_u32();
    if (!value) return std::unexpected(std::move(value.error()));
    // A count lies apart from its list, so it is reported under a dotted path of its own instead
    // of inside the list's scope. The joined name is built only when a trace is present.
    if (detail::FieldTrace* trace = reader.trace()) trace->field(std::string(names[i]) + ".count", start, start + 4);
    counts[i] = *value;
  }
  for (std::size_t i = 0; i < N; ++i) {
    // The span covers the elements alone, without the count; an empty list is still reported, with
    // length zero.
    FieldScope list(reader, names[i]);
    const std::uint64_t start = reader.position();
    auto values = read_u32_array(reader, counts[i]);
    if (!values) return std::unexpected(std::move(values.error()));
    // This uses the size of `values`, so it has to come before the move below. Element 1 of a list
    // that starts at 36 is reported over [40, 44).
    if (reader.trace()) reader.trace()->elements(start, values->size(), 4);
    *lists[i] = std::move(*values);
  }
  return {};
}

}  // namespace

// Follows the order in which read_internal reads the lists, with the same names as the field
// paths; a change to one needs the same change in the other.
std::array<QualityFilter::NamedList, QualityFilter::kListCount> QualityFilter::lists() const {
  return {{
      {"int_stat_filter", int_stat_filter},
      {"int64_stat_filter", int64_stat_filter},
      {"bool_stat_filter", bool_stat_filter},
      {"float_stat_filter", float_stat_filter},
      {"did_stat_filter", did_stat_filter},
      {"iid_stat_filter", iid_stat_filter},
      {"string_stat_filter", string_stat_filter},
      {"position_stat_filter", position_stat_filter},
      {"attribute_stat_filter", attribute_stat_filter},
      {"attribute_2nd_stat_filter", attribute_2nd_stat_filter},
      {"skill_stat_filter", skill_stat_filter},
  }};
}

std::expected<QualityFilter, ReadError> QualityFilter::read_internal(Reader& reader) {
  QualityFilter record;

  auto id = [&] {
    detail::FieldScope scope(reader, "id");
    return reader.read_u32();
  }();
  if (!id) return std::unexpected(std::move(id.error()));
  record.id = *id;

  // Position i here and name i in the call below must mean the same list, and the order is the
  // stored one: swapping two pointers would put values in the wrong field without any error.
  const std::array<std::vector<std::uint32_t>*, 8> first_group = {
      &record.int_stat_filter, &record.int64_stat_filter, &record.bool_stat_filter,   &record.float_stat_filter,
      &record.did_stat_filter, &record.iid_stat_filter,   &record.string_stat_filter, &record.position_stat_filter,
  };
  if (auto r = read_group(reader, first_group,
                          {"int_stat_filter", "int64_stat_filter", "bool_stat_filter", "float_stat_filter",
                           "did_stat_filter", "iid_stat_filter", "string_stat_filter", "position_stat_filter"});
      !r)
    return std::unexpected(std::move(r.error()));

  // These counts begin right after the last list of the first group: at 48 if that group ends
  // there, which puts the first list of this group at 60.
  const std::array<std::vector<std::uint32_t>*, 3> second_group = {
      &record.attribute_stat_filter,
      &record.attribute_2nd_stat_filter,
      &record.skill_stat_filter,
  };
  if (auto r =
          read_group(reader, second_group, {"attribute_stat_filter", "attribute_2nd_stat_filter", "skill_stat_filter"});
      !r)
    return std::unexpected(std::move(r.error()));

  return record;
}

// Bytes left after the last list are not an error.
std::expected<QualityFilter, ReadError> QualityFilter::unpack(ByteSpan data) {
  Reader reader(data);
  return read_internal(reader);
}

}  // namespace vennick::dat
