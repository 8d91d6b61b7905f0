// vdat verify: reads every file of the archive (or those selected,
// cli/selection.hpp) whole,
// checks that a compressed file expands to the size its prefix declares,
// then parses every record of every record type and checks each against the
// rules of its type (record_checks/record_checks.hpp, the rules the coverage
// check applies, and more).
//
// Entries that share a block chain are failures, found from the directory
// before anything is read (vennick/dat/chain_overlap.hpp); when the stored
// sizes of the files to read add up to more than the archive holds, reading
// them would cost more than the archive's size, so nothing is read unless
// --allow-overlap asks for it. Under a selection both concern the selected
// files only: a shared chain is reported when one of its files is selected,
// naming the files it shares with whether selected or not.
//
// Records are read and parsed on several threads (get_file needs no lock);
// each outcome is stored at its record's index in the list, and everything
// is reported from that list, so the output does not depend on the threads.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_access.hpp"
#include "archive/worker_threads.hpp"
#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/progress_bar.hpp"
#include "output/json_stream.hpp"
#include "output/stdout_sink.hpp"
#include "record_checks.hpp"
#include "vennick/dat/chain_overlap.hpp"
#include "vennick/dat/file_reader.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

using namespace vennick::dat;

struct VerifyOptions {
  std::filesystem::path archive;
  SelectionArgs selection;
  bool json = false;
  bool allow_overlap = false;  ///< read every file even when the entries' chains add up past the archive
  unsigned jobs = 0;           ///< threads that read and parse; 0 = one per core
};

