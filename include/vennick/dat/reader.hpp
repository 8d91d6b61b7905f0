#pragma once
/// @file
/// The read cursor: little-endian reads over a borrowed byte buffer.
///
/// Every read checks the bytes that remain first and, on success, advances
/// the position by exactly the bytes consumed. A failed read leaves the
/// position where it was and returns ReadError::end_of_data().

#include <array>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <expected>

#include "vennick/dat/bytes.hpp"
#include "vennick/dat/error.hpp"

namespace vennick::dat {

namespace detail {
class FieldTrace;
}  // namespace detail

/// Little-endian decoding of fixed-width values from raw bytes.
namespace le {
/// The u16 stored little-endian in p[0..1].
inline std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
/// The u32 stored little-endian in p[0..3].
inline std::uint32_t u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace le

/// A source of sequential little-endian reads. Both the read cursor and the
/// archive file (for its header) satisfy it, so a record reader is written once.
template <typename S>
concept ByteSource = requires(S& s, std::span<std::uint8_t> out) {
  { s.fill(out) } -> std::same_as<std::expected<void, ReadError>>;
};

/// The typed reads, built on a source's `fill`.
///
/// Each read takes its bytes from `Derived::fill`; on failure it returns the
/// source's ReadError (EndOfData when too few bytes remain).
template <typename Derived>
class SequentialReads {
 public:
  // libstdc++ 12's std::expected has no monadic operations, hence the plain ifs.
  /// Reads one byte.
  std::expected<std::uint8_t, ReadError> read_u8() {
    auto a = read_array<1>();
    if (!a) return std::unexpected(std::move(a.error()));
    return (*a)[0];
  }
  /// Reads a little-endian u16.
  std::expected<std::uint16_t, ReadError> read_u16() {
    auto a = read_array<2>();
    if (!a) return std::unexpected(std::move(a.error()));
    return le::u16(a->data());
  }
  /// Reads a little-endian u32.
  std::expected<std::uint32_t, ReadError> read_u32() {
    auto a = read_array<4>();
    if (!a) return std::unexpected(std::move(a.error()));
    return le::u32(a->data());
  }
  /// Reads a little-endian two's-complement i32.
  std::expected<std::int32_t, ReadError> read_i32() {
    auto v = read_u32();
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<std::int32_t>(*v);
  }
  /// Reads exactly N bytes.
  template <std::size_t N>
  std::expected<std::array<std::uint8_t, N>, ReadError> read_array() {
    std::array<std::uint8_t, N> out{};
    if (auto r = static_cast<Derived*>(this)->fill(out); !r) return std::unexpected(std::move(r.error()));
    return out;
  }
};

/// The read cursor over a borrowed byte buffer, starting at position 0.
class Reader : public SequentialReads<Reader> {
 public:
  /// A cursor at the first byte of `data`, which must outlive it.
  explicit Reader(ByteSpan data) : data_(data) {}

  /// Bytes from the start of the buffer.
  std::uint64_t position() const { return position_; }
  /// Bytes left after the position.
  std::size_t remaining() const { return data_.size() - position_; }

  /// Exactly `n` bytes as a view into the buffer (no copy); EndOfData when
  /// fewer remain.
  std::expected<ByteSpan, ReadError> read_bytes(std::uint64_t n) {
    if (n > remaining()) return std::unexpected(ReadError::end_of_data());
    ByteSpan out = data_.subspan(position_, static_cast<std::size_t>(n));
    position_ += static_cast<std::size_t>(n);
    return out;
  }

  /// Where the fields read are reported (field_span.hpp); null unless a
  /// caller asked for field annotation.
  detail::FieldTrace* trace() const { return trace_; }
  /// Reports the fields read from now on to `trace` (null: to nothing).
  void set_trace(detail::FieldTrace* trace) { trace_ = trace; }

  /// Copies exactly out.size() bytes into `out`; EndOfData when fewer remain.
  std::expected<void, ReadError> fill(std::span<std::uint8_t> out) {
    auto bytes = read_bytes(out.size());
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
    return {};
  }

 private:
  ByteSpan data_;
  std::size_t position_ = 0;
  detail::FieldTrace* trace_ = nullptr;
};

/// Reads `count` little-endian u32 values, reserving no more than the
/// remaining bytes can hold, so a corrupt count cannot cause a large allocation.
///
/// Fails only with EndOfData, when fewer than 4 * count bytes remain; the
/// cursor then stands after the last whole value.
std::expected<std::vector<std::uint32_t>, ReadError> read_u32_values(Reader& reader, std::uint64_t count);

}  // namespace vennick::dat
