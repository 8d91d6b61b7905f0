#pragma once
/// What vdat prints of a record, checked as its fuzz targets check all its
/// output: text for people is valid UTF-8 without a raw control character
/// but the line feed (archive text is escaped when printed); JSON parses and
/// has the layout of nlohmann's dump(2) (what the tool wrote before it
/// streamed its JSON); check_record_fully fails wherever check_record does.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_check.hpp"
#include "record_checks.hpp"
#include "records/record_json.hpp"
#include "records/record_text.hpp"
#include "vennick/dat/record.hpp"

namespace vennick::dat::fuzz {

using vdat::Json;

/// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
inline std::size_t utf8_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // over-long
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // over-long
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

/// Text a terminal shows as written: valid UTF-8, and no C0 control (but
/// the line feed), DEL or C1 control.
inline void require_printable(std::string_view text, const char* property) {
  while (!text.empty()) {
    const std::size_t n = utf8_sequence(text);
    require(n != 0, property);
    const auto lead = static_cast<unsigned char>(text[0]);
    const bool control = (lead < 0x20 && lead != '\n') || lead == 0x7F ||
                         (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0);
    require(!control, property);
    text.remove_prefix(n);
  }
}

/// JSON as the tool writes it: it parses, and it is laid out as nlohmann
/// lays the same value out (plus the final line feed when `with_newline`).
inline Json require_json(const std::string& text, bool with_newline, const char* property) {
  Json value = Json::parse(text, nullptr, false);
  require(!value.is_discarded(), property);
  require(text == value.dump(2, ' ', false, Json::error_handler_t::strict) + (with_newline ? "\n" : ""), property);
  return value;
}

inline std::uint32_t own_id(const Record& record) {
  return std::visit([](const auto& r) { return r.id; }, record);
}

inline void check_printing(const Record& record) {
  require_printable(vdat::record_to_text(record), "a record's text is printable");

  vdat::StringSink sink;
  vdat::JsonStream json(sink);
  vdat::write_record_json(json, record);
  const Json value = require_json(sink.text(), false, "a record's JSON parses, in nlohmann's layout");
  require(value.at("id") == own_id(record), "the JSON holds the record's id");

  const auto plain = checks::check_record(own_id(record), record);
  const auto fully = checks::check_record_fully(own_id(record), record);
  require(!plain || fully.has_value(), "check_record_fully fails wherever check_record does");
  for (const auto& failure : {plain, fully}) {
    if (failure) require_printable(failure->text(), "a broken rule's text is printable");
  }
}

}  // namespace vennick::dat::fuzz
