#include "diff/diff_records.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>

#include "archive/archive_access.hpp"
#include "records/sorted_keys.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

FieldValue number(std::int64_t value) { return {value, false}; }

/// A value as a change holds it: a number (in hex when the field names files)
/// or a string.
template <typename Value>
FieldValue value_of(const Value& value, Notation notation) {
  if constexpr (std::is_same_v<Value, std::string>) {
    return {value, false};
  } else {
    return {std::int64_t{value}, notation == Notation::file_id};
  }
}

/// "entries[3]": the path of the struct a map holds under `key`.
std::string member(std::string_view map, std::uint32_t key) { return fmt::format("{}[{}]", map, key); }

/// Collects the changes of one record pair, in the order they are found.
class ChangeList {
 public:
  void scalar(std::string path, FieldValue old_value, FieldValue new_value) {
    if (old_value == new_value) return;
    RecordChange change;
    change.path = std::move(path);
    change.kind = RecordChange::Kind::Scalar;
    change.old_value = std::move(old_value);
    change.new_value = std::move(new_value);
    changes_.push_back(std::move(change));
  }

  /// Compares two lists as multisets: an element counts as added as often as
  /// NEW holds it more often than OLD. The elements are kept as positions
  /// into the lists (FieldValues), `make(list, positions)` makes them.
  template <typename T, typename Make>
  void elements(std::string path, const std::vector<T>& old_list, const std::vector<T>& new_list, Make make) {
    if (old_list == new_list) return;
    RecordChange change;
    change.path = std::move(path);
    change.kind = RecordChange::Kind::Elements;
    change.added = make(new_list, unmatched(new_list, old_list));
    change.removed = make(old_list, unmatched(old_list, new_list));
    change.reordered = change.added.empty() && change.removed.empty();
    changes_.push_back(std::move(change));
  }

  /// The keys added and removed (ascending); returns the keys both maps hold.
  template <typename Map>
  std::vector<std::uint32_t> keys(std::string path, const Map& old_map, const Map& new_map) {
    KeySplit split = split_keys(old_map, new_map);
    if (!split.added.empty() || !split.removed.empty()) {
      RecordChange change;
      change.path = std::move(path);
      change.kind = RecordChange::Kind::Elements;
      change.added = std::move(split.added);
      change.removed = std::move(split.removed);
      changes_.push_back(std::move(change));
    }
    return std::move(split.common);
  }

  /// A map of numbers: keys added and removed, and the values that changed.
  template <typename Map>
  void values(std::string path, const Map& old_map, const Map& new_map, Notation notation) {
    if (old_map == new_map) return;
    KeySplit split = split_keys(old_map, new_map);
    RecordChange change;
    change.path = std::move(path);
    change.kind = RecordChange::Kind::Values;
    change.added = std::move(split.added);
    change.removed = std::move(split.removed);
    for (const std::uint32_t key : split.common) {
      const auto old_value = old_map.at(key);
      const auto new_value = new_map.at(key);
      if (old_value != new_value) {
        change.changed.push_back({key, value_of(old_value, notation), value_of(new_value, notation)});
      }
    }
    changes_.push_back(std::move(change));
  }

  std::vector<RecordChange> take() && { return std::move(changes_); }

 private:
  struct KeySplit {
    std::vector<FieldValue> added;
    std::vector<FieldValue> removed;
    std::vector<std::uint32_t> common;
  };

  /// Both maps' keys in ascending order, split by where they are.
  template <typename Map>
  static KeySplit split_keys(const Map& old_map, const Map& new_map) {
    KeySplit split;
    for (const std::uint32_t key : sorted_keys(old_map)) {
      if (new_map.contains(key)) {
        split.common.push_back(key);
      } else {
        split.removed.push_back(number(key));
      }
    }
    for (const std::uint32_t key : sorted_keys(new_map)) {
      if (!old_map.contains(key)) split.added.push_back(number(key));
    }
    return split;
  }

  /// The positions of `list` in the order of its elements, equal elements
  /// in the order of the list.
  template <typename T>
  static std::vector<std::uint32_t> sorted_positions(const std::vector<T>& list) {
    std::vector<std::uint32_t> positions(list.size());
    std::iota(positions.begin(), positions.end(), std::uint32_t{0});
    std::sort(positions.begin(), positions.end(), [&](std::uint32_t a, std::uint32_t b) {
      const auto order = list[a] <=> list[b];
      return order < 0 || (order == 0 && a < b);
    });
    return positions;
  }

