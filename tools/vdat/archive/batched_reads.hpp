#pragma once
/// Many small reads of one file with few system calls.
///
/// A command that needs a few bytes of each of thousands of files (their
/// size prefixes, say) would otherwise pay a system call for each, which
/// costs far more than the bytes. Here the reads go to the kernel in batches
/// through an io_uring. Where that cannot be had (a build without liburing,
/// a kernel or sandbox that refuses io_uring, or VDAT_IO_URING=0 in the
/// environment), the caller reads them its own way.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vdat {

/// Whether batched reads are to be tried: not when the environment sets
/// VDAT_IO_URING to 0 (to compare, or where io_uring is unwelcome).
bool batched_reads_wanted();

/// The little-endian u32 at each of `offsets` in the file open as `fd`; an
/// element is empty where its read failed or came up short (the caller reads
/// it again its own way for the error). Nothing at all when batched reads
/// are not wanted or cannot be set up here.
std::optional<std::vector<std::optional<std::uint32_t>>> read_u32s_batched(int fd,
                                                                           std::span<const std::uint64_t> offsets);

}  // namespace vdat
