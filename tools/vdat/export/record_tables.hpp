#pragma once
/// The tables that records export to, and their rows, both walked from the
/// record field descriptions (vennick/dat/record_fields.hpp) and the
/// registry of record types, so that a new record type exports with no
/// code of its own.
///
/// Each record type has a table of its own (named as the type), keyed by
/// `entry`, the entry's key in the export's table of entries, with a column
/// for each whole-number or text field. Each list or map field is a child
/// table named `<parent>_<field>`:
///
/// | field              | child table's columns                                   |
/// |--------------------|---------------------------------------------------------|
/// | list               | parent key, `position` (from 0, file order), `value`    |
/// | map of numbers     | parent key, `key`, `value`                              |
/// | map of structs     | `row_id`, parent key, `key`, the struct's scalar fields |
///
/// A struct's own lists and maps are child tables of its map's table in
/// turn, keyed by `parent` (its `row_id`). The parent key is `entry` in a
/// record table's direct children, `parent` below them.
///
/// Besides these, every whole number that names a file (Notation::file_id)
/// is also a row of the `file_ids` table: (entry, field path, value), so
/// that "which records name this file" is one query over every type.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vennick/dat/record.hpp"

namespace vdat::exporting {

/// One value of a row: none (SQL NULL, an empty CSV field), a whole number or text.
using Cell = std::variant<std::monostate, std::int64_t, std::string_view>;

enum class ColumnType : std::uint8_t { integer, text };

struct Column {
  std::string name;
  ColumnType type = ColumnType::integer;
  bool file_id = false;  ///< its values name files: indexed, and shown as such in docs
  std::string summary;   ///< what it holds, from the field's description
};

/// One table: its columns in order, the first being its key or its parent's.
struct TableSpec {
  std::string name;
  /// The table the first column (or the second, after `row_id`) refers to:
  /// empty for a record table, whose `entry` refers to the entries.
  std::string parent;
  std::string parent_column;  ///< "entry" or "parent"
  std::string parent_key;     ///< the column of `parent` referred to: "entry" or "row_id"
  bool has_row_id = false;    ///< the first column is `row_id`, its own key
  bool first_is_key = false;  ///< the first column is the table's own key (`row_id`, `entry`, `archive`)
  std::vector<Column> columns;
};

/// The record tables of every type, in the registry's order, each type's
/// own table first and its children after it depth-first, then `file_ids`.
const std::vector<TableSpec>& record_tables();

/// The index in record_tables() of the `file_ids` table.
std::size_t file_ids_table();

/// The index in record_tables() of `type`'s own table.
std::size_t record_table(vennick::dat::RecordType type);

/// Receives rows: the table's index in record_tables() and its cells, in
/// the table's column order.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual void row(std::size_t table, std::span<const Cell> cells) = 0;
};

/// Hands every row of `record` to `sink`: its own table's row, then its
/// children's (map keys ascending), each row before its own children.
/// `entry` is the record's entry key; `row_ids` numbers rows of the tables
/// that have a `row_id`, across calls (one per export).
class RecordRows {
 public:
  RecordRows();
  void write(std::int64_t entry, const vennick::dat::Record& record, RowSink& sink);

 private:
  std::vector<std::int64_t> next_row_id_;  ///< by table index
};

}  // namespace vdat::exporting
