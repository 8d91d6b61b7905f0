// decompress_lrs on hand-made streams (every stop condition), and the test
// encoder round-tripping through it.

#include "vennick/dat/lrs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>

#include "support/address_space_limit.hpp"
#include "support/reference_lrs.hpp"
#include "support/resident_memory.hpp"
#include "writer/archive_writer.hpp"
#include "writer/lrs_encoder.hpp"

namespace vennick::dat {
namespace {

using testing::LrsStreamBuilder;

struct DecodeCase {
  std::string name;
  Bytes input;
  Bytes expected;
};

class LrsDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// The caller's-memory form writes what decompress_lrs returns, in a span of
// lrs_output_limit bytes, and the first bytes of it in a shorter one.
void expect_span_form_matches(ByteSpan input, const Bytes& expected) {
  const std::size_t limit = lrs_output_limit(input);
  ASSERT_GE(limit, expected.size());
  Bytes memory(limit + 1, 0xEE);  // one guard byte past the span
  const std::size_t written = decompress_lrs_to(input, std::span(memory).first(limit));
  EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(written)), expected);
  EXPECT_EQ(memory.back(), 0xEE);
  if (expected.empty()) return;
  Bytes shorter(expected.size() / 2 + 1);
  ASSERT_EQ(decompress_lrs_to(input, shorter), shorter.size());
  EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), expected.begin()));
}

TEST_P(LrsDecodeTest, DecodesToTheExpectedBytes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(decompress_lrs(c.input), c.expected);
  // The buffer-reusing form gives the same, whatever the buffer held before.
  Bytes reused = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  decompress_lrs_into(c.input, reused);
  EXPECT_EQ(reused, c.expected);
  expect_span_form_matches(c.input, c.expected);
}

