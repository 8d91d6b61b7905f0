#include "support/reference_lrs.hpp"

#include <cstddef>
#include <cstdint>

namespace vennick::dat::testing {

void reference_decompress_lrs_into(ByteSpan input, Bytes& output) {
  output.clear();
  if (input.size() < 4) {
    output.assign(input.begin(), input.end());
    return;
  }
  const std::uint32_t output_size = static_cast<std::uint32_t>(input[0]) | (static_cast<std::uint32_t>(input[1]) << 8) |
                                    (static_cast<std::uint32_t>(input[2]) << 16) |
                                    (static_cast<std::uint32_t>(input[3]) << 24);
  const ByteSpan data = input.subspan(4);
  // Reserve no more than the stream can produce (two bytes expand to at most
  // 17), so that a huge declared size costs nothing.
  output.reserve(std::min<std::size_t>(output_size, data.size() * 9));

  std::uint8_t control_byte = 0;
  unsigned control_bit = 0;
  std::size_t input_idx = 0;
  while (true) {
    if (output.size() >= output_size) break;
    if (input_idx >= data.size()) break;
    if (control_bit == 0) {
      control_byte = data[input_idx++];
      control_bit = 0x80;
    }
    if ((control_byte & control_bit) != 0) {
      if (input_idx + 1 >= data.size()) break;
      const std::uint8_t b1 = data[input_idx];
      const std::uint8_t b2 = data[input_idx + 1];
      input_idx += 2;
      const std::size_t offset = b1 | (static_cast<std::size_t>(b2 & 0xF0) << 4);
      const std::size_t length = static_cast<std::size_t>(b2 & 0x0F) + 2;
      if (offset == 0) break;
      // Nothing to copy from yet: the stream is malformed, stop as at a zero distance.
      if (output.empty()) break;
      for (std::size_t k = 0; k < length && output.size() < output_size; ++k) {
        const std::size_t copy_idx = output.size() > offset ? output.size() - offset : 0;
        output.push_back(output[copy_idx]);
      }
    } else {
      if (input_idx >= data.size()) break;
      output.push_back(data[input_idx++]);
    }
    control_bit >>= 1;
  }
}

Bytes reference_decompress_lrs(ByteSpan input) {
  Bytes output;
  reference_decompress_lrs_into(input, output);
  return output;
}

}  // namespace vennick::dat::testing
