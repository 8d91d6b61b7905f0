// vennick_dat_bench: runs every benchmark, then prints each figure beside its
// baseline and the ratios and sizes that the performance goals are stated in.
//
//   vennick_dat_bench --data-dir=DIR [--check=PATH] [Google Benchmark flags]
//
// DIR holds what vennick_dat_bench_data generated. PATH is the check
// executable (by default the one built beside this program).

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "bench_archives.hpp"
#include "bench_diff_memory.hpp"
#include "bench_memory.hpp"
#include "bench_record_memory.hpp"
#include "bench_support.hpp"

namespace {

namespace bench = vennick::dat::bench;
using bench::Figure;
using bench::figures;
namespace names = bench::names;

/// Console output as usual; besides, keeps every benchmark's figures: the
/// median aggregate when there were repetitions, else the run itself.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  // Google Benchmark colours whenever TERM is set; only a terminal gets colours here.
  FigureReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}

  // Google Benchmark may call this several times for one benchmark, with the single repetitions
  // and with their aggregates. Both kinds are kept apart here, and publish() chooses between them
  // once everything has run.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A skipped or failed run leaves no figure at all, which the summary shows as n/a rather
      // than as a zero time.
      if (run.error_occurred) continue;
      // function_name is the registered name without suffixes such as /real_time, so it matches
      // the constants in bench::names that the summary searches for.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        // Other aggregates, such as the mean and the standard deviation, are dropped; they must
        // not land in singles_ either, where they would be taken for repetitions.
        if (run.aggregate_name == "median") medians_[name] = to_figure(run);
      } else {
        singles_[name].push_back(to_figure(run));
      }
    }
  }

  /// Moves the kept figures into bench::figures().
  void publish() {
    // Handles benchmarks that reported no median aggregate. A list in singles_ is created by its
    // first push_back, so it holds at least one run, as median_of() needs; with a single run the
    // median is that run.
    for (auto& [name, runs] : singles_) {
      if (!medians_.contains(name)) figures()[name] = median_of(runs);
    }
    for (auto& [name, figure] : medians_) figures()[name] = figure;
  }

 private:
  // Turns a run into seconds per iteration whatever its display unit. GetAdjustedRealTime() is
  // already per iteration but in the run's unit, and the multiplier is units per second: 2.5 in
  // milliseconds becomes 2.5 / 1000 = 0.0025 s.
  static Figure to_figure(const Run& run) {
    Figure figure;
    figure.seconds_per_iteration = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    // The counters arrive finished, so bytes_per_second and items_per_second, which come from
    // SetBytesProcessed and SetItemsProcessed, are stored here as rates beside the benchmark's own
    // counters.
    for (const auto& [key, counter] : run.counters) figure.counters[key] = counter.value;
    return figure;
  }

  /// Median of each value on its own, as Google Benchmark's median aggregate does.
  static Figure median_of(std::vector<Figure>& runs) {
    // Takes its list by value because it sorts it, and needs at least one element. {3, 1, 2} gives
    // values[1] = 2 after sorting; {1, 2, 3, 4} gives (values[1] + values[2]) / 2 = 2.5.
    const auto median = [](std::vector<double> values) {
      std::sort(values.begin(), values.end());
      const std::size_t n = values.size();
      return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    };
    Figure result;
    std::vector<double> times;
    for (const Figure& f : runs) times.push_back(f.seconds_per_iteration);
    result.seconds_per_iteration = median(times);
    // The first run decides which counters the result has; repetitions of one benchmark run the
    // same code and set the same counters.
    for (const auto& [key, value] : runs.front().counters) {
      std::vector<double> values;
      for (const Figure& f : runs) values.push_back(f.counter(key));
      result.counters[key] = median(values);
    }
    return result;
  }

  // Keyed by function name; an entry here takes precedence over the one in singles_ when
  // published.
  std::map<std::string, Figure> medians_;
  // The non-aggregate runs under their function name, in the order reported.
  std::map<std::string, std::vector<Figure>> singles_;
};

