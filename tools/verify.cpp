// vdat verify: parses every record of the five types in the archive and
// checks each against the rules of its type (record_checks.hpp).
//
// Records are read and parsed on several threads (get_file needs no lock);
// each outcome is stored at its record's index in the list, and everything
// is reported from that list, so the output does not depend on the threads.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "archive_access.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "record.hpp"
#include "record_checks.hpp"
#include "record_json.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

constexpr std::string_view kCommand = "verify";
/// Failures listed in the text report; JSON lists them all.
constexpr std::size_t kFailuresShown = 10;

struct Item {
  std::uint32_t id = 0;
  RecordType type{};
};

// Three states occur: parsed without a failure is verified, parsed with a failure broke a rule of
// its type, and not parsed always carries a failure that says why.
struct Outcome {
  bool parsed = false;
  std::optional<std::string> failure;
};

struct TypeCounts {
  std::size_t found = 0;
  std::size_t parsed = 0;
  std::size_t verified = 0;
  // Counts records that could not be read or parsed together with those that broke a rule. With 10
  // found, 9 parsed and 7 verified it gives 3: one that did not parse and two that failed their
  // checks.
  std::size_t failed() const { return found - verified; }
};

/// Every record of the five types, grouped by type in table order, ids ascending.
std::vector<Item> records_to_verify(const DatDatabase& db) {
  std::vector<Item> items;
  for (const std::uint32_t id : sorted_ids(db)) {
    // Ids that belong to none of the five types are dropped here, so they appear in no count.
    if (const auto type = record_type_of(id)) items.push_back({id, *type});
  }
  // The sort must be stable: it compares types only, and the ids keep the ascending order they
  // were collected in.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.type < b.type; });
  return items;
}

// Affects only how a failed read is worded in verify_one.
bool has_fixed_id(RecordType type) {
  return type == RecordType::TabooTable || type == RecordType::NameFilterTable || type == RecordType::BadData;
}

// Stops at the first step that fails, so a record yields at most one failure message.
Outcome verify_one(const DatDatabase& db, const Item& item) {
  const std::string_view name = type_name(item.type);
  auto bytes = db.get_file(item.id);
  if (!bytes) {
    if (has_fixed_id(item.type)) {
      return {false, fmt::format("{} 0x{:08X} read error (not absence): {:?}", name, item.id, bytes.error())};
    }
    // The id is left out of this message; both reports print it beside the message.
    return {false, fmt::format("get {} bytes: {:?}", name, bytes.error())};
  }
  auto record = parse_record(item.type, *bytes);
  if (!record) return {false, fmt::format("{} 0x{:08X} parse failed: {:?}", name, item.id, record.error())};
  // An empty result from check_record means the record passed; parsed stays true either way.
  return {true, check_record(item.id, *record)};
}

// Returns one outcome per item, at the same index. A jobs value of 0 means one thread per core.
std::vector<Outcome> verify_all(const DatDatabase& db, const std::vector<Item>& items, unsigned jobs) {
  std::vector<Outcome> outcomes(items.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // Each index goes to exactly one thread, and the vector is never resized while they run, so
    // the outcomes need no lock. Every thread takes one index past the end before it stops: 3
    // items on 2 threads leave next at 5.
    for (std::size_t i = next++; i < items.size(); i = next++) {
      try {
        outcomes[i] = verify_one(db, items[i]);
      } catch (const std::exception& e) {  // e.g. out of memory: a failure of this record, not a crash
        outcomes[i] = {false, fmt::format("{} 0x{:08X}: {}", type_name(items[i].type), items[i].id, e.what())};
      }
    }
  };
  // hardware_concurrency may return 0 when the count is unknown.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // No more threads than items, but at least one. With jobs 8 and 3 items this gives 3 threads:
  // two helpers and the caller.
  const std::size_t threads = std::min<std::size_t>(jobs != 0 ? jobs : cores, std::max<std::size_t>(items.size(), 1));
  {
    // The inner scope makes the jthread destructors join every helper before outcomes is returned.
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the ones running share the work
      }
    }
    // The calling thread works too, so the list is finished even if no helper could be started.
    work();
  }
  return outcomes;
}

struct Summary {
  // Indexed by the numeric value of RecordType, which must therefore stay below the size of
  // kRecordTypes.
  std::array<TypeCounts, kRecordTypes.size()> counts{};
  std::vector<std::size_t> failed;  ///< indexes into the item list, in list order
};

