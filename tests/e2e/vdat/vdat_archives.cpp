/*
 * Builds the archives the vdat tests run against, once per process. Eight shared files go into
 * both the good and the bad archive, and each archive then gets records of its own. The
 * short-expansion and truncated archives are made from the good image by patching a copy or
 * cutting it, so they differ from it in just that respect.
 */
#include "vdat_archives.hpp"

#include "writer/archive_writer.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::testing {
namespace {

SampleRecords make_sample_records() {
  SampleRecords r;
  r.render_texture_1 = {kRenderTexture1, -1, 7, {0x06000010, 0x07000001}};
  r.render_texture_2 = {kRenderTexture2, 42, 255, {0x05000001}};
  r.quality_filter.id = kQualityFilter1;
  r.quality_filter.int_stat_filter = {17, 0xFFFFFFFF};
  r.quality_filter.bool_stat_filter = {34};
  r.quality_filter.skill_stat_filter = {51, 52, 53};
  r.taboo_table.id = kTabooTable;
  // Keys 2 and 10 sort differently as text and as numbers.
  r.taboo_table.entries[10] = {5, 7, {"abc", "d"}};
  // Covers the largest 32-bit and 16-bit values, a two-byte UTF-8 character, and a tab and a
  // quote, which need escaping in JSON.
  r.taboo_table.entries[2] = {0xFFFFFFFF, 0xFFFF, {"caf\xC3\xA9", "tab\tquote\""}};
  r.taboo_table.entries[1] = {0, 0, {}};
  r.name_filter_table.id = kNameFilterTable;
  r.name_filter_table.language_data[1] = {2, 3, 4, 5, "", {"th", "ch", "ph"}};
  r.bad_data.id = kBadData;
  r.bad_data.bad = {{5, 1}, {100, 1}, {9, 1}};
  return r;
}

void set_header(ArchiveBuilder& builder) {
  set_distinct_header_fields(builder.header());
  // A zero byte in the middle and 0xFF at the end show whether all 16 bytes are reported: treating
  // this as a C string would stop after "v1".
  builder.header().version_string = {'v', '1', 0, '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
}

/// The files both archives share.
void add_good_files(ArchiveBuilder& builder) {
  const SampleRecords& r = sample_records();
  set_header(builder);
  builder.add_file(kRenderTexture1, encode(r.render_texture_1),
                   {.compressed = true, .timestamp = 1700000000, .version = 7});
  builder.add_file(kRenderTexture2, encode(r.render_texture_2));
  builder.add_file(kQualityFilter1, encode(r.quality_filter), {.bit_flags = 0x10000, .timestamp = 42, .version = 3});
  builder.add_file(kTabooTable, encode(r.taboo_table), {.compressed = true});
  builder.add_file(kNameFilterTable, encode(r.name_filter_table));
  builder.add_file(kTexture, patterned_bytes(3000), {.layout = ChainLayout::Fragmented});
  builder.add_file(kBlob, text_like_bytes(5000), {.compressed = true});
  builder.add_file(kEmptyFile, Bytes{});
}

}  // namespace

const SampleRecords& sample_records() {
  static const SampleRecords records = make_sample_records();
  return records;
}

const VdatArchives& VdatArchives::get() {
  // A static local is initialised on the first call and shared afterwards, so tests must not
  // modify these files.
  static const VdatArchives archives = [] {
    VdatArchives a;
    a.dir_ = std::make_unique<TempDir>();
    a.good = a.dir_->file("good.dat");
    a.bad = a.dir_->file("bad.dat");
    a.short_expansion = a.dir_->file("short-expansion.dat");
    a.truncated = a.dir_->file("truncated.dat");
    a.missing = a.dir_->file("missing.dat");

    ArchiveBuilder good;
    add_good_files(good);
    good.add_file(kBadData, encode(sample_records().bad_data));
    ArchiveImage good_image = good.write(a.good);

    ArchiveBuilder bad;
    add_good_files(bad);
    BadData bad_data = sample_records().bad_data;
    bad_data.bad[9] = 2;
    bad.add_file(kBadData, encode(bad_data));
    RenderTexture non_texture = {kRenderTexture3, 0, 0, {0x06000001, 0x08000001}};
    bad.add_file(kRenderTexture3, encode(non_texture));
    bad.add_file(kQualityFilter2, Bytes{0x02, 0x00, 0x01, 0x0E, 0x05});
    ArchiveImage bad_image = bad.build();
    // Patched after the build, so just the directory entry changes and the file's start lies past
    // the archive's end.
    bad_image.patch_entry(kRenderTexture2, EntryField::Offset, 0xFFFFFF00);
    bad_image.write(a.bad);

    ArchiveImage short_image = good_image;
    // The contents begin with the declared expanded size. Raising it by one leaves the compressed
    // data as it was, so the file now expands one byte short.
    const std::uint64_t prefix = short_image.file(kTabooTable).chain.byte_offset(0);
    short_image.patch_u32(prefix, short_image.u32_at(prefix) + 1);
    short_image.write(a.short_expansion);

    // Must follow the copy above, since it cuts the good image itself, leaving less than a whole
    // header.
    good_image.truncate(350);
    good_image.write(a.truncated);
    return a;
  }();
  return archives;
}

}  // namespace vennick::dat::testing
