#pragma once
/// Records as text for people: one field per line, ids in hex, lists and
/// maps one element per line (maps in ascending key order), strings quoted
/// with backslash escapes so that spaces and control characters show.

#include <string>

#include "output/text_sink.hpp"
#include "vennick/dat/record.hpp"

namespace vdat {

using vennick::dat::Record;

/// Writes the record's text as it goes.
void write_record_text(const Record& record, TextSink& out);

/// The same text as one string.
std::string record_to_text(const Record& record);

}  // namespace vdat
