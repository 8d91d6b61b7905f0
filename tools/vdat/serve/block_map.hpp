#pragma once
/// The block map of the overview: what each block of the archive file holds,
/// found by walking the directory's node chains, every file's chain and the
/// free list.
///
///   {"block_size": 1024, "block_count": 33000,
///    "classes": ["unreached", "header", "directory", "data", "compressed", "free", "fragmented", "damaged"],
///    "blocks": "1333344...",   one digit a block: its index in "classes"
///    "counts": {"unreached": 12, ...}, "truncated": false}
///
/// A block that chains claim more than once keeps the last class written.
/// "fragmented" marks the blocks of a file whose chain is not one run of
/// neighbouring blocks; "damaged" the block whose next-block word leads
/// outside the archive. The walk is bounded: at most four steps per block
/// of the archive in all ("truncated" tells when it stopped early).

#include "records/record_json.hpp"
#include "vennick/dat/database.hpp"

namespace vdat::serve {

Json block_map(const vennick::dat::DatDatabase& db);

}  // namespace vdat::serve
