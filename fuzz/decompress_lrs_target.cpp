// Fuzz target: decompress_lrs over arbitrary bytes.
//
// Properties: it never crashes and never fails; input shorter than 4 bytes
// comes back unchanged; the output is never longer than the declared size nor
// than 9 bytes per input byte; the output equals that of a plain decoder that
// follows the token rules one byte at a time; decompress_lrs_into gives the
// same bytes into a reused buffer.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.hpp"
#include "support/reference_lrs.hpp"
#include "vennick/dat/lrs.hpp"
#include "vennick/dat/reader.hpp"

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
  require(out == testing::reference_decompress_lrs(input), "output equals the plain decoder's");

  static Bytes reused;  // keeps the previous input's bytes and capacity
  decompress_lrs_into(input, reused);
  require(reused == out, "decompress_lrs_into gives the same bytes");
  return 0;
}
