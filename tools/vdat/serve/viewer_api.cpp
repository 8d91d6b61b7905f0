#include "serve/viewer_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>
#include <utility>
#include <variant>

#include "archive/archive_access.hpp"
#include "cli/id_syntax.hpp"
#include "diff/diff_compare.hpp"
#include "diff/diff_json.hpp"
#include "diff/diff_records.hpp"
#include "output/json_stream.hpp"
#include "output/text_sink.hpp"
#include "records/field_paths.hpp"
#include "serve/block_map.hpp"
#include "vennick/dat/field_span.hpp"
#include "vennick/dat/record.hpp"

namespace vdat::serve {

using namespace vennick::dat;

namespace {

/// A whole decimal number in [0, max], or nothing.
std::optional<std::uint64_t> parse_count(const std::string& text, std::uint64_t max) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end || value > max) return std::nullopt;
  return value;
}

/// The query's whole number `name` in [0, max], `fallback` when absent, or
/// the 400 reply.
std::variant<std::uint64_t, ApiReply> count_query(const QueryParam& query, const char* name, std::uint64_t fallback,
                                                  std::uint64_t max) {
  auto text = query(name);
  if (!text || text->empty()) return fallback;
  auto value = parse_count(*text, max);
  if (!value)
    return api_error(400, fmt::format("{} {:?} is not a number from 0 to {}", name, *text, max), "BadRequest");
  return *value;
}

/// Files whose id, written as 8 hex digits, starts with the digits given
/// ("0x0E00001": 0x0E000010 to 0x0E00001F): the viewer's id box.
struct IdDigits {
  std::uint32_t value = 0;
  unsigned shift = 0;
  bool matches(std::uint32_t id) const { return shift == 32 ? true : (id >> shift) == value; }
};

std::optional<IdDigits> parse_id_digits(std::string_view text) {
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return IdDigits{value, static_cast<unsigned>(4 * (8 - text.size()))};
}

ApiReply read_failure(const ServedEntry& entry, const DatError& error) {
  ApiReply reply = api_error(422, fetch_failure(entry.entry->id, error), std::string(kind_name(error.kind())));
  reply.body["entry"] = entry_to_json(entry);
  return reply;
}

ApiReply parse_failure(const ServedEntry& entry, RecordType type, ReadError error) {
  const DatError failure = DatError::bin_read(std::move(error));
  ApiReply reply = api_error(422,
                             fmt::format("file {} does not parse as {}: {}", format_id(entry.entry->id),
                                         record_type_name(type), explain(failure)),
                             std::string(kind_name(failure.kind())));
  reply.body["entry"] = entry_to_json(entry);
  reply.body["type"] = record_type_name(type);
  return reply;
}

/// The value shown beside a field: the record's own where the path names a
/// member of it (found through the field descriptions, so that a page of a
/// large record costs that page, not the record's whole JSON), else the
/// bytes as a little-endian unsigned number when they are 1, 2 or 4 (a
/// count or a skipped byte), else null.
Json shown_value(const Record* record, const FieldSpan& span, ByteSpan bytes) {
  if (record) {
    if (auto value = field_value(*record, span.path)) return std::move(*value);
  }
  if (span.offset + span.length > bytes.size()) return nullptr;
  const std::uint8_t* p = bytes.data() + span.offset;
  switch (span.length) {
    case 1:
      return p[0];
    case 2:
      return le::u16(p);
    case 4:
      return le::u32(p);
    default:
      return nullptr;
  }
}

/// A turn at reading a large record: at most kLargeRecordsAtOnce at once.
class LargeRecordTurn {
 public:
  explicit LargeRecordTurn(std::counting_semaphore<kLargeRecordsAtOnce>& turns) : turns_(turns) { turns_.acquire(); }
  ~LargeRecordTurn() { turns_.release(); }
  LargeRecordTurn(const LargeRecordTurn&) = delete;
  LargeRecordTurn& operator=(const LargeRecordTurn&) = delete;

 private:
  std::counting_semaphore<kLargeRecordsAtOnce>& turns_;
};

/// Text written into a spool.
class SpoolSink final : public TextSink {
 public:
  explicit SpoolSink(SpooledText& spool) : spool_(spool) {}
  void write(std::string_view text) override { spool_.write(text); }

 private:
  SpooledText& spool_;
};

