#pragma once
/// Archives exported to one SQLite database (the schema is in
/// docs/export.md): the archives, their entries, and a table per record
/// type with child tables for its lists and maps (record_tables.hpp).
///
/// Written in one transaction, with prepared statements only, to a
/// temporary name beside `out`, and renamed to `out` once whole.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "export/export_scan.hpp"

namespace vdat::exporting {

/// Exports `paths` to the database `out`, replacing what stood there. Fails
/// with a sentence: when strict and an archive, file or record fails (the
/// failure's own sentence), or when the database cannot be written
/// ("cannot write OUT: ...").
std::expected<ScanCounts, std::string> export_sqlite(std::span<const std::filesystem::path> paths,
                                                     const std::filesystem::path& out, const ScanOptions& options);

}  // namespace vdat::exporting
