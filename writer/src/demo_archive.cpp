#include "writer/demo_archive.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

constexpr std::uint32_t kMinFileCount = 64;
// Ids are counters under a fixed top byte (or top 16 bits for the tables);
// this many files keep every counter within its bits.
constexpr std::uint32_t kMaxFileCount = 1'000'000;

constexpr std::uint32_t kTabooTableId = 0x0E00001E;
constexpr std::uint32_t kNameFilterTableId = 0x0E000020;
constexpr std::uint32_t kBadDataId = 0x0E00001A;
constexpr std::uint32_t kQualityFilterBase = 0x0E010000;
constexpr std::uint32_t kRenderTextureBase = 0x15000000;

/// SplitMix64: small, fast and the same on every platform, unlike the
/// standard distributions.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(next() >> 32); }
  /// Uniform in [lo, hi] (the slight modulo bias does not matter here).
  std::uint32_t between(std::uint32_t lo, std::uint32_t hi) {
    return lo + static_cast<std::uint32_t>(next() % (std::uint64_t{hi} - lo + 1));
  }
  /// True with probability percent / 100.
  bool percent(std::uint32_t percent) { return between(0, 99) < percent; }

 private:
  std::uint64_t state_;
};

/// One kind of opaque file: its top id byte, its share of the opaque files
/// (per thousand) and its size range before scaling.
struct OpaqueKind {
  std::uint8_t top_byte;
  std::uint32_t share;
  std::uint32_t min_size;
  std::uint32_t max_size;
  bool texture;
};

constexpr OpaqueKind kOpaqueKinds[] = {
    {0x01, 200, 256, 6144, false},  {0x02, 70, 128, 2048, false}, {0x03, 80, 512, 16384, false},
    {0x04, 30, 1024, 2048, false},  {0x05, 50, 64, 512, true},    {0x06, 200, 2048, 65536, true},
    {0x07, 30, 256, 4096, true},    {0x08, 120, 64, 256, false},  {0x09, 40, 256, 4096, false},
    {0x0A, 50, 4096, 49152, false}, {0x0B, 20, 128, 1024, false}, {0x0C, 20, 128, 1024, false},
    {0x0D, 70, 512, 8192, false},   {0x0E, 20, 64, 2048, false},
};

/// A file to store: an opaque file generated when it is stored (so the
/// whole content is never held twice), or a record encoded up front.
struct PlannedFile {
  std::uint32_t id = 0;
  const OpaqueKind* kind = nullptr;  ///< null for a record
  std::uint32_t size = 0;            ///< of an opaque file
  Bytes record;
  FileOptions options;
};

/// Ids `top << 24 | counter` with small random gaps between counters.
std::vector<std::uint32_t> spaced_ids(Random& random, std::uint32_t base, std::uint32_t first_counter,
                                      std::uint32_t count) {
  std::vector<std::uint32_t> ids;
  ids.reserve(count);
  std::uint32_t counter = first_counter + random.between(0, 15);
  for (std::uint32_t i = 0; i < count; ++i) {
    ids.push_back(base | counter);
    counter += random.between(1, 3);
  }
  return ids;
}

/// Ids of the other 0x0E tables: half under 0x0E02, half under 0x0E00 above
/// the fixed ids of the checked tables.
std::vector<std::uint32_t> other_table_ids(Random& random, std::uint32_t count) {
  std::vector<std::uint32_t> ids = spaced_ids(random, 0x0E020000, 1, count - count / 2);
  for (std::uint32_t id : spaced_ids(random, 0x0E000000, 0x40, count / 2)) ids.push_back(id);
  return ids;
}

/// Number of files of each opaque kind: one each, the rest by share.
std::vector<std::uint32_t> kind_counts(std::uint32_t opaque_count) {
  const auto kinds = static_cast<std::uint32_t>(std::size(kOpaqueKinds));
  std::uint32_t total_share = 0;
  for (const OpaqueKind& kind : kOpaqueKinds) total_share += kind.share;
  const std::uint32_t spread = opaque_count - kinds;
  std::vector<std::uint32_t> counts;
  std::uint32_t assigned = 0;
  for (const OpaqueKind& kind : kOpaqueKinds) {
    const auto count = static_cast<std::uint32_t>(std::uint64_t{spread} * kind.share / total_share);
    counts.push_back(1 + count);
    assigned += 1 + count;
  }
  counts.front() += opaque_count - assigned;
  return counts;
}

