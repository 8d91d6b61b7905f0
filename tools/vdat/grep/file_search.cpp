/*
 * Searches one file for bytes, text or an id, reporting matches through a callback. A byte pattern
 * takes precedence and runs over the expanded bytes with no parsing; otherwise the file is parsed
 * as the type its id gives, and its shown values are tested one by one. Each value yields at most
 * one match, however often the text occurs in it.
 */
#include "grep/file_search.hpp"

#include <fmt/format.h>

#include "archive/archive_access.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

/// Where the value matches, if it does.
std::optional<MatchSpan> match_of(const GrepSearch& search, std::uint32_t id, const ShownValue& value) {
  if (search.text) return search.text->find(value.text);
  // A record's own id is no reference to it.
  if (value.u32 != search.id || (value.path == "id" && *value.u32 == id)) return std::nullopt;
  // An id match covers the value's whole text.
  return MatchSpan{0, value.text.size()};
}

}  // namespace

bool GrepSearch::reads(std::uint32_t file) const {
  const std::optional<RecordType> type = record_type_of(file);
  // The type's enum value is its flag index; a file of no record type takes the extra last flag.
  const bool wanted = types.none() || types[type ? static_cast<std::size_t>(*type) : kRecordTypes.size()];
  return wanted && (type || bytes);
}

std::expected<void, UnparsedRecord> search_file(const GrepSearch& search, std::uint32_t id,
                                                std::span<const std::uint8_t> bytes,
                                                const std::function<bool(const FileMatch&)>& found) {
  if (search.bytes) {
    search.bytes->for_each_match(bytes, [&](std::size_t offset) {
      return found({nullptr, {offset, offset + search.bytes->size()}});
    });
    return {};
  }
  const std::optional<RecordType> type = record_type_of(id);
  if (!type) return {};
  auto record = parse_record(*type, bytes);
  if (!record) {
    // The parse error is moved into the result first, because the sentence below is built from it
    // there.
    std::unexpected<UnparsedRecord> unparsed(std::in_place, DatError::bin_read(std::move(record.error())),
                                             std::string());
    UnparsedRecord& failure = unparsed.error();
    failure.sentence =
        fmt::format("file 0x{:08X} does not parse as {}: {}", id, record_type_name(*type), explain(failure.error));
    return unparsed;
  }
  // The walk has no way out: once told to stop, it passes the rest by.
  bool searching = true;
  for_each_shown_value(*record, [&](const ShownValue& value) {
    if (!searching) return;
    if (const std::optional<MatchSpan> match = match_of(search, id, value)) searching = found({&value, *match});
  });
  return {};
}

}  // namespace vdat