namespace {

constexpr std::string_view kVerifyCommand = "verify";
/// Failures listed in the text report; JSON lists them all.
constexpr std::size_t kFailuresShown = 10;

/// One file of the archive; `type` is set when it holds a record of a known type.
struct Item {
  std::uint32_t id = 0;
  std::optional<RecordType> type;
};

/// A failure as reported: a sentence, and for read failures the error's
/// debug form (in --json only).
struct Failure {
  std::string message;
  std::optional<std::string> debug;
};

struct Outcome {
  std::optional<Failure> file_failure;  ///< the file could not be read in full
  bool parsed = false;
  std::optional<Failure> record_failure;  ///< the record did not parse or broke a rule
};

struct TypeCounts {
  std::size_t found = 0;
  std::size_t parsed = 0;
  std::size_t verified = 0;
  std::size_t failed() const { return found - verified; }
};

/// The picked files, ids ascending.
std::vector<Item> files_to_verify(std::span<const PickedFile> picked) {
  std::vector<Item> items;
  items.reserve(picked.size());
  for (const PickedFile& file : picked) items.push_back({file.id, record_type_of(file.id)});
  return items;
}

/// Reads the file whole (FileReader::get_whole_file_into): a compressed
/// file that expands to another size than its prefix declares is a failure
/// of the file, and its record is still parsed from the bytes it gave.
/// `bytes` is the thread's buffer, reused from file to file.
Outcome verify_one(FileReader& reader, const Item& item, Bytes& bytes) {
  Outcome outcome;
  if (auto read = reader.get_whole_file_into(item.id, bytes); !read) {
    // A short expansion is the file's own failure: its sentence says it all.
    const bool short_expansion = read.error().expansion() != nullptr;
    outcome.file_failure = Failure{fetch_failure(item.id, read.error()),
                                   short_expansion ? std::nullopt : std::optional(debug_string(read.error()))};
    if (!short_expansion) return outcome;
  }
  if (!item.type) return outcome;
  const std::string_view name = record_type_name(*item.type);
  auto record = parse_record(*item.type, bytes);
  if (!record) {
    outcome.record_failure = Failure{fmt::format("{} 0x{:08X} does not parse: {}", name, item.id,
                                                 explain(vennick::dat::DatError::bin_read(record.error()))),
                                     debug_string(record.error())};
    return outcome;
  }
  outcome.parsed = true;
  if (auto broken = checks::check_record_fully(item.id, *record)) {
    outcome.record_failure = Failure{broken->text(), std::nullopt};
  }
  return outcome;
}

std::vector<Outcome> verify_all(const DatDatabase& db, const std::vector<Item>& items, unsigned jobs) {
  std::vector<Outcome> outcomes(items.size());
  ProgressBar bar(items.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    FileReader reader(db);  // one per worker thread
    Bytes bytes;
    for (std::size_t i = next++; i < items.size(); i = next++) {
      try {
        outcomes[i] = verify_one(reader, items[i], bytes);
      } catch (const std::bad_alloc&) {
        throw;  // out of memory is no fault of the file: the run ends as every command's does
      } catch (const std::length_error&) {
        throw;
      } catch (const std::exception& e) {  // a failure of this record, not a crash
        outcomes[i] = {};
        outcomes[i].file_failure = Failure{fmt::format("file 0x{:08X}: {}", items[i].id, e.what()), std::nullopt};
      }
      bar.advance();
    }
  };
  run_on_threads(jobs, items.size(), work);
  return outcomes;
}

/// A failure in the order reported: file failures by id, then record
/// failures by type in table order and by id.
struct Listed {
  std::uint32_t id;
  std::optional<RecordType> type;  ///< empty for a file failure
  const Failure* failure;
};

struct Summary {
  TypeCounts files;  ///< found: files read; verified: read in full with the declared size
  std::array<TypeCounts, kRecordTypes.size()> counts{};
  std::vector<Listed> failures;
  std::size_t records_found() const {
    std::size_t n = 0;
    for (const TypeCounts& c : counts) n += c.found;
    return n;
  }
  std::size_t records_failed() const {
    std::size_t n = 0;
    for (const TypeCounts& c : counts) n += c.failed();
    return n;
  }
};

/// One failure per group of entries that share a chain and hold a file of
/// `items`, listed under the group's first such file and naming the others
/// of the group.
std::vector<Listed> overlap_failures(const ChainOverlap& overlap, const std::vector<Item>& items,
                                     std::vector<Failure>& sentences) {
  sentences.reserve(overlap.shared_starts.size());  // the listed failures point into it
  const auto is_item = [&](std::uint32_t id) {
    return std::ranges::binary_search(items, id, {}, &Item::id);  // items are in id order
  };
  std::vector<Listed> listed;
  for (const std::vector<std::uint32_t>& group : overlap.shared_starts) {
    const auto first = std::ranges::find_if(group, is_item);
    if (first == group.end()) continue;
    std::vector<std::uint32_t> ordered{*first};  // the file reported, then the others in id order
    for (const std::uint32_t id : group) {
      if (id != *first) ordered.push_back(id);
    }
    sentences.push_back(Failure{shared_chain(ordered), std::nullopt});
    listed.push_back({*first, std::nullopt, &sentences.back()});
  }
  return listed;
}

/// The stored sizes of `items` added up: what reading each of them once reads.
std::uint64_t stored_bytes(const DatDatabase& db, const std::vector<Item>& items) {
  std::uint64_t total = 0;
  for (const Item& item : items) {
    if (const auto entry = db.files().find(item.id); entry != db.files().end()) total += entry->second.size;
  }
  return total;
}

Summary summarize(const std::vector<Item>& items, const std::vector<Outcome>& outcomes, std::vector<Listed> first) {
  Summary summary;
  summary.failures = std::move(first);
  std::vector<Listed> record_failures;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Outcome& outcome = outcomes[i];
    ++summary.files.found;
    if (outcome.file_failure) {
      summary.failures.push_back({items[i].id, std::nullopt, &*outcome.file_failure});
    } else {
      ++summary.files.verified;
    }
    if (!items[i].type) continue;
    TypeCounts& counts = summary.counts[static_cast<std::size_t>(*items[i].type)];
    ++counts.found;
    if (outcome.parsed) ++counts.parsed;
    // A record whose file could not be read is not parsed, so it counts as
    // failed; its failure is the file's, listed once.
    if (outcome.parsed && !outcome.record_failure) ++counts.verified;
    if (outcome.record_failure) record_failures.push_back({items[i].id, items[i].type, &*outcome.record_failure});
  }
  std::stable_sort(record_failures.begin(), record_failures.end(),
                   [](const Listed& a, const Listed& b) { return *a.type < *b.type; });
  summary.failures.insert(summary.failures.end(), record_failures.begin(), record_failures.end());
  return summary;
}

std::string row(std::string_view label, const TypeCounts& c, bool with_parsed = true) {
  const std::string parsed = with_parsed ? std::to_string(c.parsed) : "-";
  return fmt::format("{:<16} {:>8} {:>8} {:>8} {:>8}\n", label, c.found, parsed, c.verified, c.failed());
}

std::string as_text(const Summary& summary) {
  std::string text = fmt::format("{:<16} {:>8} {:>8} {:>8} {:>8}\n", "type", "found", "parsed", "verified", "failed");
  text += row("files read", summary.files, false);
  TypeCounts total;
  for (const RecordTypeInfo& info : kRecordTypes) {
    const TypeCounts& c = summary.counts[static_cast<std::size_t>(info.type)];
    text += row(info.name, c);
    total.found += c.found;
    total.parsed += c.parsed;
    total.verified += c.verified;
  }
  text += row("total records", total);
  const std::size_t failures = summary.failures.size();
  if (failures != 0) {
    const std::size_t shown_count = std::min(kFailuresShown, failures);
    text += shown_count < failures ? fmt::format("\nfirst {} of {} failures:\n", shown_count, failures)
                                   : fmt::format("\nfailures:\n");
    for (std::size_t k = 0; k < shown_count; ++k) {
      const Listed& listed = summary.failures[k];
      text += fmt::format("  0x{:08X}  {}\n", listed.id, listed.failure->message);
    }
    if (shown_count < failures) {
      text += fmt::format("  ... and {} more; vdat verify --json lists them all\n", failures - shown_count);
    }
  }
  const std::size_t files_failed = summary.files.failed();
  if (failures == 0) {
    text += total.found == 0 ? fmt::format("\nOK: all {} file(s) read; no record of any record type in this archive\n",
                                           summary.files.found)
                             : fmt::format("\nOK: all {} file(s) read, all {} record(s) verified\n",
                                           summary.files.found, total.found);
  } else {
    text += fmt::format("\nFAILED: {} of {} file(s) could not be read in full, {} of {} record(s) failed\n",
                        files_failed, summary.files.found, summary.records_failed(), total.found);
  }
  return text;
}