/// file()'s answer for a large record: the same members in the same order,
/// written out as it is made instead of held as one value.
ApiReply spooled_file(const ServedEntry& entry, RecordType type, const Record& record) {
  auto spool = SpooledText::create();
  if (!spool) return api_error(500, fmt::format("cannot write the answer: {}", spool.error()), "Io");
  SpoolSink sink(**spool);
  const std::string head = Json{{"id", entry.entry->id}, {"type", record_type_name(type)}}.dump();
  sink.write(std::string_view(head).substr(0, head.size() - 1));  // without its closing brace
  sink.write(",\"record\":");
  JsonStream json(sink);
  write_record_json(json, record);
  sink.write(",\"entry\":");
  sink.write(entry_to_json(entry).dump(-1, ' ', false, Json::error_handler_t::replace));
  sink.write("}");
  if (!(*spool)->finish()) return api_error(500, "cannot write the answer: the temporary file cannot be written", "Io");
  ApiReply reply;
  reply.spooled = std::move(*spool);
  return reply;
}

}  // namespace

ApiReply api_error(int status, std::string message, std::string kind) {
  return {status, Json{{"error", std::move(message)}, {"kind", std::move(kind)}}};
}

ViewerApi::ViewerApi(std::vector<ServedArchive> archives)
    : archives_(std::move(archives)), blocks_once_(archives_.size()), blocks_(archives_.size()) {}

ApiReply ViewerApi::blocks(const std::string& archive_index) const {
  const ServedArchive* archive = archive_at(archive_index);
  if (!archive) return api_error(404, fmt::format("no archive {}", archive_index), "NotFound");
  const auto i = static_cast<std::size_t>(archive - archives_.data());
  std::call_once(blocks_once_[i], [&] { blocks_[i] = block_map(archive->db()); });
  if (blocks_[i].contains("error")) return {422, blocks_[i]};
  return {200, blocks_[i]};
}

const ServedArchive* ViewerApi::archive_at(const std::string& index) const {
  auto n = parse_count(index, archives_.size());
  if (!n || *n >= archives_.size()) return nullptr;
  return &archives_[*n];
}

ApiReply ViewerApi::archives() const {
  Json list = Json::array();
  for (std::size_t i = 0; i < archives_.size(); ++i) {
    Json item = archives_[i].summary();
    item["index"] = i;
    list.push_back(std::move(item));
  }
  Json types = Json::array();
  for (const RecordTypeInfo& info : kRecordTypes) {
    types.push_back(Json{{"name", info.name},
                         {"mask", info.id_mask},
                         {"value", info.id_value},
                         {"rule", info.id_rule},
                         {"file_ids", file_id_paths(info.type)}});
  }
  return {200,
          Json{{"archives", std::move(list)}, {"diff", archives_.size() == 2}, {"record_types", std::move(types)}}};
}

ApiReply ViewerApi::files(const std::string& archive_index, const QueryParam& query) const {
  const ServedArchive* archive = archive_at(archive_index);
  if (!archive) return api_error(404, fmt::format("no archive {}", archive_index), "NotFound");

  std::optional<IdPrefix> prefix;
  if (auto text = query("prefix"); text && !text->empty()) {
    auto parsed = parse_prefix(*text);
    if (!parsed) return api_error(400, parsed.error(), "BadRequest");
    prefix = *parsed;
  }
  // "other": files of no record type.
  std::optional<std::optional<RecordType>> type;
  if (auto text = query("type"); text && !text->empty()) {
    if (*text == "other") {
      type.emplace(std::nullopt);
    } else {
      auto row = std::find_if(kRecordTypes.begin(), kRecordTypes.end(),
                              [&](const RecordTypeInfo& info) { return info.name == *text; });
      if (row == kRecordTypes.end()) {
        return api_error(400, fmt::format("unknown type {:?}: a record type name or \"other\"", *text), "BadRequest");
      }
      type.emplace(row->type);
    }
  }
  std::optional<IdDigits> digits;
  if (auto text = query("id"); text && !text->empty()) {
    digits = parse_id_digits(*text);
    if (!digits) return api_error(400, fmt::format("id {:?} is not 1 to 8 hex digits", *text), "BadRequest");
  }
  std::uint64_t offset = 0;
  if (auto text = query("offset"); text && !text->empty()) {
    auto value = parse_count(*text, UINT32_MAX);
    if (!value) return api_error(400, fmt::format("offset {:?} is not a whole number", *text), "BadRequest");
    offset = *value;
  }
  std::uint64_t limit = kDefaultPageSize;
  if (auto text = query("limit"); text && !text->empty()) {
    auto value = parse_count(*text, kMaxPageSize);
    if (!value || *value == 0) {
      return api_error(400, fmt::format("limit {:?} is not a number from 1 to {}", *text, kMaxPageSize), "BadRequest");
    }
    limit = *value;
  }
  EntryOrder order = EntryOrder::Id;
  bool descending = false;
  if (auto text = query("sort"); text && !text->empty()) {
    std::string_view name = *text;
    if (name.front() == '-') {
      descending = true;
      name.remove_prefix(1);
    }
    if (name == "id")
      order = EntryOrder::Id;
    else if (name == "size")
      order = EntryOrder::Size;
    else if (name == "stored")
      order = EntryOrder::Stored;
    else if (name == "timestamp")
      order = EntryOrder::Timestamp;
    else
      return api_error(
          400, fmt::format("sort {:?} is not one of id, size, stored, timestamp (- before it: descending)", *text),
          "BadRequest");
  }

  const auto& indexes = archive->order(order);
  const auto& entries = archive->entries();
  auto wanted = [&](const ServedEntry& e) {
    if (prefix && !prefix->matches(e.entry->id)) return false;
    if (type && record_type_of(e.entry->id) != *type) return false;
    if (digits && !digits->matches(e.entry->id)) return false;
    return true;
  };
  Json page = Json::array();
  std::uint64_t total = 0;
  auto visit = [&](std::uint32_t index) {
    const ServedEntry& e = entries[index];
    if (!wanted(e)) return;
    if (total >= offset && total < offset + limit) page.push_back(entry_to_json(e));
    ++total;
  };
  if (descending) {
    std::for_each(indexes.rbegin(), indexes.rend(), visit);
  } else {
    std::for_each(indexes.begin(), indexes.end(), visit);
  }
  return {200, Json{{"total", total}, {"offset", offset}, {"limit", limit}, {"files", std::move(page)}}};
}

