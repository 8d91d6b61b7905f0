#pragma once
/// Archives exported as text: JSON lines (one object per entry, its record
/// as vdat show --json writes it) and CSV (a directory of files, one per
/// table of the SQLite export, quoted per RFC 4180). Every file is written
/// whole or not at all (output/whole_file.hpp).

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "export/export_scan.hpp"

namespace vdat::exporting {

/// Writes one JSON object a line to `out` ("-": standard output). Fails
/// with a sentence, as export_sqlite does.
std::expected<ScanCounts, std::string> export_jsonl(std::span<const std::filesystem::path> paths,
                                                    const std::filesystem::path& out, const ScanOptions& options);

/// Writes `<table>.csv` for each table into the directory `out`, made when
/// absent; files of those names are replaced, nothing else is touched.
std::expected<ScanCounts, std::string> export_csv(std::span<const std::filesystem::path> paths,
                                                  const std::filesystem::path& out, const ScanOptions& options);

/// A field quoted per RFC 4180 when it holds a comma, a quote, CR or LF
/// (its quotes doubled), else as it is.
std::string csv_field(std::string_view text);

}  // namespace vdat::exporting
