#pragma once
/// Records whose counts are honest but huge, each element taking one to a
/// few bytes of the record, for the tests and the benchmark that check what
/// parsing, printing and comparing them costs. Built byte by byte (the
/// record structs of such records would themselves take many times their
/// bytes).

#include <cstdint>

#include "vennick/dat/bytes.hpp"

namespace vennick::dat::testing {

inline constexpr std::uint32_t kLargeTabooId = 0x0E00001E;
inline constexpr std::uint32_t kLargeNameFilterId = 0x0E000020;
inline constexpr std::uint32_t kLargeTextureId = 0x15000001;
inline constexpr std::uint32_t kLargeQualityFilterId = 0x0E010001;

/// A TabooTable of one entry holding `count` empty patterns (a zero byte each).
Bytes taboo_of_empty_patterns(std::uint32_t count);
/// A TabooTable of one entry holding as many patterns of 16 letters as about
/// `size` bytes hold, the nth spelling n after `lead`: each takes a heap
/// block of its own.
Bytes taboo_of_long_patterns(std::uint64_t size, char lead);
/// As taboo_of_long_patterns, each pattern 15 bytes of windows-1252 that
/// take three bytes of UTF-8 each: the most memory a pattern takes for its
/// bytes.
Bytes taboo_of_wide_patterns(std::uint64_t size);
/// A NameFilterTable of one language holding `count` empty groups.
Bytes name_filter_of_empty_groups(std::uint32_t count);
/// A NameFilterTable of one language holding as many groups of eight
/// characters of three UTF-8 bytes each as about `size` bytes hold.
Bytes name_filter_of_wide_groups(std::uint64_t size);
/// A RenderTexture of `count` ids, every one `texture`.
Bytes texture_of_ids(std::uint32_t count, std::uint32_t texture);
/// A QualityFilter whose first list holds `count` ids, every one `stat`.
Bytes quality_filter_of_ids(std::uint32_t count, std::uint32_t stat);

}  // namespace vennick::dat::testing
