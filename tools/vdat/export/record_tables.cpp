/*
 * Derives a relational schema from the compile-time field descriptions of the record structs, and
 * turns parsed records into rows that fit it. Scalar fields become columns of their struct's
 * table; each list or map becomes a child table. describe() lays the tables out depth-first, and
 * RowWalk finds them again by counting in that same order, with table_count() giving the size of a
 * nested subtree. The three must therefore change together. Row ids come from counters that
 * RecordRows keeps from one record to the next.
 */
#include "export/record_tables.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <utility>

#include "vennick/dat/record_fields.hpp"

namespace vdat::exporting {

using namespace vennick::dat;

namespace {

template <typename Field>
inline constexpr bool is_scalar = kind_of<Field> == FieldKind::integer || kind_of<Field> == FieldKind::text;

/// The tables a described struct exports to: its own and its fields' children.
template <Described Struct>
constexpr std::size_t table_count() {
  // Counts the struct's own table first. A struct with two integers, a list of texts and a map to
  // a struct that itself holds one list gives 1 + 1 + (1 + 1) = 4.
  std::size_t count = 1;
  for_each_field<Struct>([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    if constexpr (kind_of<Field> == FieldKind::struct_map) {
      count += table_count<typename Field::member_type::mapped_type>();
    } else if constexpr (!is_scalar<Field>) {
      count += 1;
    }
  });
  return count;
}

/// What a child table's parent column holds.
std::string parent_summary(const std::string& table, const std::string& key) {
  return "the " + key + " of the row of " + table + " this row belongs to";
}

template <typename Value>
ColumnType column_type() {
  // Whatever is not std::string is declared an integer, which matches the cast to std::int64_t
  // made when rows are written.
  return std::is_same_v<Value, std::string> ? ColumnType::text : ColumnType::integer;
}

/// Adds the tables of `Struct` to `tables`, `own` first (its key columns
/// already in place), then its children depth-first in field order.
template <Described Struct>
void describe(std::vector<TableSpec>& tables, TableSpec own) {
  // An index, not a reference: the children pushed below may move the vector's storage while this
  // table is still gaining columns.
  const std::size_t self = tables.size();
  tables.push_back(std::move(own));
  const std::string base = tables[self].name;
  // A record's own table is keyed by the entry, as an entry has at most one row there. A nested
  // struct's table can have many rows per entry, so its children refer to row_id instead.
  const bool record = tables[self].parent == "entries";
  const std::string own_key = record ? "entry" : "row_id";
  const std::string child_parent_column = record ? "entry" : "parent";
  for_each_field<Struct>([&](const auto& field) {
    using Field = std::remove_cvref_t<decltype(field)>;
    using Member = typename Field::member_type;
    constexpr FieldKind kind = kind_of<Field>;
    const bool file_id = field.notation == Notation::file_id;
    if constexpr (is_scalar<Field>) {
      tables[self].columns.push_back(
          {std::string(field.name), column_type<Member>(), file_id, std::string(field.summary)});
    } else {
      // Of the child tables, just those of struct maps get a row_id, because their rows may have
      // children of their own that must name them.
      constexpr bool has_row_id = kind == FieldKind::struct_map;
      TableSpec child{
          base + "_" + std::string(field.name), base, child_parent_column, own_key, has_row_id, has_row_id, {}};
      if (child.has_row_id) child.columns.push_back({"row_id", ColumnType::integer, false, "this row's key"});
      child.columns.push_back({child_parent_column, ColumnType::integer, false, parent_summary(base, own_key)});
      if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
        child.columns.push_back({"position", ColumnType::integer, false, "the element's place in the list, from 0"});
        child.columns.push_back(
            {"value", column_type<typename Member::value_type>(), file_id, std::string(field.summary)});
        tables.push_back(std::move(child));
      } else if constexpr (kind == FieldKind::integer_map) {
        child.columns.push_back({"key", ColumnType::integer, false, "the map's key"});
        child.columns.push_back({"value", ColumnType::integer, file_id, std::string(field.summary)});
        tables.push_back(std::move(child));
      } else {
        // The leading columns are now row_id, parent column and key; describe() pushes the child
        // itself and appends its scalar fields, the order in which RowWalk::write builds the
        // cells.
        child.columns.push_back({"key", ColumnType::integer, false, std::string(field.summary) + " (the map's key)"});
        describe<typename Member::mapped_type>(tables, std::move(child));
      }
    }
  });
}

struct Schema {
  std::vector<TableSpec> tables;
  // Indexed by the numeric value of RecordType, so those values must run from 0 without gaps, as
  // build_schema casts each index to a type.
  std::array<std::size_t, kRecordTypes.size()> record_table{};
  std::size_t file_ids = 0;
};

template <std::size_t... I>
Schema build_schema(std::index_sequence<I...>) {
  Schema schema;
  const auto add = [&]<std::size_t Index>(std::integral_constant<std::size_t, Index>) {
    constexpr RecordType type = static_cast<RecordType>(Index);
    // Taken before describe() pushes anything, so it is the index of the record's own table, ahead
    // of its children.
    schema.record_table[Index] = schema.tables.size();
    TableSpec own{std::string(record_type_name(type)), "entries", "entry", "entry", false, true, {}};
    own.columns.push_back({"entry", ColumnType::integer, false, "the entry's key in entries"});
    describe<RecordOf<type>>(schema.tables, std::move(own));
  };
  (add(std::integral_constant<std::size_t, I>{}), ...);
  // Added after the records' tables, so it shifts none of their indexes.
  schema.file_ids = schema.tables.size();
  schema.tables.push_back({"file_ids",
                           "entries",
                           "entry",
                           "entry",
                           false,
                           false,
                           {{"entry", ColumnType::integer, false, "the entry's key in entries"},
                            {"field", ColumnType::text, false, "the field's path: its name, after its map's name"},
                            {"value", ColumnType::integer, true, "the file id the field holds"}}});
  return schema;
}

const Schema& schema() {
  static const Schema built = build_schema(std::make_index_sequence<kRecordTypes.size()>{});
  return built;
}

/// Walks one struct's rows in the order describe() lays its tables out.
class RowWalk {
 public:
  RowWalk(RowSink& sink, std::vector<std::int64_t>& next_row_id, std::int64_t entry)
      : sink_(sink), next_row_id_(next_row_id), entry_(entry) {}

