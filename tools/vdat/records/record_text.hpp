#pragma once
/// Records as text for people: one field per line, ids in hex, lists and
/// maps one element per line (maps in ascending key order), strings quoted
/// with backslash escapes so that spaces and control characters show.

#include <string>

#include "vennick/dat/record.hpp"

namespace vdat {

using vennick::dat::Record;

std::string record_to_text(const Record& record);

}  // namespace vdat
