/*
 * Prepares an archive once so that later requests only look things up. The constructor pairs each
 * directory entry with its expanded size, sorts index lists over those entries and then tallies
 * the summary. The entries stay in ascending id order, which both find() and the tie-breaking of
 * the sorted lists depend on. The two JSON functions at the end give entries and the header the
 * form that replies use.
 */
#include "serve/served_archive.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <numeric>
#include <utility>

#include "archive/archive_access.hpp"
#include "archive/header_fields.hpp"
#include "cli/id_syntax.hpp"

namespace vdat::serve {

using namespace vennick::dat;

namespace {

// Falls back to the stored size when the expanded one is unknown. Sorting by size, the byte totals
// and the histogram all use this value, whereas entry_to_json reports null for such an entry.
std::uint64_t shown_size(const ServedEntry& e) { return e.expanded_size.value_or(e.entry->size); }

// Size classes of the distribution: powers of two up to 4 GiB.
constexpr std::size_t kSizeClasses = 34;

// Class 0 holds only empty files; otherwise the class is the number of bits in the size, so 1000
// bytes fall in class 10, for 512 to 1023. The clamp keeps huge sizes inside the histogram array.
std::size_t size_class(std::uint64_t size) {
  return size == 0 ? 0 : std::min<std::size_t>(kSizeClasses - 1, std::bit_width(size));
}

}  // namespace

ServedArchive::ServedArchive(std::filesystem::path path, DatDatabase db) : path_(std::move(path)), db_(std::move(db)) {
  std::vector<const DatFileEntry*> pointers;
  pointers.reserve(db_.files().size());
  // Points into the member db_, not the parameter, which has been moved from by now.
  for (const auto& [id, entry] : db_.files()) pointers.push_back(&entry);
  const auto sizes = expanded_sizes(db_, pointers);
  entries_.reserve(pointers.size());
  // Relies on expanded_sizes answering in the order of the pointers it was given.
  for (std::size_t i = 0; i < pointers.size(); ++i) entries_.push_back({pointers[i], sizes[i]});

  by_id_.resize(entries_.size());
  // The entries already run by id, so the id order is simply 0, 1, 2 and so on.
  std::iota(by_id_.begin(), by_id_.end(), 0u);
  auto sorted_by = [&](auto key) {
    // Starting from the id order and sorting stably is what leaves entries with equal keys in id
    // order. by_id_ must therefore be filled before this is called.
    std::vector<std::uint32_t> order = by_id_;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return key(entries_[a]) < key(entries_[b]); });
    return order;
  };
  by_size_ = sorted_by([](const ServedEntry& e) { return shown_size(e); });
  by_stored_ = sorted_by([](const ServedEntry& e) { return e.entry->size; });
  by_timestamp_ = sorted_by([](const ServedEntry& e) { return e.entry->timestamp; });
  // Reads entries_, so it comes after they are filled.
  build_summary();
}

const std::vector<std::uint32_t>& ServedArchive::order(EntryOrder order) const {
  switch (order) {
    case EntryOrder::Size:
      return by_size_;
    case EntryOrder::Stored:
      return by_stored_;
    case EntryOrder::Timestamp:
      return by_timestamp_;
    case EntryOrder::Id:
      break;
  }
  return by_id_;
}

const ServedEntry* ServedArchive::find(std::uint32_t id) const {
  // Binary search, valid only while entries_ is sorted by id. It stops at the first id not below
  // the one sought: with ids 1 and 5, looking for 3 lands on 5, hence the equality test after it.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const ServedEntry& e, std::uint32_t v) { return e.entry->id < v; });
  if (it == entries_.end() || it->entry->id != id) return nullptr;
  return &*it;
}