Bytes repeat(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

INSTANTIATE_TEST_SUITE_P(
    LrsStreams, LrsDecodeTest,
    ::testing::Values(DecodeCase{"Empty", {}, {}}, DecodeCase{"OneByteUnchanged", {0x07}, {0x07}},
                      DecodeCase{"ThreeBytesUnchanged", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
                      DecodeCase{"SizeOnly", {0x05, 0, 0, 0}, {}},
                      DecodeCase{"OutputSizeZeroIgnoresTheStream", {0, 0, 0, 0, 0x00, 0x41, 0x42}, {}},
                      // One literal, then distance 1 length 5: a run.
                      DecodeCase{"RunFromOneLiteral", {6, 0, 0, 0, 0x40, 0x41, 0x01, 0x03}, repeat(0x41, 6)},
                      // Eight literals use up the control byte; the ninth byte is the next one.
                      DecodeCase{"NextControlByteAfterEight",
                                 {10, 0, 0, 0, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x40, 'i', 0x02, 0x00},
                                 {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'h'}},
                      DecodeCase{"ZeroDistanceStops", {9, 0, 0, 0, 0x20, 'x', 'y', 0x00, 0x03, 'z'}, {'x', 'y'}},
                      // Distance 5 over an output of two bytes copies byte 0 until the
                      // output has grown to five bytes.
                      DecodeCase{"DistanceBeyondOutputCopiesFromTheStart",
                                 {6, 0, 0, 0, 0x20, 0x41, 0x42, 0x05, 0x02},
                                 {0x41, 0x42, 0x41, 0x41, 0x41, 0x41}},
                      DecodeCase{
                          "HighNibbleOfTheDistance", {8, 0, 0, 0, 0x20, 'p', 'q', 0x00, 0x10}, {'p', 'q', 'p', 'p'}},
                      DecodeCase{"ReferenceBeforeAnyOutputStops", {4, 0, 0, 0, 0x80, 0x01, 0x00, 'a'}, {}},
                      DecodeCase{"EndsAfterAControlByte", {9, 0, 0, 0, 0x00}, {}},
                      DecodeCase{"EndsAfterLiteralsInAGroup", {9, 0, 0, 0, 0x00, 'a', 'b'}, {'a', 'b'}},
                      DecodeCase{"ReferenceMissingItsSecondByte", {9, 0, 0, 0, 0x40, 'a', 0x01}, {'a'}},
                      DecodeCase{"OutputCappedInARun", {3, 0, 0, 0, 0x40, 0x41, 0x01, 0x0F}, repeat(0x41, 3)},
                      DecodeCase{"OutputCappedAmongLiterals", {2, 0, 0, 0, 0x00, 'a', 'b', 'c', 'd'}, {'a', 'b'}},
                      // A declared size the stream cannot reach: the output is what it gives.
                      DecodeCase{"HugeDeclaredSizeGivesWhatTheStreamHolds",
                                 {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 'z', 0x01, 0x0F},
                                 repeat('z', 18)}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(LrsDecodeTest, ReferenceAtTheEdgeOfTheWindow) {
  const Bytes prefix = testing::patterned_bytes(4095, 3);
  LrsStreamBuilder stream;
  stream.literals(prefix).back_reference(4095, 17);
  Bytes expected = prefix;
  expected.insert(expected.end(), prefix.begin(), prefix.begin() + 17);
  EXPECT_EQ(decompress_lrs(stream.compressed(4095 + 17)), expected);
}

// Every kind of reference the decoder's shortcuts tell apart (zero, short
// distances that overlap the copy, distances beyond the output, the window's
// edge), at every length, after outputs on both sides of a full window, and
// followed by enough tokens that the reference is decoded with whole groups.
TEST(LrsDecodeTest, EveryReferenceAfterEveryOutputSizeMatchesTheReferenceDecoder) {
  const Bytes data = testing::patterned_bytes(5000, 7);
  constexpr std::size_t kOutputSizes[] = {1, 15, 16, 100, 4094, 4095, 4096, 5000};
  constexpr std::uint32_t kDistances[] = {0, 1, 2, 7, 8, 15, 16, 17, 31, 100, 4094, 4095};
  for (const std::size_t produced : kOutputSizes) {
    for (const std::uint32_t distance : kDistances) {
      for (std::uint32_t length = testing::kLrsMinLength; length <= testing::kLrsMaxLength; ++length) {
        LrsStreamBuilder stream;
        stream.literals(ByteSpan(data).first(produced)).back_reference(distance, length);
        stream.literals(ByteSpan(data).first(40)).back_reference(20, 17).literals("after");
        const Bytes input = stream.compressed(0xFFFFFFFFu);
        SCOPED_TRACE(::testing::Message() << produced << " bytes, then distance " << distance << " length " << length);
        Bytes reused(7, 0xEE);
        decompress_lrs_into(input, reused);
        ASSERT_EQ(reused, testing::reference_decompress_lrs(input));
      }
    }
  }
}

TEST(LrsDecodeTest, StreamBuilderWritesTheDocumentedBytes) {
  LrsStreamBuilder stream;
  stream.literal(0x41).back_reference(1, 5);
  EXPECT_EQ(stream.compressed(6), (Bytes{6, 0, 0, 0, 0x40, 0x41, 0x01, 0x03}));
  LrsStreamBuilder wide;
  wide.literals("abcdefgh").back_reference(0xABC, 17);
  EXPECT_EQ(wide.stream(), (Bytes{0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x80, 0xBC, 0xAF}));
  EXPECT_THROW(wide.back_reference(4096, 2), std::invalid_argument);
  EXPECT_THROW(wide.back_reference(1, 18), std::invalid_argument);
}

/// Decodes under a capped address space and exits 0 when the expected bytes came out.
[[noreturn]] void decode_with_capped_memory(const Bytes& input, std::size_t expected_size) {
  if (!testing::cap_address_space(testing::kAddressSpaceHeadroom)) std::_Exit(testing::kCapNotSet);
  try {
    std::_Exit(decompress_lrs(input).size() == expected_size ? 0 : testing::kOtherOutcome);
  } catch (const std::bad_alloc&) {
    std::_Exit(testing::kAllocationFailed);
  }
}

// A declared size of 4 GiB over a few input bytes must not be reserved.
TEST(LrsDecodeTest, DeclaredSizeIsNotReservedBeyondTheInput) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizers reserve their own address space";
  const Bytes input = {0xFF, 0xFF, 0xFF, 0xFF, 0x40, 'z', 0x01, 0x0F};
  EXPECT_EXIT(decode_with_capped_memory(input, 18), ::testing::ExitedWithCode(0), "");
}

/// A damaged stream: it declares 4 GiB, stops after its first tokens, and
/// then carries `padding` bytes that decoding never reaches.
Bytes stream_that_stops_early(std::size_t padding) {
  Bytes input = LrsStreamBuilder().literals("abc").back_reference(3, 12).back_reference(0, 2).compressed(0xFFFFFFFF);
  input.resize(input.size() + padding, 0x5A);
  return input;
}

constexpr std::size_t kProducedBeforeTheStop = 15;  // "abc" and 12 copied bytes

/// Decodes under a capped address space and exits 0 when the output is
/// right, what the call made resident stays near what it produced, and the
/// returned buffer's capacity stays near its size.
[[noreturn]] void decode_and_check_resident_memory(const Bytes& input) {
  if (!testing::cap_address_space(testing::kAddressSpaceHeadroom)) std::_Exit(testing::kCapNotSet);
  try {
    const auto before = testing::resident_bytes();
    if (!before || !testing::reset_peak_resident()) std::_Exit(testing::kCapNotSet);
    Bytes output;
    decompress_lrs_into(input, output);
    const auto peak = testing::peak_resident_bytes();
    if (!peak) std::_Exit(testing::kCapNotSet);
    if (output.size() != kProducedBeforeTheStop) std::_Exit(testing::kOtherOutcome);
    if (*peak - *before > (std::uint64_t{8} << 20)) {
      std::fprintf(stderr, "decoding made %llu KiB resident\n",
                   static_cast<unsigned long long>((*peak - *before) >> 10));
      std::_Exit(testing::kOtherOutcome);
    }
    if (output.capacity() > (std::size_t{1} << 20)) {
      std::fprintf(stderr, "returned capacity %zu for %zu bytes\n", output.capacity(), output.size());
      std::_Exit(testing::kOtherOutcome);
    }
    std::_Exit(0);
  } catch (const std::bad_alloc&) {
    std::_Exit(testing::kAllocationFailed);
  }
}

// 32 MiB of input that declares 4 GiB may expand to 288 MiB, more than the
// cap allows; a stream that stops after 15 bytes must make only about that
// resident, and return a buffer sized to match.
TEST(LrsDecodeTest, DamagedStreamMakesResidentOnlyWhatItProduces) {
  if (!testing::kCanCapAddressSpace) GTEST_SKIP() << "sanitizers reserve their own address space";
  const Bytes input = stream_that_stops_early(std::size_t{32} << 20);
  EXPECT_EXIT(decode_and_check_resident_memory(input), ::testing::ExitedWithCode(0), "");
}

// Growing the output as it is produced keeps every byte of a long stream.
TEST(LrsDecodeTest, OutputGrowsThroughEveryDoubling) {
  const Bytes data = testing::text_like_bytes(std::size_t{3} << 20, 11);
  const Bytes compressed = testing::lrs_compress(data);
  EXPECT_EQ(decompress_lrs(compressed), data);
  Bytes small_reused(100, 0xEE);
  decompress_lrs_into(compressed, small_reused);
  EXPECT_EQ(small_reused, data);
}

struct RoundTripCase {
  std::string name;
  Bytes data;
};

class LrsEncoderTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LrsEncoderTest, RoundTripsThroughTheDecoder) {
  const Bytes& data = GetParam().data;
  const Bytes compressed = testing::lrs_compress(data);
  ASSERT_GE(compressed.size(), 4u);
  EXPECT_EQ(le::u32(compressed.data()), data.size());
  EXPECT_EQ(decompress_lrs(compressed), data);
  expect_span_form_matches(compressed, data);
  // Never worse than all literals.
  EXPECT_LE(compressed.size(), 4 + data.size() + (data.size() + 7) / 8);
}

Bytes sawtooth(std::size_t size, std::size_t period) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i % period);
  return out;
}

