#include "writer/lrs_encoder.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vennick::dat::testing {
namespace {

// Candidates examined per position; enough for good matches on text and
// bounded so that long runs of similar data stay linear.
constexpr int kMaxProbes = 32;
constexpr std::uint32_t kNoPosition = std::numeric_limits<std::uint32_t>::max();
// Ring of previous positions with the same hash; larger than the window, so an
// entry within the window is never overwritten before it is read.
constexpr std::uint32_t kRingSize = 4096;

void append_u32(Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

/// Starts a token: opens a new control byte after every eight tokens and sets
/// the token's bit when it is a back-reference.
void begin_token(Bytes& out, std::size_t& control_index, std::uint8_t& control_bit, bool back_reference) {
  if (control_bit == 0) {
    control_index = out.size();
    out.push_back(0);
    control_bit = 0x80;
  }
  if (back_reference) out[control_index] = static_cast<std::uint8_t>(out[control_index] | control_bit);
  control_bit = static_cast<std::uint8_t>(control_bit >> 1);
}

void append_back_reference(Bytes& out, std::uint32_t distance, std::uint32_t length) {
  out.push_back(static_cast<std::uint8_t>(distance & 0xFF));
  out.push_back(static_cast<std::uint8_t>(((distance >> 8) << 4) | (length - kLrsMinLength)));
}

/// Hash chains over two-byte keys: the newest position of each key, and for
/// every position the previous one with the same key.
class MatchFinder {
 public:
  explicit MatchFinder(ByteSpan data)
      : data_(data),
        // Small inputs get small tables: the table is cleared once per call.
        hash_bits_(std::clamp(static_cast<int>(std::bit_width(data.size())), 8, 16)),
        head_(std::size_t{1} << hash_bits_, kNoPosition),
        previous_(std::min<std::size_t>(kRingSize, data.size())) {}

  void insert(std::uint32_t pos) {
    if (pos + 1 >= data_.size()) return;
    std::uint32_t& head = head_[hash(pos)];
    previous_[pos % kRingSize] = head;
    head = pos;
  }

  /// Longest earlier match within the window; the nearest wins a tie.
  std::pair<std::uint32_t, std::uint32_t> longest(std::uint32_t pos) const {
    std::uint32_t best_length = 0;
    std::uint32_t best_distance = 0;
    if (pos + 1 >= data_.size()) return {0, 0};
    const auto max_length = static_cast<std::uint32_t>(std::min<std::size_t>(kLrsMaxLength, data_.size() - pos));
    std::uint32_t candidate = head_[hash(pos)];
    for (int probe = 0; probe < kMaxProbes && candidate != kNoPosition; ++probe) {
      const std::uint32_t distance = pos - candidate;
      if (distance > kLrsMaxDistance) break;
      // A candidate can only win if it matches one byte past the best so far.
      if (best_length > 0 && data_[candidate + best_length] != data_[pos + best_length]) {
        candidate = previous_[candidate % kRingSize];
        continue;
      }
      std::uint32_t length = 0;
      // Overlap is fine: the decoder copies one byte at a time.
      while (length < max_length && data_[candidate + length] == data_[pos + length]) ++length;
      if (length > best_length) {
        best_length = length;
        best_distance = distance;
        if (length == max_length) break;
      }
      candidate = previous_[candidate % kRingSize];
    }
    return {best_length, best_distance};
  }

 private:
  std::size_t hash(std::uint32_t pos) const {
    const std::uint32_t key =
        static_cast<std::uint32_t>(data_[pos]) | (static_cast<std::uint32_t>(data_[pos + 1]) << 8);
    return (key * 0x9E3779B1u) >> (32 - hash_bits_);
  }

  ByteSpan data_;
  int hash_bits_;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> previous_;
};

}  // namespace

Bytes lrs_compress(ByteSpan data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max() - 1) {
    throw std::length_error("lrs_compress: input of 4 GiB or more");
  }
  Bytes out;
  // Worst case: every byte a literal, one control byte per eight of them.
  out.reserve(4 + data.size() + data.size() / 8 + 1);
  append_u32(out, static_cast<std::uint32_t>(data.size()));

  MatchFinder finder(data);
  std::size_t control_index = 0;
  std::uint8_t control_bit = 0;
  const auto size = static_cast<std::uint32_t>(data.size());
  std::uint32_t pos = 0;
  while (pos < size) {
    const auto [length, distance] = finder.longest(pos);
    if (length >= kLrsMinLength) {
      begin_token(out, control_index, control_bit, true);
      append_back_reference(out, distance, length);
      for (std::uint32_t k = 0; k < length; ++k) finder.insert(pos + k);
      pos += length;
    } else {
      begin_token(out, control_index, control_bit, false);
      out.push_back(data[pos]);
      finder.insert(pos);
      ++pos;
    }
  }
  return out;
}

LrsStreamBuilder& LrsStreamBuilder::literal(std::uint8_t byte) {
  begin_token(false);
  stream_.push_back(byte);
  return *this;
}

LrsStreamBuilder& LrsStreamBuilder::literals(ByteSpan bytes) {
  for (std::uint8_t b : bytes) literal(b);
  return *this;
}

LrsStreamBuilder& LrsStreamBuilder::literals(std::string_view text) {
  for (char c : text) literal(static_cast<std::uint8_t>(c));
  return *this;
}

LrsStreamBuilder& LrsStreamBuilder::back_reference(std::uint32_t distance, std::uint32_t length) {
  if (distance > kLrsMaxDistance) throw std::invalid_argument("back_reference: distance above 4095");
  if (length < kLrsMinLength || length > kLrsMaxLength) {
    throw std::invalid_argument("back_reference: length outside 2..17");
  }
  begin_token(true);
  append_back_reference(stream_, distance, length);
  return *this;
}

Bytes LrsStreamBuilder::compressed(std::uint32_t output_size) const {
  Bytes out;
  out.reserve(4 + stream_.size());
  append_u32(out, output_size);
  out.insert(out.end(), stream_.begin(), stream_.end());
  return out;
}

void LrsStreamBuilder::begin_token(bool back_reference) {
  testing::begin_token(stream_, control_index_, control_bit_, back_reference);
}

}  // namespace vennick::dat::testing
