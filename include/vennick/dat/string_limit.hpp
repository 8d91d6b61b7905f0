#pragma once
/// @file
/// How many strings one record may hold. The format lets a string take a
/// single byte (its length prefix), while a std::string costs 32 bytes, so a
/// record of honest counts could make a parse, a print or a comparison hold
/// 32 times its size and more. The lists of strings of one record (a
/// TabooTable's banned_patterns, a NameFilterTable's compound_letter_groups)
/// together hold at most kStringsInAnyRecord strings plus one for every
/// kStringBytesPerString bytes those strings take in the record (length
/// prefixes included); a record that holds more fails with an Assertion at
/// the count of the list that goes past it. Real tables hold a few thousand
/// strings, below the first term alone. The limit counts the strings' own
/// bytes, not the record's, so a record encoded again (without bytes the
/// parser ignores) reads back as it did.

#include <cstdint>

namespace vennick::dat {

/// Strings any record may hold, whatever their bytes.
inline constexpr std::uint64_t kStringsInAnyRecord = 16384;
/// Bytes of strings that each further string needs, on average.
inline constexpr std::uint64_t kStringBytesPerString = 16;

/// The most strings a record may hold whose strings take `string_bytes` bytes.
constexpr std::uint64_t max_strings_in_record(std::uint64_t string_bytes) {
  return kStringsInAnyRecord + string_bytes / kStringBytesPerString;
}

}  // namespace vennick::dat
