#pragma once
/// @file
/// Directory entries whose block chains overlap.
///
/// In a well-formed archive every file has blocks of its own, so the stored
/// sizes of all entries add up to less than the archive. A damaged or
/// hostile directory can point many entries at one chain (or into the
/// middle of one): each still reads as a file, but reading every entry then
/// reads the same bytes many times, so a small archive can make a tool that
/// reads or writes every file spend time and disk far beyond its size. The
/// sum of stored sizes bounds what reading every entry costs, whatever the
/// chains; tools that read every file check it first.

#include <cstdint>
#include <vector>

#include "vennick/dat/database.hpp"

namespace vennick::dat {

/// What find_chain_overlap() found.
struct ChainOverlap {
  /// The stored sizes of every entry added up: the bytes reading every
  /// entry once reads.
  std::uint64_t stored_bytes = 0;
  /// The archive's length in bytes.
  std::uint64_t archive_size = 0;
  /// Ids of the non-empty entries whose chains start at the same offset, a
  /// group per offset (ids ascending, groups in ascending offset order).
  std::vector<std::vector<std::uint32_t>> shared_starts;

  /// Whether reading every entry would read more bytes than the archive
  /// holds: then some chains overlap, wherever they start.
  bool exceeds_archive() const { return stored_bytes > archive_size; }
  /// Whether any two entries share a chain, as far as can be told without
  /// reading a chain.
  bool any() const { return exceeds_archive() || !shared_starts.empty(); }
};

/// Finds entries that share a chain, from the directory alone.
///
/// Reads nothing from the archive, so it never fails; O(n log n) in the
/// entries.
ChainOverlap find_chain_overlap(const DatDatabase& db);

}  // namespace vennick::dat
