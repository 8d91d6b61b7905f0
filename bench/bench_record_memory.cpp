/*
 * Measures the peak memory of vdat commands on archives that each hold one huge compressed record.
 * All archives are written to a temporary directory before the first command runs, so a failure
 * while writing leaves no rows. Each command's median peak, less that of a run that only prints
 * the version, becomes a row beside the expanded size of what it reads. peak_vs_expanded() then
 * reduces the rows to the worst ratio.
 */
#include "bench_record_memory.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string_view>

#include "bench_diff_memory.hpp"
#include "bench_support.hpp"
#include "support/temp_dir.hpp"
#include "writer/archive_writer.hpp"
#include "writer/large_records.hpp"

namespace vennick::dat::bench {
namespace {

constexpr std::uint64_t kRecordBytes = std::uint64_t{16} << 20;

struct Archive {
  std::string path;
  double mib = 0;  ///< the record, expanded
};

// The size kept is that of the record before compression, since the ratio is taken against
// expanded bytes and not against the file on disk.
Archive write_archive(const testing::TempDir& dir, std::string_view name, std::uint32_t id, const Bytes& record) {
  testing::ArchiveBuilder builder;
  builder.add_file(id, record, {.compressed = true});
  Archive archive{dir.file(std::string(name) + ".dat").string(), static_cast<double>(record.size()) / (1 << 20)};
  builder.write(archive.path);
  return archive;
}

std::string hex(std::uint32_t id) {
  // Room for "0x", eight digits and the terminating null: 2 + 8 + 1 = 11. A 32-bit id never needs
  // more than eight digits.
  char text[11];
  std::snprintf(text, sizeof text, "0x%08X", id);
  return text;
}

void measure_into(RecordMemory& figure) {
  const testing::TempDir dir;
  const Archive wide =
      write_archive(dir, "taboo-wide", testing::kLargeTabooId, testing::taboo_of_wide_patterns(kRecordBytes));
  // The old and new archives store their records under the same id with different fill, so that
  // diff has one record to compare on both sides.
  const Archive long_old =
      write_archive(dir, "taboo-old", testing::kLargeTabooId, testing::taboo_of_long_patterns(kRecordBytes, 'o'));
  const Archive long_new =
      write_archive(dir, "taboo-new", testing::kLargeTabooId, testing::taboo_of_long_patterns(kRecordBytes, 'n'));
  const Archive names =
      write_archive(dir, "names", testing::kLargeNameFilterId, testing::name_filter_of_wide_groups(kRecordBytes));
  const Archive textures_x =
      write_archive(dir, "textures-x", testing::kLargeTextureId, testing::texture_of_ids(4'000'000, 0x06000001));
  const Archive textures_y =
      write_archive(dir, "textures-y", testing::kLargeTextureId, testing::texture_of_ids(4'000'000, 0x06000002));
  const std::string page = dir.file("page.html").string();
  const std::string taboo = hex(testing::kLargeTabooId);
  const std::string texture = hex(testing::kLargeTextureId);

  // The floor is subtracted from every row, so without it no row gets a peak.
  const std::optional<double> floor = median_vdat_peak_kib(dir, {"--version"}, 0);
  // `status` is the exit status the command is expected to end with: 0 for show, 1 for the diffs,
  // whose inputs differ. A peak of 70,656 KiB over a floor of 5,120 gives 65,536 / 1024 = 64 MiB.
  const auto row = [&](std::string command, std::vector<std::string> args, int status, double expanded_mib) {
    const std::optional<double> kib = median_vdat_peak_kib(dir, args, status);
    std::optional<double> above;
    if (kib && floor) above = (*kib - *floor) / 1024;
    figure.rows.push_back({std::move(command), above, expanded_mib});
  };
  row("show, TabooTable of wide patterns", {"show", wide.path, taboo}, 0, wide.mib);
  row("show --json --fields, the same", {"show", wide.path, taboo, "--json", "--fields"}, 0, wide.mib);
  row("show --fields, NameFilterTable of wide groups",
      {"show", names.path, hex(testing::kLargeNameFilterId), "--fields"}, 0, names.mib);
  row("show --fields, RenderTexture of 4,000,000 ids", {"show", textures_x.path, texture, "--fields"}, 0,
      textures_x.mib);
  // A comparison expands a record from each archive, so its peak is set against the sum of both
  // sizes.
  row("diff --records, TabooTables every pattern other", {"diff", long_old.path, long_new.path, "--records"}, 1,
      long_old.mib + long_new.mib);
  row("diff --records --json, the same", {"diff", long_old.path, long_new.path, "--records", "--json"}, 1,
      long_old.mib + long_new.mib);
  row("diff --records, RenderTextures every id other", {"diff", textures_x.path, textures_y.path, "--records"}, 1,
      textures_x.mib + textures_y.mib);
  row("diff --html, the same", {"diff", textures_x.path, textures_y.path, "--html", page}, 1,
      textures_x.mib + textures_y.mib);
}

}  // namespace

// One row without a peak makes the whole result empty, since a maximum over the others could
// understate it; no rows give an empty result too. Rows of 64 MiB over 16 and 96 MiB over 32 have
// ratios 4 and 3, so the result is 4.
std::optional<double> RecordMemory::peak_vs_expanded() const {
  std::optional<double> most;
  for (const RecordMemoryRow& row : rows) {
    if (!row.peak_mib) return std::nullopt;
    most = std::max(most.value_or(0.0), *row.peak_mib / row.expanded_mib);
  }
  return most;
}

RecordMemory measure_record_memory() {
  RecordMemory figure;
  if (bench_paths().vdat_executable.empty()) return figure;
  try {
    measure_into(figure);
  } catch (const std::exception& e) {  // the figures stay n/a
    std::fprintf(stderr, "vennick_dat_bench: cannot measure the memory of large records: %s\n", e.what());
  }
  return figure;
}

}  // namespace vennick::dat::bench
