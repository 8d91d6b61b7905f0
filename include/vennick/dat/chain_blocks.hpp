#pragma once
/// @file
/// Where a file's block chain lies, for a caller that reads pieces of a
/// large file itself (a server answering a range of it, say) rather than
/// the whole file at once.

#include <cstdint>
#include <expected>
#include <vector>

#include "vennick/dat/database.hpp"
#include "vennick/dat/error.hpp"

namespace vennick::dat {

/// The offsets of the blocks of the chain of `size` bytes that starts at
/// `offset`, in chain order: the blocks DatDatabase::read_file_data()
/// gathers those bytes from, found the way it finds them.
///
/// With `d` = block_size - 4 data bytes a block and `n` blocks, byte `i` of
/// the file lies in block `k = min(i / d, n - 1)`, at its offset + 4 +
/// (i - k * d): every block but the last gives `d` bytes, and the last
/// gives the rest of the file in one run. A chain of blocks of 4 bytes or
/// fewer holds data only as a single block that gives the whole file.
///
/// Reads each block's 4-byte next-block word, never its data (the word of
/// the block that completes the file is not needed and not read), and
/// keeps 4 bytes a block. A size of 0 gives no blocks and reads nothing.
///
/// Errors are those read_file_data() reports for the same chain:
/// - Io: UnexpectedEof when `size` exceeds the archive (refused before
///   anything is read) or a block, its data included, runs past the end
///   of the archive; Os when the system fails a read.
/// - Corruption: the chain goes on through blocks too small to hold data
///   (block_size of 4 or less), or comes back to a block it passed.
std::expected<std::vector<std::uint32_t>, DatError> chain_blocks(const DatDatabase& db, std::uint32_t offset,
                                                                 std::uint32_t size);

}  // namespace vennick::dat
