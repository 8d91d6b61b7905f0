#include "vennick/dat/lrs.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "vennick/dat/reader.hpp"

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
inline std::size_t copy_back_reference(std::uint8_t* out, std::size_t o, std::size_t distance, std::size_t length) {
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

// A group is a control byte and at most 16 token bytes, producing at most
// 8 * 17 bytes. The fast paths copy more than a token needs and let the next
// token overwrite the excess (17 bytes for every token, or 8 bytes for a run
// of literals and 17 for a reference): a group reads at most 32 bytes from its
// control byte and writes at most 136 + 17 bytes from where its output starts.
constexpr std::size_t kMaxGroupInput = 17;
constexpr std::size_t kMaxGroupProduced = 8 * 17;
constexpr std::size_t kGroupInput = 32;
constexpr std::size_t kGroupOutput = kMaxGroupProduced + 17;

// Whole groups that fit in `input_left` bytes and `output_left` bytes of room,
// counting each group's over-read and over-write.
constexpr std::size_t whole_groups(std::size_t input_left, std::size_t output_left) {
  if (input_left < kGroupInput || output_left < kGroupOutput) return 0;
  return std::min((input_left - kGroupInput) / kMaxGroupInput, (output_left - kGroupOutput) / kMaxGroupProduced) + 1;
}

// Room kept ahead of the output while it grows, so that the groups between
// two growth checks are many.
constexpr std::size_t kGrowthMargin = std::size_t{4} << 10;

// References reach at most this far back, so once this much output exists
// every non-zero distance lies inside it.
constexpr std::size_t kWindow = 4095;

// Where a group's tokens lie, by control byte: for each token, a mask of all
// ones for a reference and zero for a literal (a signed byte, ready for
// arithmetic), and its offset from the group's first token; then the bytes
// the tokens take. Each token's position comes from the table, not from the
// tokens before it.
struct GroupTokens {
  std::array<std::int8_t, 8> reference_mask{};
  std::array<std::uint8_t, 8> offset{};
  std::uint8_t size = 0;
};

constexpr auto kGroupTokens = [] {
  std::array<GroupTokens, 256> groups{};
  for (unsigned control = 0; control < 256; ++control) {
    GroupTokens& group = groups[control];
    for (unsigned k = 0; k < 8; ++k) {
      const bool reference = ((control >> (7 - k)) & 1) != 0;
      group.reference_mask[k] = reference ? -1 : 0;
      group.offset[k] = group.size;
      group.size = static_cast<std::uint8_t>(group.size + (reference ? 2 : 1));
    }
  }
  return groups;
}();

// A reference's second byte holds the distance's top four bits and the
// length less 2; looked up together, each is one load instead of a mask and
// a shift.
struct SecondByte {
  std::uint16_t distance_high = 0;
  std::uint8_t length_less_one = 0;
};

constexpr auto kSecondBytes = [] {
  std::array<SecondByte, 256> decoded{};
  for (unsigned b2 = 0; b2 < 256; ++b2) {
    decoded[b2].distance_high = static_cast<std::uint16_t>((b2 & 0xF0) << 4);
    decoded[b2].length_less_one = static_cast<std::uint8_t>((b2 & 0x0F) + 1);
  }
  return decoded;
}();

// The output position after a reference that the fast copy leaves out, or
// kStreamEnds where the reference ends the stream. Out of line: it is rare,
// and the hot loop then keeps its registers.
constexpr std::size_t kStreamEnds = ~std::size_t{0};

[[gnu::noinline]] std::size_t rare_reference(std::uint8_t* out, std::size_t o, const std::uint8_t* token) {
  const std::size_t distance = token[0] | (static_cast<std::size_t>(token[1] & 0xF0) << 4);
  const std::size_t length = static_cast<std::size_t>(token[1] & 0x0F) + 2;
  if (distance == 0 || o == 0) return kStreamEnds;
  if (distance - 1 < o) {
    copy_in_window(out + o, distance, length);
    return o + length;
  }
  return copy_back_reference(out, o, distance, length);
}

// Decodes `groups` whole groups, which the caller has checked fit in the
// input and the output room, once the output holds kWindow bytes, so that no
// reference reaches before it. Returns false where a reference ends the
// stream. Out of line and on a cache-line boundary, so that its speed does
// not move with the code that happens to be linked before it.
[[gnu::noinline, gnu::aligned(64)]] bool decode_groups(const std::uint8_t* in, std::size_t& in_at, std::uint8_t* out,
                                                       std::size_t& out_at, std::size_t groups) {
  const std::uint8_t* group = in + in_at;
  std::size_t o = out_at;
  do {
    const GroupTokens& layout = kGroupTokens[group[0]];
    const std::uint8_t* tokens = group + 1;
    group = tokens + layout.size;
    // The same steps for a literal and a reference, choosing the source and
    // the advance by arithmetic, not a branch, so that no pattern of literals
    // and references is mispredicted.
#pragma GCC unroll 8
    for (unsigned k = 0; k < 8; ++k) {
      const auto all_if_reference = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(layout.reference_mask[k]));
      const std::uint8_t* token = tokens + layout.offset[k];
      const SecondByte& second = kSecondBytes[token[1]];
      const std::size_t distance = token[0] | std::size_t{second.distance_high};
      // Rare references: a distance under 8, which an 8-byte step would
      // overrun, and a zero distance, which ends the stream. For a literal
      // the masked value is zero, which is not rare.
      const bool rare = ((distance - 8) & all_if_reference) >= static_cast<std::size_t>(-8);
      if (rare) [[unlikely]] {
        const std::size_t after = rare_reference(out, o, token);
        if (after == kStreamEnds) {
          out_at = o;
          return false;
        }
        o = after;
        continue;
      }
      std::uint8_t* destination = out + o;
      const auto literal_at = reinterpret_cast<std::uintptr_t>(token);
      const auto window_at = reinterpret_cast<std::uintptr_t>(destination) - distance;
      const auto* source =
          reinterpret_cast<const std::uint8_t*>(literal_at + ((window_at - literal_at) & all_if_reference));
      // Two 8-byte steps, in order: a distance of 8 to 15 reads in the
      // second what the first wrote, as a byte-by-byte copy would.
      std::memcpy(destination, source, 8);
      std::memcpy(destination + 8, source + 8, 8);
      destination[16] = source[16];
      o += 1 + (second.length_less_one & all_if_reference);
    }
  } while (--groups != 0);
  in_at = static_cast<std::size_t>(group - in);
  out_at = o;
  return true;
}