/// The bytes of an opaque file: its id, then for a texture a small image
/// header and pixel noise, otherwise structured-looking data that
/// compresses when `compressible`.
Bytes opaque_content(Random& random, const PlannedFile& file, bool compressible) {
  Bytes out;
  append_le_u32(out, file.id);
  if (file.kind->texture) {
    append_le_u32(out, 1u << random.between(3, 9));  // width
    append_le_u32(out, 1u << random.between(3, 9));  // height
    append_le_u32(out, random.between(20, 28));      // pixel format
  }
  const std::size_t body = file.size > out.size() ? file.size - out.size() : 0;
  const Bytes tail = compressible ? text_like_bytes(body, random.next_u32()) : patterned_bytes(body, random.next_u32());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

/// `count` distinct stat ids in ascending order.
std::vector<std::uint32_t> stat_ids(Random& random, std::uint32_t count) {
  std::vector<std::uint32_t> ids;
  std::uint32_t next = random.between(1, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    ids.push_back(next);
    next += random.between(1, 6);
  }
  return ids;
}

QualityFilter make_quality_filter(Random& random, std::uint32_t id) {
  QualityFilter q;
  q.id = id;
  q.int_stat_filter = stat_ids(random, random.between(20, 120));
  q.int64_stat_filter = stat_ids(random, random.between(0, 8));
  q.bool_stat_filter = stat_ids(random, random.between(5, 60));
  q.float_stat_filter = stat_ids(random, random.between(5, 40));
  q.did_stat_filter = stat_ids(random, random.between(0, 20));
  q.iid_stat_filter = stat_ids(random, random.between(0, 8));
  q.string_stat_filter = stat_ids(random, random.between(0, 12));
  q.position_stat_filter = stat_ids(random, random.between(0, 4));
  q.attribute_stat_filter = stat_ids(random, random.between(0, 6));
  q.attribute_2nd_stat_filter = stat_ids(random, random.between(0, 7));
  q.skill_stat_filter = stat_ids(random, random.between(0, 30));
  return q;
}

RenderTexture make_render_texture(Random& random, std::uint32_t id, const std::vector<std::uint32_t>& textures) {
  RenderTexture r;
  r.id = id;
  r.unknown = static_cast<std::int32_t>(random.between(0, 3));
  r.unknown_byte = static_cast<std::uint8_t>(random.between(0, 2));
  const std::uint32_t count = random.between(1, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    r.textures.push_back(textures[random.between(0, static_cast<std::uint32_t>(textures.size() - 1))]);
  }
  return r;
}

/// Made-up words: one to three syllables, some with wildcards around them.
std::string banned_pattern(Random& random) {
  static constexpr std::string_view kSyllables[] = {"ka",  "zor", "vex", "mul", "dra", "tik", "bo",  "nep",
                                                    "gri", "sul", "fa",  "quo", "rrh", "ux",  "pli", "ost"};
  std::string word;
  const std::uint32_t syllables = random.between(1, 3);
  for (std::uint32_t i = 0; i < syllables; ++i)
    word += kSyllables[random.between(0, static_cast<std::uint32_t>(std::size(kSyllables) - 1))];
  switch (random.between(0, 3)) {
    case 0:
      return "*" + word + "*";
    case 1:
      return word + "*";
    default:
      return word;
  }
}

TabooTable make_taboo_table(Random& random) {
  TabooTable t;
  t.id = kTabooTableId;
  const std::uint32_t entries = random.between(24, 60);
  for (std::uint32_t key = 1; key <= entries; ++key) {
    TabooTableEntry entry;
    entry.unknown1 = random.between(0, 3);
    entry.unknown2 = static_cast<std::uint16_t>(random.between(0, 1));
    const std::uint32_t patterns = random.between(1, 5);
    for (std::uint32_t i = 0; i < patterns; ++i) entry.banned_patterns.push_back(banned_pattern(random));
    t.entries.emplace(key, std::move(entry));
  }
  return t;
}

BadData make_bad_data(Random& random) {
  BadData b;
  b.id = kBadDataId;
  const std::uint32_t count = random.between(200, 600);
  for (std::uint32_t i = 0; i < count; ++i) b.bad.insert_or_assign(random.between(1, 90'000), 1u);
  return b;
}

PlannedFile record_file(std::uint32_t id, Bytes bytes, bool compressed) {
  PlannedFile file;
  file.id = id;
  file.record = std::move(bytes);
  file.options.compressed = compressed;
  return file;
}

}  // namespace

NameFilterTable plausible_name_filter_table() {
  NameFilterLanguageData english;
  english.maximum_same_characters_in_a_row = 2;
  english.maximum_vowels_in_a_row = 3;
  english.first_n_characters_must_have_a_vowel = 4;
  english.vowel_containing_substring_length = 5;
  english.compound_letter_groups = {"th", "ch", "ph"};
  NameFilterTable n;
  n.id = kNameFilterTableId;
  n.language_data.emplace(1, std::move(english));
  return n;
}

ArchiveImage make_demo_archive(const DemoOptions& options) {
  if (options.file_count < kMinFileCount || options.file_count > kMaxFileCount) {
    throw std::invalid_argument("a demo archive holds 64 to 1000000 files");
  }
  Random random(options.seed);
  ArchiveBuilder builder;
  builder.set_max_entries_per_node(options.max_entries_per_node);
  DatHeader& header = builder.header();
  header.dataset = 1;
  header.engine_version = 1;
  header.game_version = 1;
  constexpr std::string_view kVersion = "vennick demo";
  std::memcpy(header.version_string.data(), kVersion.data(), kVersion.size());

  const std::uint32_t render_texture_count = std::max<std::uint32_t>(1, options.file_count / 50);
  const std::uint32_t quality_filter_count = std::clamp<std::uint32_t>(options.file_count / 1500, 3, 12);
  const std::uint32_t opaque_count = options.file_count - render_texture_count - quality_filter_count - 3;

  // Opaque files: ids per kind, then sizes scaled to the content budget.
  std::vector<PlannedFile> plan;
  plan.reserve(options.file_count);
  std::vector<std::uint32_t> textures;
  const std::vector<std::uint32_t> counts = kind_counts(opaque_count);
  double unscaled_total = 0;
  for (std::size_t k = 0; k < std::size(kOpaqueKinds); ++k) {
    const OpaqueKind& kind = kOpaqueKinds[k];
    const std::vector<std::uint32_t> ids = kind.top_byte == 0x0E
                                               ? other_table_ids(random, counts[k])
                                               : spaced_ids(random, std::uint32_t{kind.top_byte} << 24, 1, counts[k]);
    for (std::uint32_t id : ids) {
      PlannedFile file;
      file.id = id;
      file.kind = &kind;
      file.size = random.between(kind.min_size, kind.max_size);
      unscaled_total += file.size;
      plan.push_back(std::move(file));
      if (kind.texture) textures.push_back(id);
    }
  }
  const double scale = static_cast<double>(options.content_bytes) / unscaled_total;
  for (PlannedFile& file : plan) {
    file.size = static_cast<std::uint32_t>(std::clamp(file.size * scale, 16.0, double{16u << 20}));
    // Some non-texture files are stored compressed; textures are noise and would not shrink.
    file.options.compressed = !file.kind->texture && random.percent(15);
    file.options.layout = random.percent(4) ? ChainLayout::Fragmented : ChainLayout::Contiguous;
  }

  // The records the coverage check reads; some compressed so that it reads
  // through decompression, the smallest QualityFilter among them.
  for (std::uint32_t id : spaced_ids(random, kRenderTextureBase, 1, render_texture_count)) {
    plan.push_back(record_file(id, encode(make_render_texture(random, id, textures)), random.percent(10)));
  }
  const std::vector<std::uint32_t> quality_ids = spaced_ids(random, kQualityFilterBase, 1, quality_filter_count);
  for (std::size_t i = 0; i < quality_ids.size(); ++i) {
    plan.push_back(record_file(quality_ids[i], encode(make_quality_filter(random, quality_ids[i])), i % 2 == 0));
  }
  plan.push_back(record_file(kTabooTableId, encode(make_taboo_table(random)), true));
  plan.push_back(record_file(kNameFilterTableId, encode(plausible_name_filter_table()), false));
  plan.push_back(record_file(kBadDataId, encode(make_bad_data(random)), true));

  // Stored in shuffled order, as files written over a client's lifetime are.
  for (std::size_t i = plan.size() - 1; i > 0; --i) {
    std::swap(plan[i], plan[random.between(0, static_cast<std::uint32_t>(i))]);
  }
  builder.reserve(static_cast<std::size_t>(options.content_bytes) + std::size_t{options.file_count} * 1536);
  constexpr std::uint32_t kFirstTimestamp = 1'100'000'000;
  for (PlannedFile& file : plan) {
    file.options.timestamp = kFirstTimestamp + random.between(0, 200'000'000);
    file.options.version = random.between(1, 4);
    if (file.kind == nullptr) {
      builder.add_file(file.id, file.record, file.options);
    } else {
      builder.add_file(file.id, opaque_content(random, file, file.options.compressed), file.options);
    }
  }
  return builder.build();
}

}  // namespace vennick::dat::testing