// Null when the benchmark was filtered out on the command line, was skipped with an error, or has
// not been published yet. The helpers below turn that into an empty optional, so a partial run
// still prints a whole summary.
const Figure* find_figure(std::string_view name) {
  const auto it = figures().find(name);
  return it == figures().end() ? nullptr : &it->second;
}

// Tests for the counter before reading it, so that a counter nobody set stays distinct from one
// whose value is zero.
std::optional<double> counter_of(std::string_view name, std::string_view counter) {
  const Figure* f = find_figure(name);
  if (f == nullptr || !f->counters.contains(counter)) return std::nullopt;
  return f->counter(counter);
}

// Wall time of one iteration in seconds, independent of the unit the benchmark prints in.
std::optional<double> seconds_of(std::string_view name) {
  const Figure* f = find_figure(name);
  if (f == nullptr) return std::nullopt;
  return f->seconds_per_iteration;
}

std::optional<double> bytes_per_second(std::string_view name) { return counter_of(name, "bytes_per_second"); }
std::optional<double> items_per_second(std::string_view name) { return counter_of(name, "items_per_second"); }

// Empty when either side is missing or the divisor is not positive, so a skipped baseline prints
// n/a instead of infinity or a misleading number.
std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
  if (!a || !b || *b <= 0) return std::nullopt;
  return *a / *b;
}

// Divides by scale before formatting, so scale is the size of the printed unit: 0.25 s with a
// scale of 1e-3 prints as 250.00 ms. The format text is a parameter, not a constant, hence
// fmt::runtime; a malformed one throws when it is used instead of failing to compile.
std::string show(std::optional<double> value, std::string_view format_text, double scale = 1) {
  if (!value) return "n/a";
  return fmt::format(fmt::runtime(format_text), *value / scale);
}

// Decimal gigabytes, 1e9 bytes, whereas the sizes in the summary are in MiB of 2^20 bytes.
std::string gbps(std::optional<double> value) { return show(value, "{:.3f} GB/s", 1e9); }
std::string ms(std::optional<double> value) { return show(value, "{:.2f} ms", 1e-3); }

void row(std::string_view what, std::string_view figure) { fmt::print("    {:<60} {:>18}\n", what, figure); }

/// Peak resident memory of one pass of bulk extraction, over what the
/// process held before it, beside the largest file. Measured before the
/// benchmarks run, while the heap holds no freed memory that the pass could
/// reuse without it showing.
struct MemoryFigure {
  // Empty when the archive could not be opened, the peak could not be reset, a file could not be
  // fetched or a status line was absent.
  std::optional<double> growth_mib;
  double largest_file_mib = 0;
};

// Reads one value from the process status file, where a line looks like "VmRSS:   51200 kB". The
// colon must directly follow the key, so a key that merely begins a longer one does not match.
// std::stod skips the leading blanks and stops at the unit.
std::optional<double> status_kib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::stod(line.substr(key.size() + 1));
    }
  }
  return std::nullopt;
}

// Opens the archive and lists the ids before taking the starting size, so the index and the id
// list are not counted as growth. The buffer and the reader are created afterwards, so whatever
// memory they take during the pass is. An early return leaves growth_mib empty but keeps what was
// already filled in.
MemoryFigure measure_bulk_memory() {
  MemoryFigure figure;
  const auto db = bench::shared_archive(bench::kBulkArchiveName);
  if (!db) return figure;
  const std::vector<std::uint32_t> ids = bench::ids_in_storage_order(**db);
  for (const auto& [id, entry] : (*db)->files()) {
    figure.largest_file_mib = std::max(figure.largest_file_mib, static_cast<double>(entry.size) / (1 << 20));
  }
  // Writing 5 resets the peak (VmHWM) to the present resident size.
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    // The stream buffers the digit, so a refusal by the kernel shows only once it is flushed.
    // Without a reset the peak could date from earlier work, and the growth would be overstated.
    reset.flush();
    if (!reset) return figure;
  }
  // Read after the reset and before the pass; together with the peak read at the end it bounds the
  // memory this pass added.
  const auto before = status_kib("VmRSS");
  vennick::dat::Bytes buffer;
  vennick::dat::FileReader reader(**db);
  for (const std::uint32_t id : ids) {
    if (!bench::fetch_file(reader, id, buffer)) return figure;
  }
  const auto peak = status_kib("VmHWM");
  // Both values are in KiB: a start of 51200 and a peak of 71680 give 20480 / 1024 = 20 MiB.
  if (before && peak) figure.growth_mib = (*peak - *before) / 1024;
  return figure;
}

