#pragma once
/// @file
/// FileMap: the archive's directory as a read-only map from file id to entry.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "vennick/dat/file_entry.hpp"

namespace vennick::dat {

class DatDatabase;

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

  /// An empty map.
  FileMap() = default;

  /// Takes entries in the order a directory walk met them, each element's
  /// `first` holding that order (not its id); keeps the last met of each id
  /// and sorts them by id.
  explicit FileMap(const std::vector<FileMapElement>& entries);

  FileMap(FileMap&& other) noexcept;             ///< leaves the source empty
  FileMap& operator=(FileMap&& other) noexcept;  ///< leaves the source empty
  FileMap(const FileMap&) = delete;              ///< a directory is moved, not copied
  FileMap& operator=(const FileMap&) = delete;   ///< a directory is moved, not copied
  ~FileMap() = default;                          ///< frees the array and the index

  /// The element with `id`, or end(); never fails.
  const_iterator find(std::uint32_t id) const;
  /// Whether the map holds `id`.
  bool contains(std::uint32_t id) const { return find(id) != end(); }
  /// The entry of `id`; throws std::out_of_range when the map lacks it.
  ///
  /// The one function of the library that throws, as std::map::at does:
  /// asking for an id the map lacks is a fault of the calling code, never of
  /// the archive. Use find() or contains() for an id that may be absent.
  const DatFileEntry& at(std::uint32_t id) const;
  /// 1 when the map holds `id`, else 0, as for standard maps.
  size_type count(std::uint32_t id) const { return contains(id) ? 1 : 0; }

  /// Number of entries.
  size_type size() const { return size_; }
  /// Whether the map has no entries.
  bool empty() const { return size_ == 0; }

  /// The entry with the smallest id.
  const_iterator begin() const { return data_; }
  /// Past the entry with the largest id.
  const_iterator end() const { return data_ + size_; }
  /// Same as begin().
  const_iterator cbegin() const { return begin(); }
  /// Same as end().
  const_iterator cend() const { return end(); }

  /// Maps are equal when they hold the same entries under the same ids.
  friend bool operator==(const FileMap& a, const FileMap& b);

 private:
  // Left out of the reference, which would otherwise link a
  // "Classes" section it does not write for these private structs.
  /// @cond
  /// The memory the map owns: the array of entries, in an allocator of the
  /// library's own, and the index's slots when they are not in its room.
  struct Storage;
  /// Frees a Storage; defined where Storage is.
  struct StorageDeleter {
    void operator()(Storage* storage) const noexcept;  ///< deletes `storage`
  };
  /// @endcond

  /// Takes the entries the directory walk gathered, as the public
  /// constructor does, sorting them in place.
  explicit FileMap(Storage&& gathered);
  friend class DatDatabase;  ///< its directory walk hands the map what it gathered

  /// Builds the index, or leaves none when the ids would cost too many probes.
  /// Returns the bytes of the entries' room past its elements that it wrote.
  std::size_t build_index();

  const FileMapElement* data_ = nullptr;  ///< the entries, sorted by id (in storage_)
  std::size_t size_ = 0;                  ///< the number of entries
  /// The index, open addressing: each slot the position of an entry,
  /// 0xFFFFFFFF when free. It lies in the entries' room past its elements
  /// where that is resident already, else in storage_'s own slots. Null:
  /// search the entries by binary search.
  std::uint32_t* slots_ = nullptr;
  std::size_t slot_count_ = 0;
  unsigned shift_ = 64;                               ///< 64 minus log2 of the slot count
  std::uint32_t longest_probe_ = 0;                   ///< the most slots any id's insert passed
  std::unique_ptr<Storage, StorageDeleter> storage_;  ///< null for an empty map
};

}  // namespace vennick::dat
