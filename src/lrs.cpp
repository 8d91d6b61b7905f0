#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "vennick/dat/utils.hpp"

namespace vennick::dat {
namespace {

// Two input bytes expand to at most 17 output bytes, so no stream of n bytes
// can produce more than 9 * n; the declared size is never trusted beyond that.
constexpr std::uint64_t kMaxExpansionPerInputByte = 9;

// Output room before the stream shows how far it expands, doubled as it
// fills: never more than twice what the stream has produced.
constexpr std::size_t kFirstOutputRoom = std::size_t{64} << 10;

// Appends `length` bytes copied from `distance` bytes back, one byte at a time
// in effect: a distance shorter than the length repeats the last `distance`
// bytes, and a distance beyond the output copies the first byte until the
// output has grown to the distance.
inline std::size_t copy_back_reference(std::uint8_t* out, std::size_t o, std::size_t distance,
                                       std::size_t length) {
  std::size_t end = o + length;
  while (o < end && o < distance) out[o++] = out[0];
  if (o == end) return o;
  std::uint8_t* dst = out + o;
  const std::uint8_t* src = dst - distance;
  std::size_t count = end - o;
  if (distance >= count) {
    std::memcpy(dst, src, count);
  } else {
    for (std::size_t k = 0; k < count; ++k) dst[k] = src[k];
  }
  return end;
}

// Copies a back-reference whose source lies wholly inside the output, with
// the result of a byte-by-byte copy. Writes up to 17 bytes whatever the
// length; the caller guarantees room, and later tokens overwrite the excess.
inline void copy_in_window(std::uint8_t* dst, std::size_t distance, std::size_t length) {
  const std::uint8_t* src = dst - distance;
  if (distance >= 8) [[likely]] {
    // Sequential 8-byte steps are safe while the step does not exceed the distance.
    std::memcpy(dst, src, 8);
    std::memcpy(dst + 8, src + 8, 8);
  } else {
    // A short distance repeats a pattern of `distance` bytes: lay it down
    // once, then double it, copying from the pattern's start.
    for (std::size_t k = 0; k < distance; ++k) dst[k] = src[k];
    for (std::size_t k = distance; k < length; k += k) std::memcpy(dst + k, dst, std::min(k, length - k));
    return;
  }
  dst[16] = src[16];
}

// Set bits of each byte value: the references of a group. A table, because
// the baseline x86-64 instruction set has no population count.
constexpr auto kSetBits = [] {
  std::array<std::uint8_t, 256> bits{};
  for (unsigned value = 0; value < 256; ++value) bits[value] = static_cast<std::uint8_t>(std::popcount(value));
  return bits;
}();

// A whole group is a control byte and at most 16 token bytes, producing at
// most 8 * 17 bytes. The fast path also reads 8 bytes past the group (literal
// runs are copied 8 at a time) and writes up to 17 bytes past a reference.
constexpr std::size_t kGroupInput = 17 + 8;
constexpr std::size_t kGroupOutput = 8 * 17 + 17;

}  // namespace

void decompress_lrs_into(ByteSpan input, Bytes& output) {
  if (input.size() < 4) {
    output.assign(input.begin(), input.end());
    return;
  }
  const std::uint32_t output_size = le::u32(input.data());
  const std::uint8_t* in = input.data() + 4;
  const std::size_t n = input.size() - 4;
  const auto limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(output_size, static_cast<std::uint64_t>(n) * kMaxExpansionPerInputByte));
  // The output grows as it is produced, so that a damaged stream which
  // declares gigabytes and stops early never makes them resident. A reused
  // buffer starts at its capacity, which costs no new pages.
  const std::size_t capacity_before = output.capacity();
  std::size_t room = std::min(limit, std::max(capacity_before, kFirstOutputRoom));
  output.resize(room);
  std::uint8_t* out = output.data();

  std::size_t o = 0;
  std::size_t i = 0;
  // Fast path: whole groups far from both ends need no per-token bound checks.
  for (;;) {
    if (room - o < kGroupOutput && room < limit) {
      room = std::min(limit, std::max(2 * room, o + kGroupOutput));
      output.resize(room);
      out = output.data();
    }
    if (i + kGroupInput > n || room - o < kGroupOutput) break;
    // The control byte sits in the top 8 bits, so leading zero bits count the
    // literals before the next reference; each set bit is one reference.
    const std::uint8_t control_byte = in[i++];
    std::uint32_t control = static_cast<std::uint32_t>(control_byte) << 24;
    unsigned tokens = 8;
    for (unsigned references = kSetBits[control_byte]; references > 0; --references) {
      const auto literals = static_cast<unsigned>(__builtin_clz(control));
      std::memcpy(out + o, in + i, 8);  // copies the run of literals, and possibly more
      o += literals;
      i += literals;
      tokens -= literals + 1;
      control <<= literals + 1;

      const std::uint8_t b1 = in[i];
      const std::uint8_t b2 = in[i + 1];
      i += 2;
      const std::size_t distance = b1 | (static_cast<std::size_t>(b2 & 0xF0) << 4);
      const std::size_t length = static_cast<std::size_t>(b2 & 0x0F) + 2;
      // One unsigned comparison for the common case: 1 <= distance <= o.
      if (distance - 1 < o) [[likely]] {
        copy_in_window(out + o, distance, length);
        o += length;
      } else {
        if (distance == 0 || o == 0) goto done;
        o = copy_back_reference(out, o, distance, length);
      }
    }
    // The literals after the group's last reference.
    std::memcpy(out + o, in + i, 8);
    o += tokens;
    i += tokens;
  }
  // Careful path for the last groups: every stop condition checked per token.
  // What is left of the input expands to at most 9 bytes a byte.
  if (room < limit) {
    room = static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, o + static_cast<std::uint64_t>(n - i) * kMaxExpansionPerInputByte));
    output.resize(room);
    out = output.data();
  }
  while (o < limit && i < n) {
    const std::uint8_t control = in[i++];
    for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
      if (o >= limit || i >= n) goto done;
      if ((control & bit) != 0) {
        if (i + 1 >= n) goto done;
        const std::uint8_t b1 = in[i];
        const std::uint8_t b2 = in[i + 1];
        i += 2;
        const std::size_t distance = b1 | (static_cast<std::size_t>(b2 & 0xF0) << 4);
        const std::size_t length = static_cast<std::size_t>(b2 & 0x0F) + 2;
        // A zero distance ends the stream; so does a reference with nothing
        // yet to copy from.
        if (distance == 0 || o == 0) goto done;
        o = copy_back_reference(out, o, distance, std::min(length, limit - o));
      } else {
        out[o++] = in[i++];
      }
    }
  }
done:
  output.resize(o);
  // A buffer this call grew far past what the stream produced is given back,
  // so that a returned buffer's capacity stays within a small factor of its
  // size; a caller's larger buffer is the caller's to keep.
  if (output.capacity() > capacity_before && output.capacity() > 2 * o + kFirstOutputRoom) output.shrink_to_fit();
}

Bytes decompress_lrs(ByteSpan input) {
  Bytes output;
  decompress_lrs_into(input, output);
  return output;
}

}  // namespace vennick::dat