/// The memory figures measured before the benchmarks run.
struct Memory {
  MemoryFigure bulk;
  bench::OpenMemory open;
  bench::OpenAttackMemory open_attack;
  bench::DiffMemory diff;
  bench::RecordMemory records;
};

// Prints numbered sections of figures, then one "name: value" line per ratio or size. It reads the
// benchmark results from bench::figures(), so FigureReporter::publish() must have run before it;
// the memory results come in as the argument.
void print_summary(const Memory& measured) {
  const MemoryFigure& memory = measured.bulk;
  // The console reporter writes through std::cout and the summary through C stdout; flushing first
  // keeps the benchmark table ahead of the summary.
  std::cout.flush();
  fmt::print("\n== vennick-dat: each figure beside its baseline (median over repetitions) ==\n");

  fmt::print("1. bulk extraction of {} ({} files, {} MiB payload); goal: at least 0.7 of sequential reads\n",
             bench::kBulkArchiveName, show(counter_of(names::kBulkGetFile, "files"), "{:.0f}"),
             show(counter_of(names::kBulkGetFile, "payload_MiB"), "{:.1f}"));
  row(bench::kFetchReusesBuffers ? "get_file_into of every file, storage order"
                                 : "get_file of every file, storage order",
      gbps(bytes_per_second(names::kBulkGetFile)));
  row("sequential 1 MiB reads of the archive file", gbps(bytes_per_second(names::kBulkSequential)));
  row("peak resident memory of one pass, above the process before it", show(memory.growth_mib, "{:.1f} MiB"));
  row("  the largest file", fmt::format("{:.1f} MiB", memory.largest_file_mib));

  fmt::print("2. random access, 20000 uncompressed files of {}; goal: at least 0.85 of one read per file\n",
             bench::kManyFileArchiveName);
  row(bench::kFetchReusesBuffers ? "get_file_into" : "get_file",
      show(items_per_second(names::kRandomGetFile), "{:.1f} k files/s", 1e3));
  row("one exact positioned read per file", show(items_per_second(names::kRandomOneRead), "{:.1f} k files/s", 1e3));

  fmt::print("3. opening {} ({} entries); goals: at most 0.7 of the map build, at most 48 bytes per entry\n",
             bench::kManyFileArchiveName, show(counter_of(names::kOpen, "entries"), "{:.0f}"));
  row("DatDatabase::open", ms(seconds_of(names::kOpen)));
  row("the same entries into a std::unordered_map, from memory", ms(seconds_of(names::kMapBuild)));
  row("peak resident memory of a process opening it", show(measured.open.with_archive_kib, "{:.0f} KiB"));
  row("  the same process opening an empty archive", show(measured.open.with_empty_archive_kib, "{:.0f} KiB"));
  fmt::print("   100,000 tiny files, ids in a run against ids chosen to collide in the index; goal: at most 3 times\n");
  row("DatDatabase::open, ordinary ids", ms(seconds_of(names::kOpenOrdinaryIds)));
  row("DatDatabase::open, colliding ids", ms(seconds_of(names::kOpenCollidingIds)));
  fmt::print("   a {:.1f} MiB archive whose directory nodes share their bytes; goal: at most 4 times the archive\n",
             measured.open_attack.archive_mib);
  row("peak resident memory DatDatabase::open adds", show(measured.open_attack.added_kib, "{:.0f} KiB"));

  fmt::print(
      "4. LRS expansion of {} MiB of this machine's files ({} files, {} chunks; LRS {} MiB, LZ4 {} MiB); goal: at "
      "least 0.5 of LZ4 and 5 times the byte-at-a-time decoder\n",
      show(counter_of(names::kLrsLibrary, "raw_MiB"), "{:.0f}"),
      show(counter_of(names::kLrsLibrary, "source_files"), "{:.0f}"),
      show(counter_of(names::kLrsLibrary, "chunks"), "{:.0f}"),
      show(counter_of(names::kLrsLibrary, "lrs_MiB"), "{:.1f}"),
      show(counter_of(names::kLrsLibrary, "lz4_MiB"), "{:.1f}"));
  row("decompress_lrs_into (output bytes)", gbps(bytes_per_second(names::kLrsLibrary)));
  row("LZ4_decompress_safe on the same chunks", gbps(bytes_per_second(names::kLrsLz4)));
  row("byte-at-a-time reference decoder", gbps(bytes_per_second(names::kLrsStraightforward)));

  fmt::print("5. parsing the records of {} (unpack, beside copying the same bytes)\n", bench::kManyFileArchiveName);
  // Benchmark names are built from the record type's name, so a type added to kRecordTypes gets
  // its two rows here without further change, showing n/a if no benchmark ran under those names.
  for (const vennick::dat::RecordTypeInfo& info : vennick::dat::kRecordTypes) {
    const std::string_view type = info.name;
    const std::string unpack = names::parse_unpack(type);
    const std::string copy = names::parse_copy(type);
    const std::optional<double> count = counter_of(unpack, "records");
    // An absent count does not compare equal to 1.0, so a type without a figure reads "n/a
    // records".
    row(fmt::format("{}::unpack ({} {}, {} B on average)", type, show(count, "{:.0f}"),
                    count == 1.0 ? "record" : "records", show(counter_of(unpack, "avg_bytes"), "{:.0f}")),
        show(items_per_second(unpack), "{:.3f} M records/s", 1e6));
    row("  copying the same bytes", show(items_per_second(copy), "{:.3f} M records/s", 1e6));
  }

  fmt::print("6. the check executable end to end on {}, a new process each run; goal: at most 3 times no case\n",
             bench::kManyFileArchiveName);
  row("e7_new_parsers_retail_coverage (wall time)", ms(seconds_of(names::kCheck)));
  row("  the same executable running no case", ms(seconds_of(names::kCheckFloor)));
  // Repeats the figure of section 3, to show how much of the process's wall time opening the
  // archive accounts for.
  row("  DatDatabase::open alone (from 3.)", ms(seconds_of(names::kOpen)));

  fmt::print("7. vdat info on {}, a new process each run; goal: at most 5 times vdat --version\n",
             bench::kManyFileArchiveName);
  row("vdat info (wall time)", ms(seconds_of(names::kVdatInfo)));
  row("  vdat --version", ms(seconds_of(names::kVdatVersion)));

  fmt::print("8. vdat diff of {} against {} (about 1% of files changed; {} MiB payload on both sides)\n",
             bench::kManyFileArchiveName, bench::kChangedManyFileArchiveName,
             show(counter_of(names::kDiffVdat, "payload_MiB"), "{:.1f}"));
  row("vdat diff, every core (wall time, process included)", ms(seconds_of(names::kDiffVdat)));
  row(bench::kFetchReusesBuffers ? "get_file_into of every file of both, one thread"
                                 : "get_file of every file of both, one thread",
      ms(seconds_of(names::kDiffBulkReads)));

  fmt::print(
      "9. extracting every file of {} in a new process, beside tar -xf of a tar of the same files on the same "
      "disk; goals: at most 1.0 into a fresh directory, 1.2 over existing files\n",
      bench::kManyFileArchiveName);
  row("vdat extract into a fresh directory", ms(seconds_of(names::kExtractVdat)));
  row("  tar -xf into a fresh directory", ms(seconds_of(names::kExtractTar)));
  row("vdat extract over the same files", ms(seconds_of(names::kExtractOverVdat)));
  row("  tar -xf over the same files", ms(seconds_of(names::kExtractOverTar)));

  // These peaks were measured in separate processes before the benchmarks started, so a benchmark
  // filter on the command line does not remove them.
  const bench::DiffMemory& diff = measured.diff;
  fmt::print(
      "10. peak resident memory of vdat diff, a fresh process each (median of 3); goals: the peak above the "
      "small pair's at most 1.2 times the two largest compared files; --records the same for few and many "
      "records changed\n");
  row("2,000 small files, 20 changed", show(diff.small_pair_mib, "{:.1f} MiB"));
  row("  the same, and a 64 MiB file changed, stored plain", show(diff.large_plain_mib, "{:.1f} MiB"));
  row("  the same, and a 64 MiB file changed, stored compressed", show(diff.large_compressed_mib, "{:.1f} MiB"));
  row("  the two largest compared files (both sides, expanded)", fmt::format("{:.1f} MiB", diff.two_largest_mib));
  row(fmt::format("--records, {} of {} records changed", diff.few_changed, diff.records),
      show(diff.records_few_mib, "{:.1f} MiB"));
  row(fmt::format("--records, all {} records changed", diff.records), show(diff.records_many_mib, "{:.1f} MiB"));

  fmt::print(
      "11. peak resident memory of vdat on records of 16 MB whose counts are honest, above vdat --version's "
      "(median of 3); goal: at most 8 times the expanded bytes read\n");
  for (const bench::RecordMemoryRow& r : measured.records.rows) {
    row(r.command, fmt::format("{} of {:.1f} MiB", show(r.peak_mib, "{:.1f} MiB"), r.expanded_mib));
  }

  fmt::print(
      "12. vdat grep of {} in a new process on every core, beside get_file_into of every file on one thread; goal: "
      "the text search at most 1.5 times the bulk read\n",
      bench::kManyFileArchiveName);
  row("vdat grep of a regular expression in the records' text", ms(seconds_of(names::kGrepText)));
  row("vdat grep --bytes, every file", ms(seconds_of(names::kGrepBytes)));
  row(fmt::format("  get_file_into of every file ({} MiB), one thread",
                  show(counter_of(names::kGrepBulkRead, "payload_MiB"), "{:.1f}")),
      ms(seconds_of(names::kGrepBulkRead)));

  // The lines from here on have the measured side over its baseline. For rates a higher ratio is
  // better: 2.1 GB/s against 3.0 gives 0.70. For times and memory a lower one is better: 14 ms
  // against 20 ms also gives 0.70. Check which helper a line uses before comparing it with its
  // goal.
  const auto two = [](std::optional<double> value) { return show(value, "{:.2f}"); };
  fmt::print("\n");
  fmt::print("bulk_extract_vs_sequential_read: {}\n",
             two(ratio(bytes_per_second(names::kBulkGetFile), bytes_per_second(names::kBulkSequential))));
  fmt::print("random_access_vs_one_read_per_file: {}\n",
             two(ratio(items_per_second(names::kRandomGetFile), items_per_second(names::kRandomOneRead))));
  fmt::print("open_vs_map_build: {}\n", two(ratio(seconds_of(names::kOpen), seconds_of(names::kMapBuild))));
  fmt::print("open_colliding_vs_ordinary_ids: {}\n",
             two(ratio(seconds_of(names::kOpenCollidingIds), seconds_of(names::kOpenOrdinaryIds))));
  fmt::print("lrs_vs_lz4: {}\n", two(ratio(bytes_per_second(names::kLrsLibrary), bytes_per_second(names::kLrsLz4))));
  fmt::print("lrs_vs_straightforward: {}\n",
             two(ratio(bytes_per_second(names::kLrsLibrary), bytes_per_second(names::kLrsStraightforward))));
  fmt::print("cold_check_vs_no_case: {}\n", two(ratio(seconds_of(names::kCheck), seconds_of(names::kCheckFloor))));
  fmt::print("cold_info_vs_version: {}\n", two(ratio(seconds_of(names::kVdatInfo), seconds_of(names::kVdatVersion))));
  fmt::print("extract_vs_tar: {}\n", two(ratio(seconds_of(names::kExtractVdat), seconds_of(names::kExtractTar))));
  fmt::print("extract_over_existing_vs_tar: {}\n",
             two(ratio(seconds_of(names::kExtractOverVdat), seconds_of(names::kExtractOverTar))));
  fmt::print("open_bytes_per_entry: {}\n", show(measured.open.bytes_per_entry, "{:.1f}"));
  fmt::print("open_peak_vs_archive: {}\n", two(measured.open_attack.peak_vs_archive));
  // Compares rates, not times, so unlike the grep and open ratios a larger value here means a
  // faster diff.
  fmt::print("diff_vs_two_bulk_reads: {}\n",
             two(ratio(bytes_per_second(names::kDiffVdat), bytes_per_second(names::kDiffBulkReads))));
  // Takes off the peak of the small pair, which stands for what vdat diff needs without the large
  // file. With 20 MiB for the small pair, 148 MiB for the large one and 128 MiB for the two
  // largest files, the ratio is (148 - 20) / 128 = 1.00. Empty if either peak is missing.
  const auto above_small = [&diff](std::optional<double> large) -> std::optional<double> {
    if (!large || !diff.small_pair_mib) return std::nullopt;
    return *large - *diff.small_pair_mib;
  };
  fmt::print("diff_peak_vs_two_largest_files: {} plain, {} compressed\n",
             two(ratio(above_small(diff.large_plain_mib), diff.two_largest_mib)),
             two(ratio(above_small(diff.large_compressed_mib), diff.two_largest_mib)));
  fmt::print("diff_records_peak_many_vs_few: {}\n", two(ratio(diff.records_many_mib, diff.records_few_mib)));
  fmt::print("peak_vs_expanded_record: {}\n", two(measured.records.peak_vs_expanded()));
  // Uses the text search; the time of the --bytes search appears in section 12 but has no ratio.
  fmt::print("grep_vs_bulk_read: {}\n", two(ratio(seconds_of(names::kGrepText), seconds_of(names::kGrepBulkRead))));
  // Goal: at most 3; the peak within 64 MiB plus the largest file.
  fmt::print("export_sqlite_vs_parse_all: {}\n",
             two(ratio(seconds_of(names::kExportSqlite), seconds_of(names::kParseAll))));
  fmt::print("export_sqlite_peak_mib: {}\n", show(counter_of(names::kExportSqlite, "peak_mib"), "{:.1f}"));
  std::fflush(stdout);
}

}  // namespace

