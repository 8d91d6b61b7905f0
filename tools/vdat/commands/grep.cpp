// vdat grep: finds text in the records of one or more archives, bytes in
// their files, or the records that refer to an id.
//
// A text search reads the records of every record type and matches PATTERN
// against each value their text shows (records/record_text.hpp): numbers
// as `vdat show` writes them (ids in hex), strings decoded, before they are
// quoted. --bytes reads every file, records or not, and finds the bytes in
// its expanded bytes. --id finds the records with a u32 field equal to the
// id, apart from a record's own id field when it holds the record's id.
//
// Files are read and searched on every core; their output is written in id
// order as each file's turn comes (grep/ordered_output.hpp), so that it does
// not depend on the threads and what is held stays bounded however many
// matches a file or a run of files gives. -l stops searching a file at its
// first match, -q the whole search (files after the first that matches are
// passed by).
//
// Entries that share a block chain past the archive's size are refused
// before anything is read, as verify refuses them, unless --allow-overlap.
//
// The exit status is grep's: 0 something was found, 1 nothing, 2 trouble (an
// archive that cannot be opened, a file that cannot be read whole, a record
// that does not parse, output that cannot be written), even when something
// was found; each trouble is reported on standard error (unless -s) and the
// search goes on. With -q a match gives 0 whatever the troubles, as grep's.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <exception>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_access.hpp"
#include "archive/worker_threads.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/selection.hpp"
#include "grep/byte_pattern.hpp"
#include "grep/file_search.hpp"
#include "grep/match_excerpt.hpp"
#include "grep/ordered_output.hpp"
#include "grep/text_pattern.hpp"
#include "output/json_stream.hpp"
#include "output/stdout_sink.hpp"
#include "records/record_text.hpp"
#include "vennick/dat/chain_overlap.hpp"
#include "vennick/dat/file_reader.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

constexpr std::string_view kGrepCommand = "grep";
enum class GrepReport {
  Lines,   ///< each match
  Counts,  ///< -c: the matches of each file that has some
  Files,   ///< -l: the id of each file that has a match
  Quiet,   ///< -q: nothing; the first match ends the search
};

struct GrepOptions {
  std::optional<std::string> pattern;
  std::optional<std::string> bytes;
  std::optional<std::uint32_t> id;
  std::vector<std::string> types;
  std::vector<std::filesystem::path> archives;
  TextPatternOptions text;
  GrepReport report = GrepReport::Lines;
  bool json = false;
  bool no_messages = false;    ///< -s: troubles of archives, files and records change the status only
  bool allow_overlap = false;  ///< read every file even when the entries' chains add up past the archive
  unsigned jobs = 0;
};

/// What one file gave: its output (what is left of it once written in
/// part), its matches, and why it could not be searched (reported on
/// standard error, in id order with the output).
struct FileOutcome {
  std::string out;
  std::size_t matches = 0;
  std::optional<std::string> trouble;
};

/// Searches the files of one archive and writes what each gives.
class ArchiveSearch {
 public:
  ArchiveSearch(const GrepOptions& options, const GrepSearch& search, std::string label)
      : options_(options), search_(search), label_(std::move(label)) {}

  /// Searches file `id`; `progress(out)` is called as the output grows.
  template <typename Progress>
  FileOutcome search_file(FileReader& reader, std::uint32_t id, Bytes& bytes, const Progress& progress) const {
    FileOutcome outcome;
    const std::optional<RecordType> type = record_type_of(id);
    if (auto read = read_whole_file(reader, id, bytes); !read) {
      outcome.trouble = read.error();
      return outcome;
    }
    // -c counts every match; the others need the first alone, or each line.
    const bool each_match = options_.report == GrepReport::Lines || options_.report == GrepReport::Counts;
    auto searched = vdat::search_file(search_, id, bytes, [&](const FileMatch& match) {
      ++outcome.matches;
      if (options_.report == GrepReport::Lines) {
        outcome.out +=
            match.value ? value_line(id, *type, *match.value, match.span) : byte_line(id, type, match.span, bytes);
        progress(outcome.out);
      }
      return each_match;
    });
    if (!searched) {
      outcome.trouble = std::move(searched.error().sentence);
      return outcome;
    }
    if (outcome.matches != 0 && (options_.report == GrepReport::Counts || options_.report == GrepReport::Files))
      outcome.out = summary_line(id, type, outcome.matches);
    return outcome;
  }

