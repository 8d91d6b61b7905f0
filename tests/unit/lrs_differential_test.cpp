// decompress_lrs against the byte-at-a-time reference decoder, on thousands of
// seeded inputs: encoder output, random bytes, random token streams (zero
// distances, distances beyond the output, references before any output) and
// well-formed streams damaged on purpose (cut, bits flipped, declared size
// changed). Whatever decoding shortcut the library takes, its output must be
// the reference's, byte for byte.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "support/reference_lrs.hpp"
#include "vennick/dat/lrs.hpp"
#include "writer/archive_writer.hpp"
#include "writer/lrs_encoder.hpp"

namespace vennick::dat {
namespace {

using testing::reference_decompress_lrs;
using Rng = std::mt19937;

std::uint32_t next32(Rng& rng) { return static_cast<std::uint32_t>(rng()); }

std::uint32_t uniform(Rng& rng, std::uint32_t low, std::uint32_t high) {
  return std::uniform_int_distribution<std::uint32_t>(low, high)(rng);
}

Bytes random_bytes(Rng& rng, std::size_t size) {
  Bytes out(size);
  for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(next32(rng));
  return out;
}

void set_declared_size(Bytes& compressed, std::uint32_t size) {
  for (std::size_t k = 0; k < 4; ++k) compressed[k] = static_cast<std::uint8_t>(size >> (8 * k));
}

/// Data the encoder meets in an archive: noise, text, long runs, short
/// periods, and mixtures of them, from empty to a few blocks of the window.
Bytes plausible_data(Rng& rng) {
  const std::size_t size = uniform(rng, 0, 3) == 0 ? uniform(rng, 0, 40) : uniform(rng, 0, 8000);
  Bytes out;
  while (out.size() < size) {
    const std::size_t piece = std::min<std::size_t>(size - out.size(), uniform(rng, 1, 5000));
    Bytes part;
    switch (uniform(rng, 0, 3)) {
      case 0:
        part = testing::patterned_bytes(piece, next32(rng));
        break;
      case 1:
        part = testing::text_like_bytes(piece, next32(rng));
        break;
      case 2:
        part.assign(piece, static_cast<std::uint8_t>(next32(rng)));
        break;
      default: {
        const std::size_t period = uniform(rng, 1, 300);
        const Bytes motif = random_bytes(rng, period);
        for (std::size_t k = 0; k < piece; ++k) part.push_back(motif[k % period]);
      }
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

/// A well-formed compressed stream.
Bytes encoded(Rng& rng) { return testing::lrs_compress(plausible_data(rng)); }

/// Random bytes after a declared size that is small, about right, or huge.
Bytes random_stream(Rng& rng) {
  Bytes out = random_bytes(rng, uniform(rng, 0, 700));
  if (out.size() >= 4) {
    const std::uint32_t choices[] = {0, uniform(rng, 1, 64), uniform(rng, 0, 6000), 0xFFFFFFFFu, next32(rng)};
    set_declared_size(out, choices[uniform(rng, 0, 4)]);
  }
  return out;
}

/// Hand-built token streams with every kind of reference: zero distances,
/// distances beyond the output so far, references before any output, runs
/// (distance below length), and the far edge of the window.
Bytes token_stream(Rng& rng) {
  testing::LrsStreamBuilder builder;
  std::uint64_t produced = 0;
  const std::uint32_t tokens = uniform(rng, 0, 400);
  for (std::uint32_t t = 0; t < tokens; ++t) {
    if (uniform(rng, 0, 2) != 0) {
      builder.literal(static_cast<std::uint8_t>(next32(rng)));
      ++produced;
      continue;
    }
    std::uint32_t distance = 0;
    switch (uniform(rng, 0, 9)) {
      case 0:
        distance = 0;
        break;
      case 1:
        distance = static_cast<std::uint32_t>(std::min<std::uint64_t>(produced + uniform(rng, 1, 40), 4095));
        break;
      case 2:
        distance = 4095;
        break;
      case 3:
        distance = uniform(rng, 1, 3);
        break;
      default:
        distance = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(produced, 1, 4095));
        distance = uniform(rng, 1, distance);
    }
    const std::uint32_t length = uniform(rng, testing::kLrsMinLength, testing::kLrsMaxLength);
    builder.back_reference(distance, length);
    produced += length;
  }
  const std::uint32_t sizes[] = {static_cast<std::uint32_t>(produced), uniform(rng, 0, 200),
                                 static_cast<std::uint32_t>(produced) + uniform(rng, 1, 100), 0xFFFFFFFFu};
  return builder.compressed(sizes[uniform(rng, 0, 3)]);
}

/// A well-formed stream cut anywhere, the size prefix included.
Bytes truncated(Rng& rng) {
  Bytes out = encoded(rng);
  out.resize(uniform(rng, 0, static_cast<std::uint32_t>(out.size())));
  return out;
}

/// A well-formed stream with one to eight bits flipped, control bytes,
/// distances and the size prefix alike.
Bytes bits_flipped(Rng& rng) {
  Bytes out = encoded(rng);
  if (out.empty()) return out;
  const std::uint32_t flips = uniform(rng, 1, 8);
  for (std::uint32_t f = 0; f < flips; ++f) {
    const std::uint32_t at = uniform(rng, 0, static_cast<std::uint32_t>(out.size() - 1));
    out[at] = static_cast<std::uint8_t>(out[at] ^ (1u << uniform(rng, 0, 7)));
  }
  return out;
}

/// A well-formed stream whose declared size is wrong: none, short, long, huge.
Bytes size_changed(Rng& rng) {
  Bytes out = encoded(rng);
  const std::uint32_t actual = le::u32(out.data());
  const std::uint32_t sizes[] = {
      0, actual / 2, actual > 0 ? actual - 1 : 0, actual + 1, actual + uniform(rng, 2, 100000), 0xFFFFFFFFu};
  set_declared_size(out, sizes[uniform(rng, 0, 5)]);
  return out;
}

std::string hex_prefix(ByteSpan bytes) {
  std::string out;
  const std::size_t shown = std::min<std::size_t>(bytes.size(), 48);
  for (std::size_t k = 0; k < shown; ++k) out += fmt::format("{:02X} ", bytes[k]);
  if (shown < bytes.size()) out += fmt::format("... ({} bytes)", bytes.size());
  return out;
}

/// Both library forms against the reference; on a mismatch, where it starts.
::testing::AssertionResult decodes_like_the_reference(ByteSpan input, Bytes& reused) {
  const Bytes expected = reference_decompress_lrs(input);
  const Bytes fresh = decompress_lrs(input);
  decompress_lrs_into(input, reused);
  for (const Bytes* actual : {&fresh, static_cast<const Bytes*>(&reused)}) {
    if (*actual == expected) continue;
    const auto diff = std::mismatch(actual->begin(), actual->end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << (actual == &fresh ? "decompress_lrs" : "decompress_lrs_into") << " gave "
                                         << actual->size() << " bytes, the reference " << expected.size()
                                         << "; first difference at " << (diff.first - actual->begin()) << "; input "
                                         << hex_prefix(input);
  }
  return ::testing::AssertionSuccess();
}

struct Family {
  std::string name;
  Bytes (*make)(Rng&);
  std::uint32_t cases;
};

void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

class LrsDifferentialTest : public ::testing::TestWithParam<Family> {};

TEST_P(LrsDifferentialTest, OutputIsTheReferenceDecodersOutput) {
  const Family& family = GetParam();
  Bytes reused;
  for (std::uint32_t seed = 1; seed <= family.cases; ++seed) {
    Rng rng(seed);
    // The reused buffer starts with leftovers of any size, as it would in a caller.
    reused = random_bytes(rng, uniform(rng, 0, 64));
    const Bytes input = family.make(rng);
    ASSERT_TRUE(decodes_like_the_reference(input, reused)) << family.name << " seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, LrsDifferentialTest,
                         ::testing::Values(Family{"Encoded", encoded, 600}, Family{"RandomBytes", random_stream, 3000},
                                           Family{"TokenStreams", token_stream, 3000},
                                           Family{"Truncated", truncated, 600},
                                           Family{"BitsFlipped", bits_flipped, 1500},
                                           Family{"SizeChanged", size_changed, 600}),
                         [](const auto& param_info) { return param_info.param.name; });

// Every cut of one stream that holds literals, runs and far references.
TEST(LrsDifferentialTest, EveryPrefixOfAStream) {
  Rng rng(77);
  Bytes data = testing::text_like_bytes(3000, 5);
  const Bytes noise = testing::patterned_bytes(500, 6);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), 300, 'r');
  data.insert(data.end(), data.begin() + 100, data.begin() + 900);
  const Bytes stream = testing::lrs_compress(data);
  Bytes reused;
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    ASSERT_TRUE(decodes_like_the_reference(ByteSpan(stream).first(cut), reused)) << "cut at " << cut;
  }
}

// The reference itself: the encoder's streams come back, and the format's
// malformed cases end as described.
TEST(ReferenceLrsTest, ExpandsWellFormedAndMalformedStreams) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    Rng rng(seed);
    const Bytes data = plausible_data(rng);
    ASSERT_EQ(reference_decompress_lrs(testing::lrs_compress(data)), data) << "seed " << seed;
  }
  EXPECT_EQ(reference_decompress_lrs(Bytes{1, 2, 3}), (Bytes{1, 2, 3}));
  EXPECT_EQ(reference_decompress_lrs(Bytes{6, 0, 0, 0, 0x40, 0x41, 0x01, 0x03}), Bytes(6, 0x41));
  EXPECT_EQ(reference_decompress_lrs(Bytes{6, 0, 0, 0, 0x20, 0x41, 0x42, 0x05, 0x02}),
            (Bytes{0x41, 0x42, 0x41, 0x41, 0x41, 0x41}));
  EXPECT_EQ(reference_decompress_lrs(Bytes{9, 0, 0, 0, 0x20, 'x', 'y', 0x00, 0x03, 'z'}), (Bytes{'x', 'y'}));
  EXPECT_EQ(reference_decompress_lrs(Bytes{4, 0, 0, 0, 0x80, 0x01, 0x00, 'a'}), Bytes{});
  EXPECT_EQ(reference_decompress_lrs(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x40, 'z', 0x01, 0x0F}), Bytes(18, 'z'));
}

}  // namespace
}  // namespace vennick::dat
