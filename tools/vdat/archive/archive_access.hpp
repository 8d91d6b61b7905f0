#pragma once
/// Opening the archive named on the command line, reading its files, and
/// saying in plain words why that failed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/id_syntax.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/file_reader.hpp"

namespace vdat {

/// Bytes before the end of the header: a shorter file cannot be an archive.
inline constexpr std::uint64_t kHeaderEnd = vennick::dat::DatHeader::kOffset + vennick::dat::DatHeader::kSize;

/// Opens the archive; on failure reports why (as `command`) and returns
/// nothing. Refuses what is not a regular file before opening it (a FIFO
/// would block), and tells a file too short for a header and a truncated
/// archive from other damage.
std::optional<vennick::dat::DatDatabase> open_archive(std::string_view command, const std::filesystem::path& path);

/// Opens the archive as open_archive does; on failure, the sentence it
/// reports, for a caller that keeps going (vdat export's row of an
/// unreadable archive).
std::expected<vennick::dat::DatDatabase, std::string> open_archive_or_why(const std::filesystem::path& path);

/// The checks open_archive makes before it opens anything, with its
/// messages: the file's size, or nothing (after a message) when it is
/// missing, a directory, not a regular file or too short for a header. For
/// a caller that opens an archive elsewhere (e.g. on another thread) and
/// must not block on a FIFO there.
std::optional<std::uint64_t> check_archive_file(std::string_view command, const std::filesystem::path& path);

/// Why an archive operation failed, as a sentence for people, e.g. "a block
/// lies past the end of the archive file": the library's DatError::message(),
/// which the Python package prints too.
inline std::string explain(const vennick::dat::DatError& error) { return error.message(); }

/// Why reading file `id` failed: "file 0x0E00001E not found in archive",
/// "file 0x01000001 expands to 3 bytes, but its size prefix declares 5000",
/// or "cannot read file 0x0E00001E: <explain(error)>"
/// (vennick::dat::file_failure_message).
inline std::string fetch_failure(std::uint32_t id, const vennick::dat::DatError& error) {
  return vennick::dat::file_failure_message(id, error);
}

/// "file 0x01000001 shares its block chain with 0x01000002, 0x01000003 (3
/// entries in all)": one group of ChainOverlap::shared_starts (ids
/// ascending), naming at most five of the others.
std::string shared_chain(std::span<const std::uint32_t> group);

/// Reads file `id` whole into `out` (DatDatabase::get_whole_file_into), as
/// every command that writes or prints a file does, so that a short
/// expansion never passes for a whole file. On failure returns
/// fetch_failure()'s sentence.
std::expected<void, std::string> read_whole_file(const vennick::dat::DatDatabase& db, std::uint32_t id,
                                                 vennick::dat::Bytes& out);
/// Same as read_whole_file, through `reader` (FileReader::get_whole_file_into),
/// for a command that reads many files: its window reads ahead across them.
std::expected<void, std::string> read_whole_file(vennick::dat::FileReader& reader, std::uint32_t id,
                                                 vennick::dat::Bytes& out);

/// DatDatabase::declared_size() of each of `entries`, or nothing where it
/// fails (call declared_size() on that entry for the error). The prefixes are
/// read in batches where the system allows, else shared among the cores.
std::vector<std::optional<std::uint64_t>> expanded_sizes(const vennick::dat::DatDatabase& db,
                                                         std::span<const vennick::dat::DatFileEntry* const> entries);

/// The archive's ids in ascending order, only those under `prefix` when given.
std::vector<std::uint32_t> sorted_ids(const vennick::dat::DatDatabase& db,
                                      const std::optional<IdPrefix>& prefix = std::nullopt);

}  // namespace vdat
