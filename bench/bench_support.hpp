#pragma once
/// What the benchmarks share: where their data lives, the archives opened
/// once, and a file fetch that reuses the caller's buffer when the library
/// offers that.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vennick/dat/database.hpp"
#include "vennick/dat/file_reader.hpp"

namespace vennick::dat::bench {

struct BenchPaths {
  std::filesystem::path data_dir;
  std::filesystem::path check_executable;
  std::filesystem::path vdat_executable;
  std::filesystem::path self;  ///< this program, run again to measure a fresh process
};

/// Set once by main before any benchmark runs.
BenchPaths& bench_paths();

/// The archive `name` of the data directory, opened on first use and kept
/// open. Returns the open error's text instead when it cannot be opened.
std::expected<const DatDatabase*, std::string> shared_archive(std::string_view name);

/// Reads the whole file once, so that benchmarks on it find it in the page cache.
void warm_page_cache(const std::filesystem::path& path);

/// The figures of one benchmark as reported: the median over repetitions
/// when there were several.
struct Figure {
  double seconds_per_iteration = 0;
  std::map<std::string, double, std::less<>> counters;

  double counter(std::string_view name) const {
    const auto it = counters.find(name);
    return it == counters.end() ? 0 : it->second;
  }
};

/// Figures by benchmark name, filled by the reporter.
std::map<std::string, Figure, std::less<>>& figures();

/// Fetches file `id` as get_file does, through `db` (a database or a reader
/// of one), into `buffer` when the library has get_file_into (so its capacity
/// is reused), else into a fresh buffer that replaces `buffer`. Returns the
/// file's size.
template <typename Database>
std::expected<std::size_t, DatError> fetch_file(Database& db, std::uint32_t id, Bytes& buffer) {
  if constexpr (requires { db.get_file_into(id, buffer); }) {
    auto result = db.get_file_into(id, buffer);
    if (!result) return std::unexpected(std::move(result.error()));
    return buffer.size();
  } else {
    auto result = db.get_file(id);
    if (!result) return std::unexpected(std::move(result.error()));
    buffer = std::move(*result);
    return buffer.size();
  }
}

/// Whether fetch_file reuses buffers (the library has get_file_into).
inline constexpr bool kFetchReusesBuffers = requires(const DatDatabase& db, Bytes& b) { db.get_file_into(0u, b); };

/// Runs `args` (the program first) with `environment` added to this
/// process's, standard output discarded and standard error kept in
/// `stderr_path`. Returns an empty string on exit status `expected_status`,
/// else what went wrong.
std::string run_process(const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::string>>& environment,
                        const std::filesystem::path& stderr_path, int expected_status = 0);

/// Ids sorted by the offset of their first block: the order in which a tool
/// that extracts everything reads an archive.
std::vector<std::uint32_t> ids_in_storage_order(const DatDatabase& db);

// Benchmark names, shared by the registrations and the summary.
namespace names {
inline constexpr std::string_view kBulkGetFile = "bulk/get_file_every_file";
inline constexpr std::string_view kBulkSequential = "bulk/sequential_1MiB_reads";
inline constexpr std::string_view kRandomGetFile = "random/get_file_20000_ids";
inline constexpr std::string_view kRandomOneRead = "random/one_exact_read_per_file";
inline constexpr std::string_view kOpen = "open/open_100000_files";
inline constexpr std::string_view kMapBuild = "open/map_build_from_memory";
inline constexpr std::string_view kOpenOrdinaryIds = "open/open_100000_ordinary_ids";
inline constexpr std::string_view kOpenCollidingIds = "open/open_100000_colliding_ids";
inline constexpr std::string_view kLrsLibrary = "lrs/decompress_lrs_into";
inline constexpr std::string_view kLrsLz4 = "lrs/LZ4_decompress_safe";
inline constexpr std::string_view kLrsStraightforward = "lrs/byte_at_a_time";
inline constexpr std::string_view kCheck = "check/end_to_end";
inline constexpr std::string_view kCheckFloor = "check/process_running_no_case";
inline constexpr std::string_view kVdatInfo = "cold/vdat_info";
inline constexpr std::string_view kVdatVersion = "cold/vdat_version";
inline constexpr std::string_view kDiffVdat = "diff/vdat_diff_many_files_pair";
inline constexpr std::string_view kDiffBulkReads = "diff/get_file_every_file_of_both_one_thread";
inline constexpr std::string_view kExtractVdat = "extract/vdat_extract_fresh_directory";
inline constexpr std::string_view kExtractTar = "extract/tar_xf_fresh_directory";
inline constexpr std::string_view kExtractOverVdat = "extract/vdat_extract_over_existing_files";
inline constexpr std::string_view kExtractOverTar = "extract/tar_xf_over_existing_files";
inline constexpr std::string_view kGrepText = "grep/vdat_grep_text_many_files";
inline constexpr std::string_view kGrepBytes = "grep/vdat_grep_bytes_many_files";
inline constexpr std::string_view kGrepBulkRead = "grep/get_file_every_file_one_thread";
inline constexpr std::string_view kExportSqlite = "export/vdat_export_sqlite_many_files";
inline constexpr std::string_view kParseAll = "export/parse_every_record_into_memory";
/// parse/<Record>/unpack and parse/<Record>/copy_bytes
std::string parse_unpack(std::string_view record);
std::string parse_copy(std::string_view record);
}  // namespace names

void register_io_benchmarks();
void register_lrs_benchmarks();
void register_parse_benchmarks();
void register_check_benchmarks();
void register_cold_benchmarks();
void register_diff_benchmarks();
void register_extract_benchmarks();
void register_grep_benchmarks();
void register_export_benchmarks();

}  // namespace vennick::dat::bench
