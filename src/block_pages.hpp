#pragma once
// The archive's bytes around a chain whose blocks lie in no order, read a
// page at a time and kept for the rest of the chain.
//
// A chain that jumps at every block (blocks laid backwards, or shuffled)
// would otherwise cost a read or two per block: with 5-byte blocks, two
// system calls per stored byte. Its blocks mostly lie within a region not
// much larger than the chain, so reading that region's pages once serves
// every block. The pages are direct-mapped: a page's slot is its index
// modulo the slots, so a region of up to `slots` pages is read once, and a
// chain spread wider costs a page read per block at worst.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vennick::dat::detail {

class BlockPages {
 public:
  /// Bytes of one page.
  static constexpr std::size_t kPageSize = 4096;

  /// Pages for a chain whose blocks span `span` bytes when they lie end to
  /// end: room for about twice that, so that a chain laid among others'
  /// blocks still finds its pages, at least 16 pages. Nothing is read yet.
  explicit BlockPages(std::uint64_t span);

  /// Copies the archive's bytes at `offset` into `out` from the pages,
  /// reading the pages missing. False when a page cannot be read in full
  /// (end of file, a failed read): the caller's exact reads then report it.
  bool copy(int fd, std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  static constexpr std::uint64_t kNoPage = ~std::uint64_t{0};

  std::size_t slots_;
  std::unique_ptr<std::uint8_t[]> bytes_;  ///< slots_ pages, touched only where read
  std::vector<std::uint64_t> page_of_;     ///< the page each slot holds, or kNoPage
  std::vector<std::uint32_t> size_of_;     ///< bytes each slot holds: less than a page at end of file
};

}  // namespace vennick::dat::detail
