/*
 * Groups the non-empty files whose entries give the same start offset, and totals all entries'
 * sizes beside the archive's size; no chain is walked, so blocks shared further along go
 * unnoticed.
 */
#include "vennick/dat/chain_overlap.hpp"

#include <algorithm>
#include <utility>

namespace vennick::dat {

ChainOverlap find_chain_overlap(const DatDatabase& db) {
  ChainOverlap found;
  found.archive_size = db.archive_size();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> starts;  // (offset, id)
  starts.reserve(db.files().size());
  for (const auto& [id, entry] : db.files()) {
    found.stored_bytes += entry.size;
    // An empty file reads nothing, wherever it points.
    if (entry.size != 0) starts.emplace_back(entry.offset, id);
  }
  // Pairs order by offset, then id: files sharing a start become neighbours, as the scan below
  // needs, and each group's ids ascend.
  std::sort(starts.begin(), starts.end());
  for (std::size_t i = 0; i < starts.size();) {
    std::size_t end = i + 1;
    while (end < starts.size() && starts[end].first == starts[i].first) ++end;
    // Offsets 8, 8, 20 give runs [0, 2) and [2, 3): only the first becomes a group.
    if (end - i > 1) {
      std::vector<std::uint32_t>& group = found.shared_starts.emplace_back();
      for (std::size_t k = i; k < end; ++k) group.push_back(starts[k].second);
    }
    i = end;
  }
  return found;
}

}  // namespace vennick::dat
