#pragma once
/// What the writers of a comparison write into, and how they get a changed
/// record's fields: both are handed in, so that a writer holds no more than
/// the difference it is writing (a whole comparison's text can be far larger
/// than the archives' directories).

#include <functional>

#include "diff/diff_model.hpp"
#include "output/text_sink.hpp"

namespace vdat {

/// Compares the records of a changed file that has a record_type, when its
/// difference is written.
using RecordSource = std::function<RecordComparison(const FileDifference&)>;

}  // namespace vdat
