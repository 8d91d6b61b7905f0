#pragma once
/// Records as JSON. Members carry the record's field names in declaration
/// order; numbers are JSON numbers; a map keyed by u32 is an object whose
/// keys are the decimal keys in ascending numeric order; strings are JSON
/// strings (UTF-8).

#include <nlohmann/json.hpp>

#include "vennick/dat/record.hpp"

namespace vdat {

using vennick::dat::Record;

using Json = nlohmann::ordered_json;

Json record_to_json(const Record& record);

/// The text of a JSON document plus a line feed. Invalid UTF-8 (which the
/// parsers do not produce) would be replaced rather than thrown on.
std::string json_text(const Json& document);

}  // namespace vdat
