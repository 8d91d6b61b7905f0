#include <algorithm>
#include <cstring>

#include "vennick/dat/utils.hpp"

namespace vennick::dat {
namespace {

// Two input bytes expand to at most 17 output bytes, so no stream of n bytes
// can produce more than 9 * n; the declared size is never trusted beyond that.
constexpr std::uint64_t kMaxExpansionPerInputByte = 9;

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

}  // namespace

void decompress_lrs_into(ByteSpan input, Bytes& output) {
  output.clear();
  if (input.size() < 4) {
    output.assign(input.begin(), input.end());
    return;
  }
  const std::uint32_t output_size = le::u32(input.data());
  const std::uint8_t* in = input.data() + 4;
  const std::size_t n = input.size() - 4;
  const auto limit = static_cast<std::size_t>(
      std::min<std::uint64_t>(output_size, static_cast<std::uint64_t>(n) * kMaxExpansionPerInputByte));
  output.resize(limit);
  std::uint8_t* out = output.data();

  std::size_t o = 0;
  std::size_t i = 0;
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
}

Bytes decompress_lrs(ByteSpan input) {
  Bytes output;
  decompress_lrs_into(input, output);
  return output;
}

}  // namespace vennick::dat