std::variant<ViewerApi::Target, ApiReply> ViewerApi::target(const std::string& archive_index,
                                                            const std::string& id_text) const {
  const ServedArchive* archive = archive_at(archive_index);
  if (!archive) return api_error(404, fmt::format("no archive {}", archive_index), "NotFound");
  auto id = parse_id(id_text);
  if (!id) return api_error(400, id.error(), "BadRequest");
  const ServedEntry* entry = archive->find(*id);
  if (!entry) return api_error(404, DatError::not_found(*id).message(), "NotFound");
  return Target{archive, entry};
}

ApiReply ViewerApi::file(const std::string& archive_index, const std::string& id_text, const QueryParam& query) const {
  auto found = target(archive_index, id_text);
  if (auto* reply = std::get_if<ApiReply>(&found)) return std::move(*reply);
  const auto [archive, entry] = std::get<Target>(found);
  const std::uint32_t id = entry->entry->id;
  const auto type = record_type_of(id);
  // record=0: the entry alone, which the file view shows before the fields
  // it pages through; nothing of the file is read.
  const auto with_record = query("record").value_or("1");
  if (with_record != "0" && with_record != "1") {
    return api_error(400, fmt::format("record={:?}: 0 or 1", with_record), "BadRequest");
  }
  Json body{{"id", id}, {"type", type ? Json(record_type_name(*type)) : Json(nullptr)}};
  // A record is parsed from the whole file; a compressed file is read whole
  // even without one, so that a stream short of its declared size is
  // answered with the reason, never paged through as a file of that size.
  if (with_record == "1" && (type || entry->entry->is_compressed())) {
    const bool large = type && entry->expanded_size.value_or(entry->entry->size) > kLargeRecordBytes;
    std::optional<LargeRecordTurn> turn;
    if (large) turn.emplace(large_records_);
    auto bytes = archive->db().get_whole_file(id);
    if (!bytes) return read_failure(*entry, bytes.error());
    if (type) {
      auto record = parse_record(*type, *bytes);
      if (!record) return parse_failure(*entry, *type, std::move(record.error()));
      if (large) return spooled_file(*entry, *type, *record);
      body["record"] = record_to_json(*record);
    }
  }
  body["entry"] = entry_to_json(*entry);
  return {200, std::move(body)};
}

