#pragma once
// Positioned reads from the archive file, the one way the library reads it.

#include <cstdint>
#include <expected>
#include <span>

#include "vennick/dat/error.hpp"

namespace vennick::dat {

/// Fills `buffer` completely from absolute `offset` of the open file `fd`
/// without moving its file position. Retries interrupted and partial reads;
/// reaching the end of the file first is IoError::unexpected_eof().
std::expected<void, IoError> read_exact_at_compat(int fd, std::span<std::uint8_t> buffer, std::uint64_t offset);

}  // namespace vennick::dat