  /// The positions of the elements of `from` that `against` does not match
  /// one for one, ascending: of an element `from` holds k times and
  /// `against` m times, the last k - m. Both lists are walked in sorted
  /// order, so that this costs 4 bytes an element (a lists' count fits in
  /// 32 bits) where a count per distinct value cost a tree node and a copy
  /// of the value.
  template <typename T>
  static std::vector<std::uint32_t> unmatched(const std::vector<T>& from, const std::vector<T>& against) {
    const std::vector<std::uint32_t> from_order = sorted_positions(from);
    const std::vector<std::uint32_t> against_order = sorted_positions(against);
    std::vector<std::uint32_t> result;
    std::size_t j = 0;
    for (std::size_t i = 0; i < from_order.size();) {
      const T& value = from[from_order[i]];
      std::size_t k = 0;
      while (i + k < from_order.size() && from[from_order[i + k]] == value) ++k;
      while (j < against_order.size() && against[against_order[j]] < value) ++j;
      std::size_t m = 0;
      while (j + m < against_order.size() && against[against_order[j + m]] == value) ++m;
      for (std::size_t extra = std::min(k, m); extra < k; ++extra) result.push_back(from_order[i + extra]);
      i += k;
      j += m;
    }
    std::sort(result.begin(), result.end());
    return result;
  }

  std::vector<RecordChange> changes_;
};

/// The elements of `list` at `positions`: kept as positions where the
/// change can refer to the list (u32 numbers, strings), else as values.
template <typename Element>
FieldValues elements_of(const std::vector<Element>& list, std::vector<std::uint32_t> positions, Notation notation) {
  if constexpr (std::is_same_v<Element, std::string>) {
    return FieldValues(list, std::move(positions));
  } else if constexpr (std::is_same_v<Element, std::uint32_t>) {
    return FieldValues(list, std::move(positions), notation == Notation::file_id);
  } else {
    std::vector<FieldValue> values;
    values.reserve(positions.size());
    for (const std::uint32_t position : positions) values.push_back(value_of(list[position], notation));
    return FieldValues(std::move(values));
  }
}

/// Compares two structs field by field, in field order (record_fields.hpp):
/// numbers and strings as values, lists as multisets, maps of numbers by key
/// and value, maps of structs by key and then each struct under a key both
/// sides hold, at paths "map[key].field".
template <Described Struct>
void compare(ChangeList& changes, const Struct& a, const Struct& b, std::string_view prefix) {
  for_each_field<Struct>([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    constexpr FieldKind kind = kind_of<Field>;
    const auto& x = field.of(a);
    const auto& y = field.of(b);
    std::string path = prefix.empty() ? std::string(field.name) : fmt::format("{}.{}", prefix, field.name);
    if constexpr (kind == FieldKind::integer || kind == FieldKind::text) {
      if (x != y) changes.scalar(std::move(path), value_of(x, field.notation), value_of(y, field.notation));
    } else if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
      changes.elements(std::move(path), x, y, [&](const auto& list, std::vector<std::uint32_t> positions) {
        return elements_of(list, std::move(positions), field.notation);
      });
    } else if constexpr (kind == FieldKind::integer_map) {
      changes.values(std::move(path), x, y, field.notation);
    } else {
      for (const std::uint32_t key : changes.keys(path, x, y)) {
        compare(changes, x.at(key), y.at(key), member(path, key));
      }
    }
  });
}

}  // namespace

std::vector<RecordChange> record_changes(const Record& old_record, const Record& new_record) {
  ChangeList changes;
  std::visit(
      [&](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, std::decay_t<decltype(b)>>) compare(changes, a, b, {});
      },
      old_record, new_record);
  return std::move(changes).take();
}

RecordComparison compare_records(RecordType type, ByteSpan old_bytes, ByteSpan new_bytes) {
  RecordComparison comparison;
  comparison.type = type;
  auto old_record = parse_record(type, old_bytes);
  auto new_record = parse_record(type, new_bytes);
  // In the words `vdat show` uses for a record that does not parse.
  if (!old_record) comparison.old_parse_error = explain(DatError::bin_read(std::move(old_record.error())));
  if (!new_record) comparison.new_parse_error = explain(DatError::bin_read(std::move(new_record.error())));
  if (old_record && new_record) {
    comparison.old_record = std::make_shared<const Record>(std::move(*old_record));
    comparison.new_record = std::make_shared<const Record>(std::move(*new_record));
    comparison.changes = record_changes(*comparison.old_record, *comparison.new_record);
  }
  return comparison;
}

RecordComparison compare_stored_records(const DatDatabase& old_db, const DatDatabase& new_db, std::uint32_t id,
                                        RecordType type) {
  auto old_bytes = old_db.get_whole_file(id);
  auto new_bytes = new_db.get_whole_file(id);
  if (old_bytes && new_bytes) return compare_records(type, *old_bytes, *new_bytes);
  // Read once already; an archive changed under the comparison.
  RecordComparison comparison;
  comparison.type = type;
  if (!old_bytes) comparison.old_parse_error = fetch_failure(id, old_bytes.error());
  if (!new_bytes) comparison.new_parse_error = fetch_failure(id, new_bytes.error());
  return comparison;
}

}  // namespace vdat