 private:
  /// The members every JSON line begins with.
  std::string json_start(std::uint32_t id, std::optional<RecordType> type) const {
    return fmt::format(R"({{"archive":{},"id":{},"type":{})", json_quoted(label_), id,
                       type ? json_quoted(record_type_name(*type)) : std::string("null"));
  }

  /// "ARCHIVE:0x0E00001E" (the archive only when several are searched).
  std::string text_start(std::uint32_t id) const {
    return options_.archives.size() > 1 ? fmt::format("{}:0x{:08X}", shown(label_), id) : fmt::format("0x{:08X}", id);
  }

  std::string value_line(std::uint32_t id, RecordType type, const ShownValue& value, MatchSpan match) const {
    const MatchExcerpt excerpt = excerpt_of(value.text, match);
    if (options_.json) {
      return fmt::format(R"({},"path":{},"value":{},"start":{},"end":{},"whole":{}}})"
                         "\n",
                         json_start(id, type), json_quoted(value.path), json_quoted(excerpt.text), excerpt.match.begin,
                         excerpt.match.end, !excerpt.cut_before && !excerpt.cut_after);
    }
    return fmt::format("{}:{}:{}\n", text_start(id), value.path, shown_excerpt(excerpt));
  }

  /// "0x06000010:@418:0a0b0c [deadbeef] 0d0e": the offset, and the bytes
  /// found between a few on each side.
  std::string byte_line(std::uint32_t id, std::optional<RecordType> type, MatchSpan match, const Bytes& bytes) const {
    if (options_.json) {
      return fmt::format(R"({},"offset":{},"length":{}}})"
                         "\n",
                         json_start(id, type), match.begin, match.end - match.begin);
    }
    return fmt::format("{}:@{}:{}\n", text_start(id), match.begin, shown_bytes(bytes, match));
  }

  std::string summary_line(std::uint32_t id, std::optional<RecordType> type, std::size_t matches) const {
    if (options_.json) {
      return options_.report == GrepReport::Counts ? fmt::format("{},\"count\":{}}}\n", json_start(id, type), matches)
                                                   : json_start(id, type) + "}\n";
    }
    return options_.report == GrepReport::Counts ? fmt::format("{}:{}\n", text_start(id), matches)
                                                 : text_start(id) + "\n";
  }

  const GrepOptions& options_;
  const GrepSearch& search_;
  std::string label_;
};

/// What the whole run found.
struct GrepTotals {
  std::atomic<bool> found{false};
  bool trouble = false;
};