ApiReply ViewerApi::fields(const std::string& archive_index, const std::string& id_text,
                           const QueryParam& query) const {
  auto found = target(archive_index, id_text);
  if (auto* reply = std::get_if<ApiReply>(&found)) return std::move(*reply);
  // A page of the list (offset, limit), and where the smallest field holding
  // the bytes at+length lies in it (at, length): the viewer shows a large
  // record a screenful at a time.
  std::uint64_t first = 0, limit = UINT32_MAX, at = UINT64_MAX, at_length = 1;
  using Param = std::pair<const char*, std::uint64_t*>;
  for (auto [name, value] :
       {Param{"offset", &first}, Param{"limit", &limit}, Param{"at", &at}, Param{"length", &at_length}}) {
    auto parsed = count_query(query, name, *value, UINT32_MAX);
    if (auto* reply = std::get_if<ApiReply>(&parsed)) return std::move(*reply);
    *value = std::get<std::uint64_t>(parsed);
  }
  const auto [archive, entry] = std::get<Target>(found);
  const std::uint32_t id = entry->entry->id;
  const auto type = record_type_of(id);
  if (!type) {
    return api_error(404, fmt::format("file {} is of no record type: it has no fields", format_id(id)), "NoRecordType");
  }
  std::optional<LargeRecordTurn> turn;
  if (entry->expanded_size.value_or(entry->entry->size) > kLargeRecordBytes) turn.emplace(large_records_);
  auto bytes = archive->db().get_whole_file(id);
  if (!bytes) return read_failure(*entry, bytes.error());

  // Every named field, but list and map elements only up to a bound: a
  // list of millions of ids would otherwise answer with gigabytes.
  std::vector<std::pair<std::string, FieldSpan>> spans;
  std::size_t elements = 0;
  bool truncated = false;
  // The parser calls the sink from destructors, where an exception would end
  // the server: running out of memory there is noted, and thrown once the
  // parse is over (the server answers 500).
  bool spans_lost = false;
  auto record = parse_record(*type, *bytes, [&](const FieldSpan& span) noexcept {
    if (span.path.ends_with(']') && ++elements > kMaxFieldElements) {
      truncated = true;
      return;
    }
    try {
      spans.emplace_back(std::string(span.path), span);
    } catch (const std::exception&) {
      spans_lost = true;
    }
  });
  if (spans_lost) throw std::bad_alloc();
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    if (a.second.offset != b.second.offset) return a.second.offset < b.second.offset;
    return a.second.length > b.second.length;  // the whole before its parts
  });
  Json list = Json::array();
  const std::size_t end =
      first >= spans.size() ? spans.size() : first + std::min<std::uint64_t>(limit, spans.size() - first);
  for (std::size_t i = std::min<std::size_t>(first, spans.size()); i < end; ++i) {
    auto& [path, span] = spans[i];
    span.path = path;
    list.push_back(Json{{"path", path},
                        {"offset", span.offset},
                        {"length", span.length},
                        {"value", shown_value(record ? &*record : nullptr, span, *bytes)}});
  }
  Json body{{"id", id},        {"type", record_type_name(*type)}, {"size", bytes->size()}, {"total", spans.size()},
            {"offset", first}, {"fields", std::move(list)},       {"truncated", truncated}};
  if (truncated) body["cut_at"] = kMaxFieldElements;
  if (at != UINT64_MAX) {
    // The smallest field holding the bytes; the first of equals.
    Json holding = nullptr;
    std::uint64_t best = UINT64_MAX;
    const std::uint64_t want = std::max<std::uint64_t>(at_length, 1);
    for (std::size_t i = 0; i < spans.size() && spans[i].second.offset <= at; ++i) {
      const FieldSpan& span = spans[i].second;
      if (span.length > 0 && span.length < best && at + want <= std::uint64_t{span.offset} + span.length) {
        best = span.length;
        holding = i;
      }
    }
    body["holding"] = std::move(holding);
  }
  if (!record) {
    ApiReply reply = parse_failure(*entry, *type, std::move(record.error()));
    for (const char* name : {"fields", "total", "offset", "holding"}) {  // what was read before the failure
      if (body.contains(name)) reply.body[name] = std::move(body[name]);
    }
    return reply;
  }
  return {200, std::move(body)};
}

RawReply ViewerApi::raw(const std::string& archive_index, const std::string& id_text, bool stored) const {
  RawReply out;
  auto found = target(archive_index, id_text);
  if (auto* reply = std::get_if<ApiReply>(&found)) {
    out.error = std::move(*reply);
    return out;
  }
  const auto [archive, entry] = std::get<Target>(found);
  const DatFileEntry& e = *entry->entry;
  // Stored bytes are read in place as they are sent; a compressed file is
  // expanded whole and checked: a short expansion is refused with its
  // reason, never served as though it were the file.
  auto source = stored ? sources_.stored(*archive, e) : sources_.expanded(*archive, e);
  if (!source) {
    out.error = read_failure(*entry, source.error().error);
    return out;
  }
  out.bytes = std::move(*source);
  out.file_name = fmt::format("{}{}.bin", format_id(e.id), stored ? ".stored" : "");
  return out;
}

ApiReply ViewerApi::diff() const {
  if (archives_.size() != 2) {
    return api_error(404, "the viewer compares two archives: start vdat serve with OLD and NEW", "NoDiff");
  }
  std::call_once(diff_once_, [&] {
    try {
      const DiffReport report = compare_archives(archives_[0].db(), archives_[1].db(), {std::nullopt, true, 0});
      const RecordSource records = [&](const FileDifference& d) {
        return compare_stored_records(archives_[0].db(), archives_[1].db(), d.id, *d.record_type);
      };
      diff_ = diff_to_json(report, archives_[0].path().string(), archives_[1].path().string(), records);
    } catch (const std::exception& e) {
      diff_ = Json{{"error", fmt::format("cannot compare the archives: {}", e.what())}, {"kind", "Other"}};
    }
  });
  if (diff_.contains("error")) return {500, diff_};
  return {200, diff_};
}

}  // namespace vdat::serve
