// vennick_dat_python_test_archives: writes the archives the Python tests read,
// with the archive writer, into DIR:
//
//   records.dat     one record of each type (values the tests check), plain
//                   files stored compressed, fragmented and empty; a header
//                   with a distinct value in every field
//   demo.dat        a small demo archive: many files and records of every type
//   cyclic.dat      a directory whose root lists itself as its child
//   short.dat       200 bytes: the header cannot be read
//   oversized.dat   one entry whose size is larger than the archive
//   broken_chain.dat  a plain file whose chain runs off the end of the archive
//   short_expansion.dat  compressed files whose streams expand short of
//                   their prefixes: 0x0B000001 to 600 bytes of 601,
//                   0x0B000002 a 7-byte stream to 2 of 0x7FFFFFFF
//   expected/0xXXXXXXXX.bin   the bytes of each plain file of records.dat
//
//   vennick_dat_python_test_archives DIR

#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "writer/archive_writer.hpp"
#include "writer/demo_archive.hpp"
#include "writer/record_writer.hpp"

namespace {

using namespace vennick::dat;
using namespace vennick::dat::testing;

void write_bytes(const std::filesystem::path& path, ByteSpan bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_records_archive(const std::filesystem::path& dir) {
  ArchiveBuilder builder;
  set_distinct_header_fields(builder.header());
  const std::string version = "vennick test";
  std::copy(version.begin(), version.end(), builder.header().version_string.begin());

  const RenderTexture render{
      .id = 0x15000001, .unknown = -7, .unknown_byte = 200, .textures = {0x06000001, 0x05000002, 0x07000003}};
  builder.add_file(render.id, encode(render), {.layout = ChainLayout::Fragmented});

  QualityFilter quality;
  quality.id = 0x0E010001;
  quality.int_stat_filter = {1, 2, 3};
  quality.float_stat_filter = {4};
  quality.skill_stat_filter = {0xFFFFFFFF, 6};
  builder.add_file(quality.id, encode(quality));

  TabooTable taboo;
  taboo.id = 0x0E00001E;
  taboo.entries[1] = {.unknown1 = 0xAABBCCDD, .unknown2 = 0x1234, .banned_patterns = {"bad", "w\xC3\xB6rd"}};
  taboo.entries[7] = {.unknown1 = 2, .unknown2 = 3, .banned_patterns = {"*x*"}};
  builder.add_file(taboo.id, encode(taboo), {.compressed = true});

  NameFilterTable names = plausible_name_filter_table();
  names.language_data[2] = {.maximum_same_characters_in_a_row = 3,
                            .maximum_vowels_in_a_row = 4,
                            .first_n_characters_must_have_a_vowel = 5,
                            .vowel_containing_substring_length = 6,
                            .extra_allowed_characters = "\xC3\xA9-'",
                            .compound_letter_groups = {"sch", "\xC3\x9F"}};
  names.id = 0x0E000020;
  builder.add_file(names.id, encode(names));

  const BadData bad{.id = 0x0E00001A, .bad = {{0x10, 1}, {0x20, 1}, {5, 1}}};
  builder.add_file(bad.id, encode(bad), {.timestamp = 1234, .version = 56});

  std::filesystem::create_directories(dir / "expected");
  const auto add_plain = [&](std::uint32_t id, const Bytes& data, const FileOptions& options) {
    builder.add_file(id, data, options);
    write_bytes(dir / "expected" / fmt::format("0x{:08X}.bin", id), data);
  };
  add_plain(0x01000001, patterned_bytes(5000, 3), {.layout = ChainLayout::Fragmented});
  add_plain(0x01000002, text_like_bytes(70'000, 4), {.compressed = true});
  add_plain(0x01000003, Bytes{}, {});
  add_plain(0x01000004, patterned_bytes(300, 5), {.bit_flags = 0x10});
  builder.write(dir / "records.dat");
}

void write_damaged_archives(const std::filesystem::path& dir) {
  {
    ArchiveBuilder builder;
    const DatFileEntry in_root = builder.store_file(0x01000001, to_bytes("root"));
    const DatFileEntry in_child = builder.store_file(0x01000002, to_bytes("child"));
    build_with_cyclic_directory(builder, in_root, in_child, false).write(dir / "cyclic.dat");
  }
  {
    ArchiveBuilder builder;
    builder.add_file(0x01000001, to_bytes("small"));
    ArchiveImage image = builder.build();
    image.truncate(200);
    image.write(dir / "short.dat");
  }
  {
    ArchiveBuilder builder;
    builder.add_file(0x01000001, to_bytes("claims more than the archive holds"), {.declared_size = 0x7FFFFFFF});
    builder.write(dir / "oversized.dat");
  }
  {
    // The second block of a plain file points past the end of the archive.
    ArchiveBuilder builder;
    builder.add_file(0x01000001, patterned_bytes(3000, 6));
    ArchiveImage image = builder.build();
    image.set_next_block(image.file(0x01000001).chain.blocks[1], 0xFFFFFFF0);
    image.write(dir / "broken_chain.dat");
  }
  {
    ArchiveBuilder builder;
    builder.add_file(0x0B000001, text_like_bytes(600), {.compressed = true});
    // The prefix, one control byte, two literal bytes.
    const Bytes stream = {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 'h', 'i'};
    builder.add_file(0x0B000002, stream, {.bit_flags = 1});
    ArchiveImage image = builder.build();
    const std::uint64_t prefix = image.file(0x0B000001).chain.byte_offset(0);
    image.patch_u32(prefix, image.u32_at(prefix) + 1);
    image.write(dir / "short_expansion.dat");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vennick_dat_python_test_archives DIR\n", stderr);
    return 2;
  }
  try {
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    write_records_archive(dir);
    make_demo_archive({.file_count = 300, .content_bytes = std::uint64_t{2} << 20}).write(dir / "demo.dat");
    write_damaged_archives(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vennick_dat_python_test_archives: %s\n", e.what());
    return 1;
  }
  return 0;
}
