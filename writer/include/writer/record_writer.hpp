#pragma once
/// Encoders that build the bytes of each record type from its struct, so that
/// tests, benchmarks and the demo archive can hold real records, and a sample
/// record of each type. encode() is the exact inverse of the record's
/// unpack(): unpack(encode(r)) gives r back. Maps are written in ascending
/// key order, so the bytes are deterministic.
///
/// Each type's encoder and sample sit together in record_writer.cpp. What
/// the field list (vennick/dat/record_fields.hpp) decides is written from it:
/// in field order, a whole number at its member's width, little-endian, a
/// list as a u32 count and its elements, a string in the form the type gives
/// (append_in_field_order). Only what the list cannot say is written by
/// hand: counts kept apart from their lists, and the bytes a map's header
/// reads and drops.
///
/// The append_* helpers write single fields, for hand-made or damaged records.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/record.hpp"

namespace vennick::dat::testing {

/// The parts one after the other, for hand-made records in tests.
Bytes join(std::initializer_list<Bytes> parts);

/// Little-endian fixed-width integers.
void append_le_u16(Bytes& out, std::uint16_t value);
void append_le_u32(Bytes& out, std::uint32_t value);
void append_le_i32(Bytes& out, std::int32_t value);

/// The packed unsigned integer in its shortest form: 1 byte up to 0x7F,
/// 2 bytes up to 0x3FFF, else 4 bytes. The form holds at most 0x3FFFFFFF;
/// higher bits are dropped.
void append_packed_u32(Bytes& out, std::uint32_t value);

/// A length prefix in 7-bit groups, least significant first (as many bytes
/// as the value needs, so lengths beyond 2^35 - 1 make an over-long prefix).
void append_7bit_length(Bytes& out, std::uint64_t length);

/// A 7-bit-length string whose text bytes are taken as given.
void append_dotnet_string_bytes(Bytes& out, ByteSpan text);

/// A 7-bit-length string that reads back as `utf8`: ASCII text is written as
/// is; other text as UTF-8 behind the byte-order mark EF BB BF (without it
/// the reader would take the bytes for windows-1252).
void append_dotnet_string(Bytes& out, std::string_view utf8);

/// A UTF-16 string: packed count of code units, then the units little-endian.
/// Takes raw units so that unpaired surrogates can be written.
void append_utf16_units(Bytes& out, std::span<const std::uint16_t> units);

/// A UTF-16 string holding `utf8` (which must be valid UTF-8).
void append_unicode_string(Bytes& out, std::string_view utf8);

/// UTF-16 code units of valid UTF-8 text; characters beyond U+FFFF become
/// surrogate pairs.
std::vector<std::uint16_t> utf16_units(std::string_view utf8);

/// The bytes of a whole record of any type (a struct of the type converts).
Bytes encode(const Record& record);

/// A small record of `type` with every field set (strings beyond ASCII
/// where the type has them): the fixture of tests that walk the registry,
/// and of the fuzz seeds.
Record sample_record(RecordType type);

}  // namespace vennick::dat::testing