Bytes far_repeats() {
  // Blocks that repeat exactly 4095 and 4096 bytes later: only the first is in reach.
  Bytes out = testing::patterned_bytes(4095, 11);
  const Bytes again(out.begin(), out.begin() + 100);
  out.insert(out.end(), again.begin(), again.end());
  const Bytes noise = testing::patterned_bytes(4000, 12);
  out.insert(out.end(), noise.begin(), noise.end());
  out.insert(out.end(), again.begin(), again.end());
  return out;
}

INSTANTIATE_TEST_SUITE_P(LrsInputs, LrsEncoderTest,
                         ::testing::Values(RoundTripCase{"Empty", {}}, RoundTripCase{"OneByte", {0x55}},
                                           RoundTripCase{"TwoEqual", {0x55, 0x55}},
                                           RoundTripCase{"LongRun", Bytes(100000, 0)},
                                           RoundTripCase{"Random", testing::patterned_bytes(70000, 5)},
                                           RoundTripCase{"Text", testing::text_like_bytes(200000, 9)},
                                           RoundTripCase{"Sawtooth4095", sawtooth(30000, 4095)},
                                           RoundTripCase{"Sawtooth4096", sawtooth(30000, 4096)},
                                           RoundTripCase{"FarRepeats", far_repeats()}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST(LrsEncoderTest, RepetitiveDataShrinks) {
  EXPECT_LT(testing::lrs_compress(Bytes(17000, 'a')).size(), 3000u);
  EXPECT_LT(testing::lrs_compress(testing::text_like_bytes(100000)).size(), 60000u);
}

}  // namespace
}  // namespace vennick::dat
