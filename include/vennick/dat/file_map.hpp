#pragma once
/// The archive's directory as a read-only map from file id to entry.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "vennick/dat/detail/huge_page_allocator.hpp"
#include "vennick/dat/file_entry.hpp"

namespace vennick::dat {

/// One element of a FileMap: an id and its entry, laid out so that it binds
/// as `const auto& [id, entry]` and reads as `it->first` / `it->second`, like
/// an element of a standard map.
struct FileMapElement {
  std::uint32_t first = 0;  ///< the file id (equal to `second.id`)
  DatFileEntry second{};    ///< the directory entry

  /// Elements are equal when their ids and entries are.
  bool operator==(const FileMapElement&) const = default;
};

/// Every directory entry of an archive, by file id: a read-only map held in
/// one array sorted by id, with a small hash index beside it for lookups.
/// Building the index stops at a fixed amount of work per entry, and a map
/// whose ids would cost more is searched by binary search instead: open is
/// O(n log n) and a lookup O(log n) whatever the ids.
///
/// Iteration visits the entries in ascending id order; this order is part of
/// the interface, so callers need not sort ids. Elements bind as
/// `const auto& [id, entry]`. Of directory entries that share an id, the map
/// holds the one met last in the directory walk.
///
/// The map never changes once built; a moved-from map is empty.
class FileMap {
 public:
  using key_type = std::uint32_t;             ///< the file id
  using mapped_type = DatFileEntry;           ///< the directory entry
  using value_type = FileMapElement;          ///< what iteration yields
  using size_type = std::size_t;              ///< as for standard containers
  using difference_type = std::ptrdiff_t;     ///< as for standard containers
  using const_reference = const value_type&;  ///< element reference
  using reference = const_reference;          ///< elements are never modified
  using const_iterator = const value_type*;   ///< contiguous, ascending id
  using iterator = const_iterator;            ///< elements are never modified

  /// The array a directory walk gathers entries into, which the map keeps.
  using Entries = std::vector<FileMapElement, detail::HugePageAllocator<FileMapElement>>;

  /// An empty map.
  FileMap() = default;

  /// Takes the entries a directory walk gathered, each element's `first`
  /// holding the order the walk met it in (not its id); keeps the last met
  /// of each id and sorts them by id, in place.
  explicit FileMap(Entries entries);
  /// The same for entries gathered in a plain vector, which are copied.
  explicit FileMap(const std::vector<FileMapElement>& entries);

  FileMap(FileMap&& other) noexcept;             ///< leaves the source empty
  FileMap& operator=(FileMap&& other) noexcept;  ///< leaves the source empty
  FileMap(const FileMap&) = delete;              ///< a directory is moved, not copied
  FileMap& operator=(const FileMap&) = delete;   ///< a directory is moved, not copied
  ~FileMap() = default;                          ///< frees the array and the index

  /// The element with `id`, or end().
  const_iterator find(std::uint32_t id) const;
  /// Whether the map holds `id`.
  bool contains(std::uint32_t id) const { return find(id) != end(); }
  /// The entry of `id`. Throws std::out_of_range when the map does not hold
  /// it, as standard maps do: asking for an id the map lacks is a fault of
  /// the calling code, never of the archive. Use find() or contains() for an
  /// id that may be absent.
  const DatFileEntry& at(std::uint32_t id) const;
  /// 1 when the map holds `id`, else 0, as for standard maps.
  size_type count(std::uint32_t id) const { return contains(id) ? 1 : 0; }

  /// Number of entries.
  size_type size() const { return entries_.size(); }
  /// Whether the map has no entries.
  bool empty() const { return entries_.empty(); }

  /// The entry with the smallest id.
  const_iterator begin() const { return entries_.data(); }
  /// Past the entry with the largest id.
  const_iterator end() const { return entries_.data() + entries_.size(); }
  /// Same as begin().
  const_iterator cbegin() const { return begin(); }
  /// Same as end().
  const_iterator cend() const { return end(); }

  /// Maps are equal when they hold the same entries under the same ids.
  friend bool operator==(const FileMap& a, const FileMap& b);

 private:
  /// Builds the index, or leaves none when the ids would cost too many probes.
  /// Returns the bytes of entries_' room past its elements that it wrote.
  std::size_t build_index();

  Entries entries_;
  /// The index, open addressing: each slot the position of an entry,
  /// 0xFFFFFFFF when free. It lies in entries_' room past its elements where
  /// that is resident already, else in own_slots_. Null: search entries_ by
  /// binary search.
  std::uint32_t* slots_ = nullptr;
  std::size_t slot_count_ = 0;
  std::vector<std::uint32_t> own_slots_;  ///< the slots when they are not in entries_
  unsigned shift_ = 64;                   ///< 64 minus log2 of the slot count
  std::uint32_t longest_probe_ = 0;       ///< the most slots any id's insert passed
};

}  // namespace vennick::dat