void write_counts(JsonStream& json, std::string_view name, const TypeCounts& c, bool with_parsed = true) {
  json.key(name);
  json.begin_object();
  json.member("found", c.found);
  if (with_parsed) json.member("parsed", c.parsed);
  json.member("verified", c.verified);
  json.member("failed", c.failed());
  json.end_object();
}

/// The counts and every failure as one JSON object, written as it goes.
bool write_json(const Summary& summary) {
  StdoutSink out(kVerifyCommand);
  JsonStream json(out);
  json.begin_object();
  json.member("ok", summary.failures.empty());
  write_counts(json, "files", summary.files, false);
  json.member("records", summary.records_found());
  json.member("failed", summary.records_failed());
  json.key("types");
  json.begin_object();
  for (const RecordTypeInfo& info : kRecordTypes) {
    write_counts(json, info.name, summary.counts[static_cast<std::size_t>(info.type)]);
  }
  json.end_object();
  json.key("failures");
  json.begin_array();
  for (const Listed& listed : summary.failures) {
    json.begin_object();
    json.member("id", listed.id);
    json.member("type", listed.type ? record_type_name(*listed.type) : std::string_view("file"));
    json.member("message", listed.failure->message);
    if (listed.failure->debug) json.member("debug", *listed.failure->debug);
    json.end_object();
  }
  json.end_array();
  json.end_object();
  out.write("\n");
  return out.flush();
}

}  // namespace

int run_verify(const VerifyOptions& options) {
  const auto db = open_archive(kVerifyCommand, options.archive);
  if (!db) return kExitFailure;
  const Selection selection(options.selection);
  const auto picked = pick_files(selection, sorted_ids(*db), kVerifyCommand, kExitFailure);
  if (!picked) return picked.error();
  const auto items = files_to_verify(*picked);
  const ChainOverlap overlap = find_chain_overlap(*db);
  // Without a selection this is the sum over every entry, as the overlap found it.
  if (const std::uint64_t to_read = stored_bytes(*db, items);
      to_read > overlap.archive_size && !options.allow_overlap) {
    report(kVerifyCommand,
           "the entries' block chains overlap: reading {} would read {} bytes of an archive of {}; nothing "
           "was read (--allow-overlap reads them all the same)",
           selection.everything() ? "every file" : "the selected files", to_read, overlap.archive_size);
    return kExitFailure;
  }
  std::vector<Failure> sentences;
  std::vector<Listed> shared = overlap_failures(overlap, items, sentences);
  const auto outcomes = verify_all(*db, items, options.jobs);
  const Summary summary = summarize(items, outcomes, std::move(shared));
  const bool written = options.json ? write_json(summary) : print_out(kVerifyCommand, as_text(summary));
  if (!written) return kExitFailure;
  return summary.failures.empty() ? kExitOk : kExitFailure;
}

namespace {
const bool verify_registered = register_command(
    {"verify", "Read every file, then parse and check every record; exit 0 only when all pass", 60,
     [](CLI::App& cmd) -> CommandRun {
       auto options = std::make_shared<VerifyOptions>();
       auto archive = std::make_shared<std::string>();
       add_archive(cmd, *archive);
       add_selection(cmd, options->selection);
       cmd.add_flag("--json", options->json, "Write the counts and every failure as one JSON object");
       cmd.add_option("-j,--jobs", options->jobs, "Threads that read and parse (0: one per core)")
           ->check(CLI::Range(0u, 256u));
       cmd.add_flag("--allow-overlap", options->allow_overlap,
                    "Read every file even when the entries' chains overlap past the archive's size (the work may "
                    "then be many times the archive)");
       cmd.footer(
           "Exit status: 0 every file read whole and every record passed; 1 the archive cannot be opened, it holds "
           "no file of an id named, a file cannot be read whole, a record fails to parse or breaks a rule, or the "
           "report cannot be "
           "written; 2 a usage error.");
       return [options, archive] {
         options->archive = *archive;
         return run_verify(*options);
       };
     }});
}  // namespace

}  // namespace vdat