// Two hidden modes come first, for the copies of this program that the memory measurements start.
// Otherwise it reads the arguments, checks the data, registers the benchmarks, measures memory,
// runs the benchmarks and prints the summary. Wrong arguments or missing data give exit status 2;
// status 0 means the run finished, not that the goals were met.
int main(int argc, char** argv) {
  // Run again by open_bytes_per_entry(): open one archive, nothing else.
  if (argc == 2 && std::string_view(argv[1]).starts_with(bench::kMeasureOpenFlag)) {
    // Returns before Google Benchmark is initialised or anything is registered, so the child's
    // peak memory is not raised by either. What follows the flag is passed on as the rest of the
    // same argument.
    return bench::open_and_exit(std::string_view(argv[1]).substr(bench::kMeasureOpenFlag.size()));
  }
  // Run again by measure_diff_memory(): run vdat and report its peak, nothing else.
  if (argc >= 3 && std::string_view(argv[1]) == bench::kMeasurePeakFlag) return bench::run_and_print_peak(argc, argv);
  // Removes the flags Google Benchmark recognises from argv and lowers argc, so the loop below can
  // treat whatever it does not know as an error.
  benchmark::Initialize(&argc, argv);
  // A reference to the shared paths, not a copy: what is set here is what the benchmarks and
  // measurements read later.
  bench::BenchPaths& paths = bench::bench_paths();
  // Resolves the link to the real file of this program; the path /proc/self/exe itself would mean
  // a different program once another process looks it up.
  paths.self = std::filesystem::read_symlink("/proc/self/exe");
#ifdef VENNICK_BENCH_CHECK_EXECUTABLE
  // The build's default; it is set before the arguments are read so that --check= can replace it.
  paths.check_executable = VENNICK_BENCH_CHECK_EXECUTABLE;
#endif
#ifdef VENNICK_BENCH_VDAT_EXECUTABLE
  paths.vdat_executable = VENNICK_BENCH_VDAT_EXECUTABLE;
#endif
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--data-dir=")) {
      // 11 is the length of "--data-dir=", as 8 below is that of "--check=". If an option is given
      // twice, the last one counts.
      paths.data_dir = arg.substr(11);
    } else if (arg.starts_with("--check=")) {
      paths.check_executable = arg.substr(8);
    } else {
      fmt::print(stderr, "vennick_dat_bench: unknown argument {}\n", arg);
      return 2;
    }
  }
  if (paths.data_dir.empty()) {
    fmt::print(stderr, "usage: vennick_dat_bench --data-dir=DIR [--check=PATH] [benchmark flags]\n");
    return 2;
  }
  // Checked up front so that a missing file ends the run at once with a hint, not after minutes of
  // measuring.
  for (const std::string_view name : {bench::kBulkArchiveName, bench::kManyFileArchiveName, bench::kLrsCorpusName,
                                      bench::kChangedManyFileArchiveName}) {
    if (!std::filesystem::exists(paths.data_dir / name)) {
      fmt::print(stderr, "vennick_dat_bench: {} is missing; generate it with vennick_dat_bench_data {}\n",
                 (paths.data_dir / name).string(), paths.data_dir.string());
      return 2;
    }
  }
  // Both sides of every comparison read from the page cache.
  bench::warm_page_cache(paths.data_dir / bench::kBulkArchiveName);
  // The LRS corpus needs no warming, because loaded_corpus() holds it in memory before any decoder
  // is timed.
  bench::warm_page_cache(paths.data_dir / bench::kManyFileArchiveName);
  bench::warm_page_cache(paths.data_dir / bench::kChangedManyFileArchiveName);

  // Registration only records the benchmarks; they run in RunSpecifiedBenchmarks() below, which
  // sees those registered by then.
  bench::register_io_benchmarks();
  bench::register_lrs_benchmarks();
  bench::register_parse_benchmarks();
  bench::register_check_benchmarks();
  bench::register_cold_benchmarks();
  bench::register_diff_benchmarks();
  bench::register_extract_benchmarks();
  bench::register_grep_benchmarks();
  bench::register_export_benchmarks();

  Memory memory;
  // Goes first among the measurements, while this process has allocated little that a later pass
  // could reuse unnoticed.
  memory.bulk = measure_bulk_memory();
  memory.open = bench::open_bytes_per_entry();
  memory.open_attack = bench::open_peak_vs_archive();
  memory.diff = bench::measure_diff_memory();
  memory.records = bench::measure_record_memory();
  FigureReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The reporter holds its figures privately until this call; without it the summary would find
  // none of them.
  reporter.publish();
  print_summary(memory);
  benchmark::Shutdown();
  return 0;
}
