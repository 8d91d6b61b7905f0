#pragma once
/// @file
/// DatFileEntry: one directory entry of the archive.

#include <cstddef>
#include <cstdint>
#include <expected>

#include "vennick/dat/error.hpp"
#include "vennick/dat/reader.hpp"

namespace vennick::dat {

/// One directory entry (24 bytes): where a file's block chain starts and how
/// many bytes it stores.
struct DatFileEntry {
  static constexpr std::size_t kSize = 24;  ///< bytes of one entry in a directory node

  std::uint32_t bit_flags = 0;  ///< bit 0: stored LRS-compressed
  std::uint32_t id = 0;         ///< the file id
  std::uint32_t offset = 0;     ///< absolute offset of the first block
  std::uint32_t size = 0;       ///< stored bytes (compressed size when compressed)
  std::uint32_t timestamp = 0;  ///< as stored; not interpreted
  std::uint32_t version = 0;    ///< as stored; not interpreted

  /// Whether the file is stored LRS-compressed (bit 0 of bit_flags).
  bool is_compressed() const { return (bit_flags & 1u) != 0; }

  /// Reads the six fields in order from `source`.
  ///
  /// Fails with the error of the source's read (from a Reader, EndOfData
  /// when fewer than 24 bytes remain), carrying a context that names the
  /// field it failed in ("While parsing field 'size' in DatFileEntry").
  template <ByteSource S>
  static std::expected<DatFileEntry, ReadError> read(S& source);

  /// Entries are equal when every field is.
  bool operator==(const DatFileEntry&) const = default;
};

template <ByteSource S>
std::expected<DatFileEntry, ReadError> DatFileEntry::read(S& source) {
  DatFileEntry e;
  struct Field {
    const char* name;
    std::uint32_t* value;
  };
  const Field fields[] = {
      {"bit_flags", &e.bit_flags}, {"id", &e.id},           {"offset", &e.offset}, {"size", &e.size},
      {"timestamp", &e.timestamp}, {"version", &e.version},
  };
  for (const Field& f : fields) {
    auto v = source.read_u32();
    if (!v) return std::unexpected(std::move(v.error()).in_field(f.name, "DatFileEntry"));
    *f.value = *v;
  }
  return e;
}

}  // namespace vennick::dat
