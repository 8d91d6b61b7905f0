/*
 * Fixes the columns of two tables and fills their rows in the same order. Cells carry no names, so
 * a cell's place in the row is all that ties it to its column: a column added, dropped or moved in
 * a spec needs the same change in the matching row function. Each spec is built on first use and
 * shared afterwards. Each row reaches the caller's function as a span over local storage, to be
 * used before that function returns.
 */
#include "export/entry_tables.hpp"

#include <array>
#include <string>
#include <vector>

#include "archive/header_fields.hpp"

namespace vdat::exporting {

using namespace vennick::dat;

const TableSpec& archives_table() {
  static const TableSpec table = [] {
    TableSpec spec{"archives", "", "", "", false, true, {}};
    spec.columns = {
        {"archive", ColumnType::integer, false, "the archive's key: 1, 2, ... in the order given"},
        {"path", ColumnType::text, false, "the path as given"},
        {"error", ColumnType::text, false, "why it could not be opened; empty when it was"},
        {"archive_size", ColumnType::integer, false, "bytes of the archive file"},
        {"file_count", ColumnType::integer, false, "entries in its directory"},
    };
    // A default header serves here because just the names are read; archive_row walks
    // header_numbers the same way for the values, so both sides follow one order.
    for (const HeaderNumber& number : header_numbers(DatHeader{})) {
      spec.columns.push_back({number.name, ColumnType::integer, false, "the header's field of that name"});
    }
    spec.columns.push_back({"version_string", ColumnType::text, false, "the header's 16 raw bytes, as hex"});
    spec.columns.push_back({"version_minor", ColumnType::integer, false, "the header's field of that name"});
    return spec;
  }();
  return table;
}

const TableSpec& entries_table() {
  static const TableSpec table{
      "entries",
      "archives",
      "archive",
      "archive",
      false,
      true,
      {
          {"entry", ColumnType::integer, false, "the entry's key: 1, 2, ... across every archive"},
          {"archive", ColumnType::integer, false, "the archive's key in archives"},
          {"id", ColumnType::integer, true, "the file id"},
          {"type", ColumnType::text, false, "its record type by id; empty for a file of no record type"},
          {"expanded_size", ColumnType::integer, false, "bytes of the file read whole; empty when it was not"},
          {"stored_size", ColumnType::integer, false, "bytes stored (the directory's size field)"},
          {"flags", ColumnType::integer, false, "the directory's bit_flags (bit 0: compressed)"},
          {"timestamp", ColumnType::integer, false, "as stored"},
          {"version", ColumnType::integer, false, "as stored"},
          {"offset", ColumnType::integer, false, "absolute offset of the first block"},
          {"sha256", ColumnType::text, false, "SHA-256 of the expanded bytes, hex; empty when not read whole"},
          {"error", ColumnType::text, false, "why it was not read whole or did not parse; empty when it was"},
      }};
  return table;
}

void archive_row(std::int64_t key, const std::filesystem::path& path, const DatDatabase* db, std::string_view error,
                 const RowCall& call) {
  // Held in a local so that the view placed in the cells stays valid until call returns.
  const std::string path_text = path.string();
  std::vector<Cell> cells{key, std::string_view(path_text)};
  std::string version;
  if (db == nullptr) {
    cells.emplace_back(error);
    // Pads with empty cells to the table's width, so an archive that did not open still gives a
    // full row: key, path and error, then nothing for the rest.
    cells.resize(archives_table().columns.size());
    return call(cells);
  }
  // The error cell is added empty rather than skipped, since the later cells would otherwise slide
  // one column to the left.
  cells.emplace_back(std::monostate{});
  cells.emplace_back(static_cast<std::int64_t>(db->archive_size()));
  cells.emplace_back(static_cast<std::int64_t>(db->files().size()));
  for (const HeaderNumber& number : header_numbers(db->header())) cells.emplace_back(std::int64_t{number.value});
  version = hex(db->header().version_string);
  cells.emplace_back(std::string_view(version));
  cells.emplace_back(std::int64_t{db->header().version_minor});
  call(cells);
}

// result.entry must not be null. A file that was read but did not parse has its size, hash and
// error all filled; one that could not be read has just the error of these three.
void entry_row(std::int64_t archive, std::int64_t key, const EntryResult& result, const RowCall& call) {
  const DatFileEntry& e = *result.entry;
  const std::string hash = result.hash ? hex(*result.hash) : std::string();
  const std::array<Cell, 12> cells{
      key,
      archive,
      std::int64_t{e.id},
      result.type ? Cell(record_type_name(*result.type)) : Cell(),
      result.expanded_size ? Cell(static_cast<std::int64_t>(*result.expanded_size)) : Cell(),
      std::int64_t{e.size},
      std::int64_t{e.bit_flags},
      std::int64_t{e.timestamp},
      std::int64_t{e.version},
      std::int64_t{e.offset},
      result.hash ? Cell(std::string_view(hash)) : Cell(),
      result.error.empty() ? Cell() : Cell(std::string_view(result.error)),
  };
  call(cells);
}

}  // namespace vdat::exporting