// Both lists must be parallel: outcome i belongs to item i.
Summary summarize(const std::vector<Item>& items, const std::vector<Outcome>& outcomes) {
  Summary summary;
  for (std::size_t i = 0; i < items.size(); ++i) {
    TypeCounts& counts = summary.counts[static_cast<std::size_t>(items[i].type)];
    ++counts.found;
    if (outcomes[i].parsed) ++counts.parsed;
    if (outcomes[i].parsed && !outcomes[i].failure) ++counts.verified;
    if (outcomes[i].failure) summary.failed.push_back(i);
  }
  return summary;
}

std::string as_text(const std::vector<Item>& items, const std::vector<Outcome>& outcomes, const Summary& summary) {
  std::string text = fmt::format("{:<16} {:>8} {:>8} {:>8} {:>8}\n", "type", "found", "parsed", "verified", "failed");
  TypeCounts total;
  for (const RecordType type : kRecordTypes) {
    const TypeCounts& c = summary.counts[static_cast<std::size_t>(type)];
    text += fmt::format("{:<16} {:>8} {:>8} {:>8} {:>8}\n", type_name(type), c.found, c.parsed, c.verified, c.failed());
    total.found += c.found;
    total.parsed += c.parsed;
    total.verified += c.verified;
  }
  text += fmt::format("{:<16} {:>8} {:>8} {:>8} {:>8}\n", "total", total.found, total.parsed, total.verified,
                      total.failed());
  if (!summary.failed.empty()) {
    const std::size_t shown = std::min(kFailuresShown, summary.failed.size());
    // With 12 failures the heading reads "first 10 of 12 failures"; with 10 or fewer it gives no
    // numbers.
    text += shown < summary.failed.size() ? fmt::format("\nfirst {} of {} failures:\n", shown, summary.failed.size())
                                          : fmt::format("\nfailures:\n");
    for (std::size_t k = 0; k < shown; ++k) {
      const std::size_t i = summary.failed[k];
      text += fmt::format("  0x{:08X}  {}\n", items[i].id, *outcomes[i].failure);
    }
  }
  // Tested first because an archive without such records also has no failures; it counts as
  // success.
  if (total.found == 0) {
    text += "\nOK: no record of the five types in this archive\n";
  } else if (summary.failed.empty()) {
    text += fmt::format("\nOK: all {} record(s) verified\n", total.found);
  } else {
    text += fmt::format("\nFAILED: {} of {} record(s) failed\n", summary.failed.size(), total.found);
  }
  return text;
}

Json as_json(const std::vector<Item>& items, const std::vector<Outcome>& outcomes, const Summary& summary) {
  Json types = Json::object();
  for (const RecordType type : kRecordTypes) {
    const TypeCounts& c = summary.counts[static_cast<std::size_t>(type)];
    // A type with no records still gets an entry, with zeros.
    types[std::string(type_name(type))] =
        Json{{"found", c.found}, {"parsed", c.parsed}, {"verified", c.verified}, {"failed", c.failed()}};
  }
  Json failures = Json::array();
  for (const std::size_t i : summary.failed) {
    failures.push_back(
        Json{{"id", items[i].id}, {"type", type_name(items[i].type)}, {"message", *outcomes[i].failure}});
  }
  return Json{{"ok", summary.failed.empty()},
              {"records", items.size()},
              {"failed", summary.failed.size()},
              {"types", types},
              {"failures", failures}};
}

}  // namespace

// Items and outcomes stay separate lists joined by index, from verify_all through the summary to
// the report. Any failed record makes the exit code kExitFailure.
int run_verify(const VerifyOptions& options) {
  const auto db = open_archive(kCommand, options.archive);
  if (!db) return kExitFailure;
  const auto items = records_to_verify(*db);
  const auto outcomes = verify_all(*db, items, options.jobs);
  const Summary summary = summarize(items, outcomes);
  const std::string text =
      options.json ? json_text(as_json(items, outcomes, summary)) : as_text(items, outcomes, summary);
  // Output that could not be written is a failure even when every record verified.
  if (!print_out(kCommand, text)) return kExitFailure;
  return summary.failed.empty() ? kExitOk : kExitFailure;
}

}  // namespace vdat