/// Searches one archive; its matches go to `out`, its troubles to standard
/// error.
void search_archive(const GrepOptions& options, const GrepSearch& search, const std::filesystem::path& path,
                    StdoutSink& out, GrepTotals& totals) {
  const std::string label(path.native());
  // Messages name the archive when several are searched, as the matches do.
  const std::string who = options.archives.size() > 1 ? fmt::format("{}: ", shown_path(path)) : std::string();
  const auto trouble = [&](const std::string& message) {
    totals.trouble = true;
    if (!options.no_messages) report(kGrepCommand, "{}{}", who, message);
  };
  auto db = open_archive_or_why(path);
  if (!db) {
    totals.trouble = true;
    if (!options.no_messages) report(kGrepCommand, "{}", db.error());
    return;
  }
  // Entries that share a chain would have it read once for each: an archive
  // of a few blocks could cost terabytes.
  if (const ChainOverlap overlap = find_chain_overlap(*db); overlap.exceeds_archive() && !options.allow_overlap) {
    trouble(
        fmt::format("the entries' block chains overlap: reading every file would read {} bytes of an archive of "
                    "{}; nothing was read (--allow-overlap reads them all the same)",
                    overlap.stored_bytes, overlap.archive_size));
    return;
  }
  std::vector<std::uint32_t> ids;
  for (const std::uint32_t id : sorted_ids(*db)) {
    if (search.reads(id)) ids.push_back(id);
  }
  const ArchiveSearch searcher(options, search, label);
  OrderedOutput output([&](std::string_view text, const std::optional<std::string>& file_trouble) {
    if (file_trouble) trouble(*file_trouble);
    out.write(text);
  });
  const std::size_t count = ids.size();
  std::atomic<std::size_t> next{0};
  // -q: the first file found to match; the files after it are passed by,
  // and nothing of them is written.
  std::atomic<std::size_t> first_match{count};
  run_on_threads(options.jobs, count, [&] {
    FileReader reader(*db);  // one per worker thread
    Bytes bytes;
    for (;;) {
      output.wait_for_room();
      const std::size_t i = next++;
      if (i >= count || output.stopped()) return;
      if (i > first_match.load()) {
        output.finish(i, {});
        continue;
      }
      FileOutcome outcome;
      try {
        outcome = searcher.search_file(reader, ids[i], bytes, [&](std::string& text) { output.progress(i, text); });
      } catch (const std::bad_alloc&) {
        output.abort();
        throw;  // out of memory is no fault of the file: the run ends as every command's does
      } catch (const std::length_error&) {
        output.abort();
        throw;
      } catch (const std::exception& e) {  // a trouble of this file, not a crash
        outcome = {};
        outcome.trouble = fmt::format("file 0x{:08X}: {}", ids[i], e.what());
      }
      if (outcome.matches != 0) totals.found = true;
      const bool last = options.report == GrepReport::Quiet && outcome.matches != 0;
      if (last) {
        for (std::size_t first = first_match.load(); i < first && !first_match.compare_exchange_weak(first, i);) {
        }
      }
      output.finish(i, std::move(outcome.out), std::move(outcome.trouble), last);
    }
  });
}

}  // namespace

int run_grep(const GrepOptions& options) {
  GrepSearch search;
  for (const std::string& name : options.types) search.types.set(*type_index(name));  // checked by type_option_check
  if (options.bytes) {
    auto bytes = BytePattern::parse(*options.bytes);
    if (!bytes) return usage_error(kGrepCommand, fmt::format("--bytes '{}': {}", shown(*options.bytes), bytes.error()));
    search.bytes = std::move(*bytes);
  } else if (options.id) {
    search.id = options.id;
  } else {
    auto text = TextPattern::compile(*options.pattern, options.text);
    if (!text)
      return usage_error(kGrepCommand, fmt::format("bad PATTERN '{}': {}", shown(*options.pattern), text.error()));
    search.text = std::move(*text);
  }
  GrepTotals totals;
  StdoutSink out(kGrepCommand);
  for (const std::filesystem::path& archive : options.archives) {
    if (options.report == GrepReport::Quiet && totals.found) break;
    search_archive(options, search, archive, out, totals);
  }
  if (!out.flush()) return kExitUsage;
  if (options.report == GrepReport::Quiet && totals.found) return kExitOk;
  if (totals.trouble) return kExitUsage;
  return totals.found ? kExitOk : kExitFailure;
}