  /// The row of `value` in table `self`, then its children's. `key_cells`
  /// are the row's leading cells (entry; or parent and map key).
  template <Described Struct>
  void write(std::size_t self, const std::string& path, std::vector<Cell> cells, const Struct& value) {
    const bool has_row_id = schema().tables[self].has_row_id;
    // Each table numbers its rows separately. A record's own table has no row_id, so its children
    // are given the entry's key.
    const std::int64_t own_key = has_row_id ? next_row_id_[self]++ : entry_;
    // For a nested struct the cells arrive as parent and map key, and become row_id, parent, key
    // before the scalars follow.
    if (has_row_id) cells.insert(cells.begin(), own_key);
    for_each_field<Struct>([&](const auto& field) {
      using Field = std::remove_cvref_t<decltype(field)>;
      if constexpr (kind_of<Field> == FieldKind::integer) {
        cells.emplace_back(static_cast<std::int64_t>(field.of(value)));
        // Goes to the sink at once, so a scalar's file_ids row comes out before the row that holds
        // the field.
        note_file_id(field, path, field.of(value));
      } else if constexpr (kind_of<Field> == FieldKind::text) {
        cells.emplace_back(std::string_view(field.of(value)));
      }
    });
    // Sent before the children, so that the row they refer to is already written.
    sink_.row(self, cells);

    // The first child's table directly follows this one. The index moves on for each list or map
    // even when it is empty, since its table exists all the same.
    std::size_t child = self + 1;
    for_each_field<Struct>([&](const auto& field) {
      using Field = std::remove_cvref_t<decltype(field)>;
      using Member = typename Field::member_type;
      constexpr FieldKind kind = kind_of<Field>;
      const Member& member = field.of(value);
      if constexpr (kind == FieldKind::integers || kind == FieldKind::texts) {
        std::int64_t position = 0;
        for (const auto& element : member) {
          const std::array<Cell, 3> row{own_key, position++, as_cell(element)};
          sink_.row(child, row);
          if constexpr (kind == FieldKind::integers) note_file_id(field, path, element);
        }
        child += 1;
      } else if constexpr (kind == FieldKind::integer_map || kind == FieldKind::struct_map) {
        // Sorted so that the rows, and the row ids handed out with them, do not depend on the
        // map's iteration order.
        for (const std::uint32_t key : sorted_keys(member)) {
          if constexpr (kind == FieldKind::integer_map) {
            const auto element = member.at(key);
            const std::array<Cell, 3> row{own_key, std::int64_t{key}, static_cast<std::int64_t>(element)};
            sink_.row(child, row);
            note_file_id(field, path, element);
          } else {
            // The path grows by the map's name but not by its key: field f under map m is noted as
            // m.f for every element.
            write(child, path + std::string(field.name) + ".", {own_key, std::int64_t{key}}, member.at(key));
          }
        }
        if constexpr (kind == FieldKind::integer_map) {
          child += 1;
        } else {
          // Steps over the nested struct's table and everything below it, which the recursive call
          // has already filled.
          child += table_count<typename Member::mapped_type>();
        }
      }
    });
  }

 private:
  static Cell as_cell(const std::string& text) { return std::string_view(text); }
  template <typename Number>
  static Cell as_cell(Number number) {
    return static_cast<std::int64_t>(number);
  }

  template <typename Map>
  static std::vector<std::uint32_t> sorted_keys(const Map& map) {
    std::vector<std::uint32_t> keys;
    keys.reserve(map.size());
    for (const auto& element : map) keys.push_back(element.first);
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  template <typename Field, typename Number>
  void note_file_id(const Field& field, const std::string& path, Number number) {
    // Fields of any other notation are ignored, so callers pass every integer without checking. A
    // file id of 0 is recorded like the rest.
    if (field.notation != Notation::file_id) return;
    const std::string name = path + std::string(field.name);
    // Uses the entry's key even for a field deep inside nested maps, so file_ids joins straight to
    // entries.
    const std::array<Cell, 3> row{entry_, std::string_view(name), static_cast<std::int64_t>(number)};
    sink_.row(schema().file_ids, row);
  }

  RowSink& sink_;
  std::vector<std::int64_t>& next_row_id_;
  std::int64_t entry_;
};

}  // namespace

const std::vector<TableSpec>& record_tables() { return schema().tables; }

std::size_t file_ids_table() { return schema().file_ids; }

std::size_t record_table(RecordType type) { return schema().record_table[static_cast<std::size_t>(type)]; }

// One counter per table, starting at 1, including tables without a row_id, so that a table's index
// selects its counter directly.
RecordRows::RecordRows() : next_row_id_(record_tables().size(), 1) {}

// Use one RecordRows for a whole export: a fresh one would start again at 1 and repeat row ids.
void RecordRows::write(std::int64_t entry, const Record& record, RowSink& sink) {
  RowWalk walk(sink, next_row_id_, entry);
  std::visit([&](const auto& value) { walk.write(record_table(type_of(record)), std::string(), {entry}, value); },
             record);
}

}  // namespace vdat::exporting
