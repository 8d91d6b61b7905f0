/*
 * Takes fields in the order they are reported, storing each either alone, with its path appended
 * to one shared string, or as part of a run of adjacent list elements. A run begins when a second
 * element follows the first: the field stored last is taken back out and the two become the run.
 * Reading back sorts the lone fields and merges them with the runs through a heap. The running
 * count given to each field settles ties in both places.
 */
#include "records/field_list.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <queue>
#include <tuple>
#include <utility>

namespace vdat {

using vennick::dat::FieldSpan;

namespace {

/// "P[7]": the path P and the index 7.
struct Element {
  std::string_view prefix;
  std::uint64_t index = 0;
};

// Only a trailing index counts: "A[1].B[7]" gives the prefix "A[1].B" and 7, while "A[]", "A[7].B"
// and an index too large for 64 bits give nothing. The prefix is a view into `path`, so it lasts
// no longer than that text.
std::optional<Element> element_of(std::string_view path) {
  if (path.empty() || path.back() != ']') return std::nullopt;
  const std::size_t open = path.rfind('[');
  if (open == std::string_view::npos) return std::nullopt;
  const std::string_view digits = path.substr(open + 1, path.size() - open - 2);
  Element element{path.substr(0, open)};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), element.index);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return element;
}

/// A length a run can keep: an element of no bytes would share its offset
/// with the next field, and lengths are kept in 32 bits.
bool runnable(std::uint64_t length) { return length != 0 && length <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

bool FieldList::join_run(const FieldSpan& span) {
  if (!runnable(span.length)) return false;
  const auto element = element_of(span.path);
  if (!element) return false;
  if (last_in_run_) {
    Run& run = runs_.back();
    // The next element must have the same prefix, the next index and no gap: after indices 0 to 2
    // ending at offset 12, only index 3 at offset 12 fits.
    if (run.prefix != element->prefix || element->index != run.first_index + run.count || span.offset != run.end) {
      return false;
    }
    const auto length = static_cast<std::uint32_t>(span.length);
    // The first differing length ends the shared width: a run of 4, 4 that meets a 6 is written
    // out as 4, 4 and then gets the 6. `count` must still be the old one here.
    if (run.lengths.empty() && length != run.width) run.lengths.assign(run.count, run.width);
    if (!run.lengths.empty()) run.lengths.push_back(length);
    ++run.count;
    run.end += length;
    return true;
  }
  if (fields_.empty()) return false;
  const Field& last = fields_.back();
  const auto previous = element_of(path_of(last));
  if (!previous || previous->prefix != element->prefix || previous->index + 1 != element->index ||
      !runnable(last.length) || last.offset + last.length != span.offset) {
    return false;
  }
  Run run{std::string(element->prefix),
          previous->index,
          last.order,
          last.offset,
          2,
          span.offset + span.length,
          static_cast<std::uint32_t>(last.length),
          {}};
  if (span.length != last.length) {
    run.lengths = {static_cast<std::uint32_t>(last.length), static_cast<std::uint32_t>(span.length)};
  }
  runs_.push_back(std::move(run));
  // The last field's path is the tail of paths_, so cutting at its start drops just that path. The
  // run is built beforehand because `last` and previous->prefix point into the two containers
  // being shortened.
  paths_.resize(last.path_begin);
  fields_.pop_back();
  return true;
}

void FieldList::add(const FieldSpan& span) {
  const bool joined = join_run(span);
  if (!joined) {
    fields_.push_back({span.offset, span.length, count_, paths_.size(), span.path.size()});
    paths_ += span.path;
  }
  // A field stored alone closes the current run, so a run's elements always have consecutive order
  // numbers.
  last_in_run_ = joined;
  ++count_;
}

void FieldList::for_each(const std::function<void(std::string_view, std::uint64_t, std::uint64_t)>& visit) const {
  // The fields apart from the runs, sorted; each run is in order already (its
  // elements follow one another and came one after another): the two are
  // merged by offset, descending length, then order of coming.
  std::vector<const Field*> fields;
  fields.reserve(fields_.size());
  for (const Field& field : fields_) fields.push_back(&field);
  // Inverting the length sorts longer fields first without a custom comparison: ~8 is less than
  // ~4.
  const auto key = [](const Field& f) { return std::tuple(f.offset, ~f.length, f.order); };
  std::sort(fields.begin(), fields.end(), [&](const Field* a, const Field* b) { return key(*a) < key(*b); });

  struct Cursor {
    std::uint64_t offset;
    std::uint64_t element;  ///< within the run
  };
  std::vector<Cursor> cursors;
  cursors.reserve(runs_.size());
  // (offset, ~length, order, source): source 0 the fields, r + 1 run r.
  using Head = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::size_t>;
  // std::greater puts the smallest head on top. Each source has at most one head waiting, so the
  // heap grows with the number of runs, not of elements.
  std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
  const auto run_length = [&](const Run& run, std::uint64_t k) -> std::uint64_t {
    return run.lengths.empty() ? run.width : run.lengths[k];
  };
  for (std::size_t r = 0; r < runs_.size(); ++r) {
    cursors.push_back({runs_[r].start, 0});
    heads.emplace(runs_[r].start, ~run_length(runs_[r], 0), runs_[r].first_order, r + 1);
  }
  std::size_t next_field = 0;
  if (!fields.empty()) heads.emplace(fields[0]->offset, ~fields[0]->length, fields[0]->order, 0);

  // One string is reused for all run elements, so the path passed to `visit` holds only during
  // that call.
  std::string path;
  while (!heads.empty()) {
    const std::size_t source = std::get<3>(heads.top());
    heads.pop();
    if (source == 0) {
      const Field& field = *fields[next_field];
      visit(path_of(field), field.offset, field.length);
      // The next lone field enters the heap only once this one is visited; being sorted, it cannot
      // belong earlier.
      if (++next_field < fields.size()) {
        const Field& next = *fields[next_field];
        heads.emplace(next.offset, ~next.length, next.order, 0);
      }
      continue;
    }
    const Run& run = runs_[source - 1];
    Cursor& cursor = cursors[source - 1];
    const std::uint64_t length = run_length(run, cursor.element);
    path = run.prefix;
    path += '[';
    path += std::to_string(run.first_index + cursor.element);
    path += ']';
    visit(path, cursor.offset, length);
    cursor.offset += length;
    if (++cursor.element < run.count) {
      // Adding the element's position to first_order recovers when it was reported, since nothing
      // came between a run's elements.
      heads.emplace(cursor.offset, ~run_length(run, cursor.element), run.first_order + cursor.element, source);
    }
  }
}

}  // namespace vdat
