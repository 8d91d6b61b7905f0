#pragma once
/// Records as JSON. Members carry the record's field names in declaration
/// order; numbers are JSON numbers; a map keyed by u32 is an object whose
/// keys are the decimal keys in ascending numeric order; strings are JSON
/// strings (UTF-8).

#include <nlohmann/json.hpp>

#include "output/json_stream.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

using vennick::dat::Record;

using Json = nlohmann::ordered_json;

/// Writes the record as one JSON object, as it goes.
void write_record_json(JsonStream& json, const Record& record);

/// The same object as one value, for a caller that wants it whole.
Json record_to_json(const Record& record);

}  // namespace vdat
