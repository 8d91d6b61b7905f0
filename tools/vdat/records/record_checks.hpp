#pragma once
/// What a well-formed record of each type looks like, checked on one parsed
/// record against the id it was fetched under:
///
///   RenderTexture    self-id; 1 to 1023 texture ids, each with the top byte
///                    0x05, 0x06 or 0x07
///   QualityFilter    self-id; 1 to 99999 values over the eleven lists
///   TabooTable       self-id; at least one entry; at least one entry with
///                    patterns; no empty pattern in any entry
///   NameFilterTable  self-id; exactly one language, under key 1, with the
///                    rule values 2, 3, 4, 5, no extra allowed characters and
///                    the letter groups "th", "ch", "ph" in that order
///   BadData          self-id; at least one entry; every value 1
///
/// Every entry of a TabooTable is tested for empty patterns, so the verdict
/// does not depend on the order in which a hash map yields the entries.

#include <cstdint>
#include <optional>
#include <string>

#include "records/record.hpp"

namespace vdat {

/// The first broken rule as a message, or nothing when the record passes.
std::optional<std::string> check_record(std::uint32_t file_id, const Record& record);

}  // namespace vdat
