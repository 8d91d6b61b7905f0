#pragma once
/// A comparison as one self-contained HTML page to share: styles and the
/// one small script inline, nothing fetched. The summary, the header fields
/// that differ and the list of changes (each file's line with its entry
/// fields, its record changes, or why it could not be read) are plain HTML,
/// readable with scripts off, in the words of the text report
/// (diff_notation); the script only adds a filter box. Archive text is
/// escaped for HTML after the same quoting the text report uses.

#include <string>

#include "diff/diff_model.hpp"
#include "diff/diff_output.hpp"

namespace vdat {

/// Writes the page as it goes: one pair of records at a time, however long
/// their lists of changes.
void write_diff_html(const DiffReport& report, const std::string& old_archive, const std::string& new_archive,
                     const RecordSource& records, TextSink& out);

/// The same page as one string.
std::string diff_to_html(const DiffReport& report, const std::string& old_archive, const std::string& new_archive,
                         const RecordSource& records);

}  // namespace vdat
