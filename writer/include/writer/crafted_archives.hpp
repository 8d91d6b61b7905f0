#pragma once
/// Archives an attacker would make, for the tests and benchmarks that bound
/// what reading them costs: every count honest and every chain inside the
/// archive, yet laid out so that a careless reader does far more work than
/// the archive's size.

#include <cstdint>

#include "vennick/dat/bytes.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::testing {

/// A directory whose nodes share their bytes: 5-byte blocks, `leaves` leaf
/// nodes 45 bytes apart on one chain (each the 1716 bytes from its block
/// on, listing 61 entries), under nodes of 62 children each whose own bytes
/// are their 252-byte heads, their entries running on over the same chain.
/// A walk that kept every node's entries would keep about 25 times the
/// archive.
ArchiveImage archive_of_shared_nodes(std::uint32_t leaves);

/// An archive of 5-byte blocks holding one file, id 1, of `size` bytes
/// whose blocks are linked in a shuffled order (`backwards`: from the last
/// block to the first): every block is a jump.
struct ShuffledChain {
  ArchiveImage image;
  Bytes contents;  ///< the file's bytes, in chain order
};
ShuffledChain archive_of_shuffled_chain(std::uint32_t size, bool backwards);

/// `count` one-byte files in 64-byte blocks whose ids alternate between
/// two regions 4 KiB apart: in id order, every file lies 4 KiB before or
/// after the one before it.
ArchiveImage archive_of_zigzag_files(std::uint32_t count);

}  // namespace vennick::dat::testing
