#pragma once
/// Small helpers the vdat tests share for what the tool writes and reads.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "vennick/dat/database.hpp"

namespace vennick::dat::testing {

/// Opens an archive the test wrote; throws (failing the test) if it does not open.
DatDatabase open_database(const std::filesystem::path& path);

Bytes bytes_of(const std::string& text);

/// The whole file, or nothing when it cannot be read.
Bytes read_file(const std::filesystem::path& path);

/// The names of the entries directly in `directory`.
std::set<std::string> names_in(const std::filesystem::path& directory);

/// The name vdat extract gives file `id`: "0x0E00001E.bin".
std::string bin_name(std::uint32_t id);

}  // namespace vennick::dat::testing
