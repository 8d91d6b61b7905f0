/*
 * Builds the list of type names from the library's record type table and looks names up in it by
 * position. Indexes are valid only against that order, with "other" last.
 */
#include "records/type_names.hpp"

#include <algorithm>
#include <cctype>

#include "cli/suggest.hpp"
#include "vennick/dat/record_type.hpp"

namespace vdat {

std::vector<std::string> type_names() {
  std::vector<std::string> names;
  for (const vennick::dat::RecordTypeInfo& info : vennick::dat::kRecordTypes) names.emplace_back(info.name);
  names.emplace_back("other");
  return names;
}

std::optional<std::size_t> type_index(std::string_view text) {
  const auto names = type_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Lengths must match too, so a prefix is no match. std::tolower needs the unsigned char casts
    // for negative chars.
    if (std::ranges::equal(names[i], text, [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      return i;
    }
  }
  return std::nullopt;
}

std::string not_a_type_name(std::string_view text) { return not_one_of(text, type_names(), "a record type", "types"); }

}  // namespace vdat