// Makes one pass over the entries and then turns the tallies into JSON. The tallies overlap: an
// entry counts in the total, under its type and prefix, and possibly as compressed or of unknown
// size.
void ServedArchive::build_summary() {
  struct Tally {
    std::uint64_t count = 0;
    std::uint64_t stored = 0;
    std::uint64_t expanded = 0;
    void add(const ServedEntry& e) {
      ++count;
      stored += e.entry->size;
      expanded += shown_size(e);
    }
    Json json() const { return Json{{"count", count}, {"stored_bytes", stored}, {"bytes", expanded}}; }
  };
  Tally all, compressed, unknown_size;
  std::array<Tally, kRecordTypes.size()> by_type;
  Tally other_type;
  std::map<std::uint32_t, Tally> by_prefix;
  std::array<std::uint64_t, kSizeClasses> histogram{};
  for (const ServedEntry& e : entries_) {
    all.add(e);
    if (e.entry->is_compressed()) compressed.add(e);
    if (!e.expanded_size) unknown_size.add(e);
    if (auto type = record_type_of(e.entry->id)) {
      // The enum value is the index, so the record types' values must stay below the size of
      // kRecordTypes.
      by_type[static_cast<std::size_t>(*type)].add(e);
    } else {
      other_type.add(e);
    }
    // The prefix is the id's top byte: 0x0E000010 counts under 0x0E. The map later lists the
    // prefixes in ascending order.
    by_prefix[e.entry->id >> 24].add(e);
    ++histogram[size_class(shown_size(e))];
  }
  Json types = Json::array();
  for (const RecordTypeInfo& info : kRecordTypes) {
    Json row = by_type[static_cast<std::size_t>(info.type)].json();
    row["type"] = info.name;
    row["rule"] = info.id_rule;
    types.push_back(std::move(row));
  }
  Json other = other_type.json();
  // Files of no record type form the last row, marked by a null type and carrying no rule.
  other["type"] = nullptr;
  types.push_back(std::move(other));
  Json prefixes = Json::array();
  for (const auto& [prefix, tally] : by_prefix) {
    Json row = tally.json();
    row["prefix"] = fmt::format("0x{:02X}", prefix);
    prefixes.push_back(std::move(row));
  }
  Json sizes = Json::array();
  for (std::size_t i = 0; i < kSizeClasses; ++i) {
    // The inverse of size_class: class 10 runs from 1 << 9 = 512 to (1 << 10) - 1 = 1023. The
    // shifts are 64-bit because the top classes exceed 32 bits. Empty classes after the last used
    // one are dropped below, while gaps between used ones stay.
    const std::uint64_t low = i == 0 ? 0 : std::uint64_t{1} << (i - 1);
    const std::uint64_t high = i == 0 ? 0 : (std::uint64_t{1} << i) - 1;
    sizes.push_back(Json{{"min", low}, {"max", high}, {"count", histogram[i]}});
  }
  while (!sizes.empty() && sizes.back()["count"] == 0) sizes.erase(sizes.end() - 1);

  summary_ = Json{
      {"path", path_.string()},      {"archive_size", db_.archive_size()}, {"header", header_to_json(db_.header())},
      {"files", all.json()},         {"compressed", compressed.json()},    {"unknown_size", unknown_size.json()},
      {"by_type", std::move(types)}, {"by_prefix", std::move(prefixes)},   {"size_distribution", std::move(sizes)}};
}

Json entry_to_json(const ServedEntry& e) {
  const DatFileEntry& entry = *e.entry;
  const auto type = record_type_of(entry.id);
  return Json{{"id", entry.id},
              {"id_hex", format_id(entry.id)},
              {"type", type ? Json(record_type_name(*type)) : Json(nullptr)},
              {"bit_flags", entry.bit_flags},
              {"compressed", entry.is_compressed()},
              {"offset", entry.offset},
              {"stored_size", entry.size},
              {"size", e.expanded_size ? Json(*e.expanded_size) : Json(nullptr)},
              {"timestamp", entry.timestamp},
              {"version", entry.version}};
}

Json header_to_json(const DatHeader& h) {
  std::string text;
  std::string hex;
  // Runs over every byte, so whatever follows the first zero still shows in the hex, though the
  // text stops there.
  for (std::uint8_t byte : h.version_string) {
    hex += fmt::format("{:02X}", byte);
  }
  for (std::uint8_t byte : h.version_string) {
    if (byte == 0) break;
    // Bytes are copied unchecked; invalid UTF-8 is replaced only when the reply is serialized, so
    // a dump of this value needs the replace handler.
    text += static_cast<char>(byte);
  }
  Json header = Json::object();
  for (const auto& [name, value] : header_numbers(h)) header[name] = value;
  header["version_string"] = text;
  header["version_string_hex"] = hex;
  header["version_minor"] = h.version_minor;
  return header;
}

}  // namespace vdat::serve
