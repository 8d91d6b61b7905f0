// Fuzz target: decompress_lrs over arbitrary bytes.
//
// Properties: it never crashes and never fails; input shorter than 4 bytes
// comes back unchanged; the output is never longer than the declared size nor
// than 9 bytes per input byte; the output equals that of a plain decoder that
// follows the token rules one byte at a time; decompress_lrs_into gives the
// same bytes into a reused buffer.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "vennick/dat/reader.hpp"
#include "vennick/dat/utils.hpp"

namespace vennick::dat::fuzz {
namespace {

/// The token rules, one byte at a time, with no shortcut.
Bytes reference_decode(ByteSpan input) {
  if (input.size() < 4) return Bytes(input.begin(), input.end());
  const std::uint64_t output_size = le::u32(input.data());
  const ByteSpan stream = input.subspan(4);
  Bytes out;
  std::size_t i = 0;
  unsigned control = 0;
  unsigned bit = 0;
  while (out.size() < output_size && i < stream.size()) {
    if (bit == 0) {
      control = stream[i++];
      bit = 0x80;
    }
    if ((control & bit) != 0) {
      if (i + 1 >= stream.size()) break;
      const std::size_t distance = stream[i] | (static_cast<std::size_t>(stream[i + 1] & 0xF0) << 4);
      const std::size_t length = (stream[i + 1] & 0x0Fu) + 2u;
      i += 2;
      if (distance == 0 || out.empty()) break;
      for (std::size_t k = 0; k < length && out.size() < output_size; ++k) {
        const std::size_t from = out.size() > distance ? out.size() - distance : 0;
        out.push_back(out[from]);
      }
    } else {
      if (i >= stream.size()) break;
      out.push_back(stream[i++]);
    }
    bit >>= 1;
  }
  return out;
}

}  // namespace
}  // namespace vennick::dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vennick::dat;
  using namespace vennick::dat::fuzz;
  const ByteSpan input(data, size);
  const Bytes out = decompress_lrs(input);

  if (size < 4) {
    require(out == Bytes(input.begin(), input.end()), "short input comes back unchanged");
    return 0;
  }
  require(out.size() <= le::u32(data), "output stops at the declared size");
  require(out.size() <= 9 * (size - 4), "output is at most 9 bytes per input byte");
  require(out == reference_decode(input), "output equals the plain decoder's");

  static Bytes reused;  // keeps the previous input's bytes and capacity
  decompress_lrs_into(input, reused);
  require(reused == out, "decompress_lrs_into gives the same bytes");
  return 0;
}