namespace {

const CLI::Validator kIdOption(
    [](std::string& text) -> std::string {
      auto id = parse_id(text);
      return id ? std::string() : id.error();
    },
    "ID");

struct GrepArguments {
  std::string first;              ///< PATTERN, or the first archive with --bytes or --id
  std::vector<std::string> rest;  ///< the archives
  std::string bytes;
  std::string id;
  bool count = false;
  bool files = false;
  bool quiet = false;
};

const bool grep_registered = register_command(
    {"grep", "Find text in the records, bytes in the files, or the records that refer to an id", 55,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<GrepOptions>();
       auto args = std::make_shared<GrepArguments>();
       cmd.add_option("PATTERN", args->first,
                      "What to find in the records' text: a regular expression (RE2 syntax), or a literal with -F; "
                      "left out with --bytes or --id")
           ->required();
       cmd.add_option("ARCHIVE", args->rest, "The archive files; the matches of each are named by it when several");
       auto* bytes = cmd.add_option("--bytes", args->bytes,
                                    "Find these bytes, in hex (de ad be ef), in every file's expanded bytes instead");
       auto* id = cmd.add_option("--id", args->id,
                                 "Find the records with a u32 field equal to this id, hex or decimal (a record's own "
                                 "id left out)")
                      ->check(kIdOption);
       bytes->excludes(id);
       auto* ignore_case =
           cmd.add_flag("-i,--ignore-case", options->text.ignore_case, "Match letters of either case (Unicode)");
       auto* fixed = cmd.add_flag("-F,--fixed-strings", options->text.fixed_strings,
                                  "PATTERN is a literal text, not a regular expression");
       for (CLI::Option* text_only : {ignore_case, fixed}) {
         text_only->excludes(bytes);
         text_only->excludes(id);
       }
       cmd.add_option("--type", options->types,
                      "Only files of this record type, or 'other' (files of no record type); may be repeated")
           ->type_name("TYPE")
           ->allow_extra_args(false)
           ->check(type_option_check());
       auto* count = cmd.add_flag("-c,--count", args->count, "Write the number of matches of each file that has any");
       auto* files = cmd.add_flag("-l,--files-with-matches", args->files, "Write only the ids of the files that match");
       count->excludes(files);
       cmd.add_flag("-q,--quiet", args->quiet,
                    "Write nothing; exit with 0 at the first match, even after trouble, and search no further");
       cmd.add_flag("-s,--no-messages", options->no_messages,
                    "No messages about archives, files and records that cannot be read (the status still says so)");
       cmd.add_flag("--json", options->json, "Write JSON lines: an object for each match (or file, with -c or -l)");
       cmd.add_option("-j,--jobs", options->jobs, "Threads that read and search (0: one per core)")
           ->check(CLI::Range(0u, 256u));
       cmd.add_flag("--allow-overlap", options->allow_overlap,
                    "Read every file even when the entries' chains overlap past the archive's size (the work may "
                    "then be many times the archive)");
       cmd.footer(
           "PATTERN is matched against each value a record's text shows (vdat show): numbers as written there, ids "
           "in hex (0x06000010), strings decoded; a line is ID:PATH:VALUE, the value escaped and cut around the "
           "match when long. --bytes lines are ID:@OFFSET:BYTES.\n"
           "Exit status: 0 something was found; 1 nothing was found; 2 a usage error, or trouble: an archive "
           "that cannot be opened, a file that cannot be read whole, a record that does not parse, or output "
           "that cannot be written (even when something was found, unless -q).");
       return [options, args, bytes, id] {
         std::vector<std::string> archives = args->rest;
         if (bytes->count() != 0 || id->count() != 0) {
           archives.insert(archives.begin(), args->first);
           if (bytes->count() != 0) options->bytes = args->bytes;
           if (id->count() != 0) options->id = *parse_id(args->id);
         } else {
           options->pattern = args->first;
         }
         if (archives.empty()) return usage_error(kGrepCommand, "ARCHIVE is required");
         options->archives.assign(archives.begin(), archives.end());
         options->report = args->quiet   ? GrepReport::Quiet
                           : args->count ? GrepReport::Counts
                           : args->files ? GrepReport::Files
                                         : GrepReport::Lines;
         return run_grep(*options);
       };
     },
     kExitUsage});
}  // namespace

}  // namespace vdat