// Set bits of each byte value: the references of a group. A table, because
// the baseline x86-64 instruction set has no population count.
constexpr auto kSetBits = [] {
  std::array<std::uint8_t, 256> bits{};
  for (unsigned value = 0; value < 256; ++value) bits[value] = static_cast<std::uint8_t>(std::popcount(value));
  return bits;
}();

// Decodes `groups` whole groups as decode_groups does, while the window
// fills. Streams then hold more literals, which this copies a run at a time,
// and a reference may reach before the output, which this checks for each.
[[gnu::noinline, gnu::aligned(64)]] bool decode_filling_groups(const std::uint8_t* in, std::size_t& in_at,
                                                               std::uint8_t* out, std::size_t& out_at,
                                                               std::size_t groups) {
  std::size_t i = in_at;
  std::size_t o = out_at;
  do {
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
        if (distance == 0 || o == 0) {
          out_at = o;
          return false;
        }
        o = copy_back_reference(out, o, distance, length);
      }
    }
    // The literals after the group's last reference.
    std::memcpy(out + o, in + i, 8);
    o += tokens;
    i += tokens;
  } while (--groups != 0);
  in_at = i;
  out_at = o;
  return true;
}

// Expands the stream `in` (n bytes, after the size prefix) into `out`, which
// has `room` bytes, producing at most `limit`. grow(room) is called when the
// output needs more room than it has (only when room < limit): it returns
// the larger room and sets `out` to where the output now lives. Returns the
// bytes produced.
template <typename Grow>
std::size_t expand(const std::uint8_t* in, std::size_t n, std::size_t limit, std::uint8_t*& out, std::size_t room,
                   Grow grow) {
  std::size_t o = 0;
  std::size_t i = 0;
  // Fast path: batches of whole groups far from both ends need no bound
  // checks; the room is checked once a batch.
  for (;;) {
    if (room < limit && room - o < kGrowthMargin) room = grow(std::min(limit, std::max(2 * room, o + kGrowthMargin)));
    std::size_t groups = whole_groups(n - i, room - o);
    if (groups == 0) break;
    // While the window fills, batches of about the groups that fill it (a
    // group gives some 32 bytes of typical data).
    const bool more = o >= kWindow ? decode_groups(in, i, out, o, groups)
                                   : decode_filling_groups(in, i, out, o, std::min(groups, (kWindow - o) / 32 + 1));
    if (!more) return o;
  }
  // Careful path for the last groups: every stop condition checked per token.
  // What is left of the input expands to at most 9 bytes a byte.
  if (room < limit) {
    room = grow(static_cast<std::size_t>(
        std::min<std::uint64_t>(limit, o + static_cast<std::uint64_t>(n - i) * kMaxExpansionPerInputByte)));
  }
  while (o < limit && i < n) {
    const std::uint8_t control = in[i++];
    for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
      if (o >= limit || i >= n) return o;
      if ((control & bit) != 0) {
        if (i + 1 >= n) return o;
        const std::uint8_t b1 = in[i];
        const std::uint8_t b2 = in[i + 1];
        i += 2;
        const std::size_t distance = b1 | (static_cast<std::size_t>(b2 & 0xF0) << 4);
        const std::size_t length = static_cast<std::size_t>(b2 & 0x0F) + 2;
        // A zero distance ends the stream; so does a reference with nothing
        // yet to copy from.
        if (distance == 0 || o == 0) return o;
        o = copy_back_reference(out, o, distance, std::min(length, limit - o));
      } else {
        out[o++] = in[i++];
      }
    }
  }
  return o;
}

}  // namespace

