#pragma once
/// The export's tables of archives and of entries, and their rows, which
/// every tabular format (SQLite, CSV) writes alike.
///
/// archives: archive (key), path, error, archive_size, file_count, then the
/// header's fields by name (version_string as hex). entries: entry (key),
/// archive, id, type, expanded_size, stored_size, flags, timestamp,
/// version, offset, sha256 (of the expanded bytes), error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "export/export_scan.hpp"
#include "export/record_tables.hpp"

namespace vdat::exporting {

const TableSpec& archives_table();
const TableSpec& entries_table();

using RowCall = std::function<void(std::span<const Cell>)>;

/// The archives row of ExportWriter::archive's arguments.
void archive_row(std::int64_t key, const std::filesystem::path& path, const vennick::dat::DatDatabase* db,
                 std::string_view error, const RowCall& call);

/// The entries row of ExportWriter::entry's arguments.
void entry_row(std::int64_t archive, std::int64_t key, const EntryResult& result, const RowCall& call);

}  // namespace vdat::exporting
