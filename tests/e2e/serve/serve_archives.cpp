/*
 * Builds archives in memory from fixed rules and writes them out, so the same arguments give the
 * same content on every run. Both versions go through one sequence of steps, and whatever isn't
 * guarded by is_new is identical in the two. Files are added first, then the builder produces an
 * image, and only that image can be given its broken entry before it is written. A change to a
 * shared step therefore alters both versions and leaves their differences as they were.
 */
#include "serve_archives.hpp"

#include "vennick/dat/record.hpp"
#include "writer/archive_writer.hpp"
#include "writer/demo_archive.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {

namespace {

constexpr std::uint32_t kOffsetPastTheEnd = 0x7FFF0000;

Bytes opaque(std::uint32_t id, std::size_t size) {
  Bytes data(size);
  // The shifted term keeps the pattern from repeating every 256 bytes. For id 0x01000000, byte 1
  // is 7 and byte 32 is 224 + 1 = 225.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((id * 31 + i * 7 + (i >> 5)) & 0xFF);
  return data;
}

}  // namespace

void write_serve_archive(const std::filesystem::path& path, ServeVersion version) {
  using namespace serve_ids;
  const bool is_new = version == ServeVersion::New;
  ArchiveBuilder builder;
  builder.header().version_string = {'s', 'e', 'r', 'v', 'e', ' ', is_new ? std::uint8_t{'2'} : std::uint8_t{'1'}};

  for (std::uint32_t i = 0; i < kOpaqueCount; ++i) {
    const std::uint32_t id = 0x01000000 + i;
    // Id 0x01000005 is i == 5 of this loop.
    if (is_new && id == kRemoved) continue;
    FileOptions options{.compressed = i % 7 == 0, .timestamp = 1000 + i, .version = 1};
    if (is_new && i == 9) options.timestamp = 5000;  // re-stamped
    // Sizes run from 16 up to at most 3015: i == 31 gives 16 + 3007 % 3000 = 23.
    std::size_t size = 16 + (i * 97) % 3000;
    // A byte depends on its id and position only, so file 11 keeps its first 1083 bytes and gains
    // five at the end.
    if (is_new && i == 11) size += 5;  // changed bytes
    builder.add_file(id, opaque(id, size), options);
  }
  if (is_new) builder.add_file(kAdded, opaque(kAdded, 321));
  builder.add_file(kLarge, opaque(kLarge, 300'000), {.layout = ChainLayout::Fragmented});
  builder.add_file(kUnreadable, opaque(kUnreadable, 100));

  TabooTable taboo;
  taboo.id = kTaboo;
  taboo.entries[1] = TabooTableEntry{3,
                                     1,
                                     {kHostilePattern,
                                      "bell\x07 and \xE2\x80\xAE"
                                      "reversed",
                                      "plain*"}};
  taboo.entries[2] = TabooTableEntry{0, 0, {"ka*", "*sul*"}};
  if (is_new) taboo.entries[2].banned_patterns.push_back(kHostileScript);
  if (is_new) taboo.entries[2].banned_patterns.push_back("c1 \xC2\x9B[31m");  // a C1 control: CSI
  builder.add_file(kTaboo, encode(taboo), {.compressed = true});
  builder.add_file(kNameFilter, encode(plausible_name_filter_table()));
  BadData bad;
  bad.id = kBadData;
  for (std::uint32_t k = 0; k < 20; ++k) bad.bad[0x7000 + k] = 1;
  builder.add_file(kBadData, encode(bad));
  QualityFilter quality;
  quality.id = kQuality;
  quality.int_stat_filter = {1, 2, 3};
  quality.skill_stat_filter = {40, 41};
  builder.add_file(kQuality, encode(quality));
  QualityFilter huge;
  huge.id = kHugeQuality;
  for (std::uint32_t i = 0; i < 25'000; ++i) huge.did_stat_filter.push_back(i);
  builder.add_file(kHugeQuality, encode(huge));
  // The id 0x0E010002 in little-endian order, then two bytes where more would have to follow.
  builder.add_file(kBrokenQuality, Bytes{0x02, 0x00, 0x01, 0x0E, 0xFF, 0xFF});
  RenderTexture render;
  render.id = kRender;
  render.unknown = -1;
  render.textures =
      is_new ? std::vector<std::uint32_t>{0x05000001, 0x05000003} : std::vector<std::uint32_t>{0x05000001};
  builder.add_file(kRender, encode(render));

  ArchiveImage image = builder.build();
  // Changes the entry alone, after the build has laid out the blocks; the other files stay
  // readable.
  image.patch_entry(kUnreadable, EntryField::Offset, kOffsetPastTheEnd);
  image.write(path);
}

void write_large_record_archive(const std::filesystem::path& path) {
  using namespace serve_ids;
  RenderTexture render;
  render.id = kLargeRender;
  render.textures.reserve(kLargeRenderTextures);
  for (std::uint32_t i = 0; i < kLargeRenderTextures; ++i) render.textures.push_back(0x05000000 + i);
  ArchiveBuilder builder;
  builder.add_file(kLargeRender, encode(render));
  builder.build().write(path);
}

}  // namespace vennick::dat::testing