std::size_t lrs_output_limit(ByteSpan input) {
  if (input.size() < 4) return input.size();
  const std::size_t n = input.size() - 4;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(le::u32(input.data()), static_cast<std::uint64_t>(n) * kMaxExpansionPerInputByte));
}

void decompress_lrs_into(ByteSpan input, Bytes& output) {
  if (input.size() < 4) {
    output.assign(input.begin(), input.end());
    return;
  }
  const std::size_t limit = lrs_output_limit(input);
  // The output grows as it is produced, so that a damaged stream which
  // declares gigabytes and stops early never makes them resident. A reused
  // buffer starts at its capacity, which costs no new pages.
  const std::size_t capacity_before = output.capacity();
  const std::size_t room = std::min(limit, std::max(capacity_before, kFirstOutputRoom));
  output.resize(room);
  std::uint8_t* out = output.data();
  const std::size_t o = expand(input.data() + 4, input.size() - 4, limit, out, room, [&](std::size_t wanted) {
    output.resize(wanted);
    out = output.data();
    return wanted;
  });
  output.resize(o);
  // A buffer this call grew far past what the stream produced is given back,
  // so that a returned buffer's capacity stays within a small factor of its
  // size; a caller's larger buffer is the caller's to keep.
  if (output.capacity() > capacity_before && output.capacity() > 2 * o + kFirstOutputRoom) output.shrink_to_fit();
}

std::size_t decompress_lrs_to(ByteSpan input, std::span<std::uint8_t> output) {
  if (input.size() < 4) {
    const std::size_t copied = std::min(input.size(), output.size());
    std::copy_n(input.begin(), copied, output.begin());
    return copied;
  }
  const std::size_t limit = std::min(lrs_output_limit(input), output.size());
  std::uint8_t* out = output.data();
  // The room is all of the limit from the start: nothing grows.
  return expand(input.data() + 4, input.size() - 4, limit, out, limit, [](std::size_t) -> std::size_t {
    std::abort();  // unreachable: room == limit
  });
}

Bytes decompress_lrs(ByteSpan input) {
  Bytes output;
  decompress_lrs_into(input, output);
  return output;
}

}  // namespace vennick::dat
