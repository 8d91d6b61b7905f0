#pragma once
/// A comparison as one self-contained HTML page to share: styles and the
/// one small script inline, nothing fetched. The summary and the list of
/// changes are plain HTML, readable with scripts off; the script only adds
/// a filter box. Archive text is escaped for HTML after the same quoting
/// the text report uses.

#include <string>

#include "diff/diff_model.hpp"
#include "diff/diff_output.hpp"

namespace vdat {

std::string diff_to_html(const DiffReport& report, const std::string& old_archive, const std::string& new_archive,
                         const RecordSource& records);

}  // namespace vdat
