/*
 * Builds the archive for the end-to-end cases in two steps: a map of file ids to bytes, then an
 * archive image made from that map. Edits are closures applied to the map between the steps. The
 * record edits change a fresh valid record and encode it again, so they replace the file instead
 * of patching its bytes. An edit must therefore run before build_archive, and a second edit of the
 * same record discards the first.
 */
#include "coverage_archive.hpp"

#include <utility>
#include <vector>

#include "writer/demo_archive.hpp"
#include "writer/record_writer.hpp"

namespace vennick::dat::e2e {

RenderTexture valid_render_texture(std::uint32_t id) {
  RenderTexture r;
  r.id = id;
  r.unknown = -1;
  r.unknown_byte = 255;
  // These ids are files that valid_archive_files adds, so the references resolve.
  r.textures = {0x05000002, 0x06000010, 0x07000003};
  return r;
}

QualityFilter valid_quality_filter(std::uint32_t id) {
  QualityFilter q;
  q.id = id;
  // The five lists have different lengths, 3, 2, 1, 4 and 5, so a count taken from the wrong list
  // shows.
  q.int_stat_filter = {1, 2, 5};
  q.bool_stat_filter = {3, 4};
  q.float_stat_filter = {7};
  q.did_stat_filter = {8, 9, 10, 11};
  q.skill_stat_filter = {20, 21, 22, 23, 24};
  return q;
}

TabooTable valid_taboo_table() {
  TabooTable t;
  t.id = kTabooTableId;
  t.entries[1] = TabooTableEntry{0, 0, {"abc", "d"}};
  t.entries[2] = TabooTableEntry{1, 0, {"abc"}};
  return t;
}

NameFilterTable valid_name_filter_table() { return testing::plausible_name_filter_table(); }

BadData valid_bad_data() {
  BadData b;
  b.id = kBadDataId;
  b.bad = {{5, 1}, {9, 1}, {12, 1}};
  return b;
}

ArchiveFiles valid_archive_files() {
  using testing::encode;
  using testing::to_bytes;
  ArchiveFiles files;
  files[0x05000002] = to_bytes("texture 05");
  files[0x06000010] = to_bytes("texture 06");
  files[0x07000003] = to_bytes("texture 07");
  files[kRenderTextureSample] = encode(valid_render_texture(kRenderTextureSample));
  files[kRenderTextureOther] = encode(valid_render_texture(kRenderTextureOther));
  files[kQualityFilterSample] = encode(valid_quality_filter(kQualityFilterSample));
  files[kQualityFilterOther] = encode(valid_quality_filter(kQualityFilterOther));
  files[0x0E020001] = to_bytes("a table outside the QualityFilter range");
  files[kTabooTableId] = encode(valid_taboo_table());
  files[kNameFilterTableId] = encode(valid_name_filter_table());
  files[kBadDataId] = encode(valid_bad_data());
  return files;
}

void no_edit(ArchiveFiles&) {}

Edit edit_render_texture(std::function<void(RenderTexture&)> change) {
  // The change is captured by value, so the edit stays usable after this call returns.
  return [change](ArchiveFiles& files) {
    RenderTexture record = valid_render_texture(kRenderTextureSample);
    change(record);
    files[kRenderTextureSample] = testing::encode(record);
  };
}

Edit edit_quality_filter(std::function<void(QualityFilter&)> change) {
  return [change](ArchiveFiles& files) {
    QualityFilter record = valid_quality_filter(kQualityFilterSample);
    change(record);
    files[kQualityFilterSample] = testing::encode(record);
  };
}

Edit edit_taboo_table(std::function<void(TabooTable&)> change) {
  return [change](ArchiveFiles& files) {
    TabooTable record = valid_taboo_table();
    change(record);
    files[kTabooTableId] = testing::encode(record);
  };
}

Edit edit_name_filter_table(std::function<void(NameFilterTable&)> change) {
  return [change](ArchiveFiles& files) {
    NameFilterTable record = valid_name_filter_table();
    change(record);
    files[kNameFilterTableId] = testing::encode(record);
  };
}

Edit edit_english(std::function<void(NameFilterLanguageData&)> change) {
  // Goes through the whole-table edit, since the language block is encoded as part of its table;
  // the valid table must hold key 1.
  return edit_name_filter_table([change](NameFilterTable& record) { change(record.language_data.at(1)); });
}

Edit edit_bad_data(std::function<void(BadData&)> change) {
  return [change](ArchiveFiles& files) {
    BadData record = valid_bad_data();
    change(record);
    files[kBadDataId] = testing::encode(record);
  };
}

Edit cut_file(std::uint32_t id, std::size_t size) {
  // The id should already be in the map: files[id] would otherwise add an empty file and then size
  // it.
  return [id, size](ArchiveFiles& files) { files[id].resize(size); };
}

void remove_section(ArchiveFiles& files, Section section) {
  std::erase_if(files, [section](const auto& file) {
    const std::uint32_t id = file.first;
    switch (section) {
      case kRenderTexture:
        // The top byte alone decides: 0x15000001 >> 24 is 0x15, so the sample and the other file
        // both go.
        return (id >> 24) == 0x15;
      case kQualityFilter:
        // The low 16 bits are ignored: 0x0E010005 masks to 0x0E010000 and goes, while 0x0E020001
        // masks to 0x0E020000 and stays.
        return (id & 0xFFFF0000u) == 0x0E010000u;
      case kTabooTable:
        return id == kTabooTableId;
      case kNameFilterTable:
        return id == kNameFilterTableId;
      case kBadData:
        return id == kBadDataId;
    }
    // Reached only for a value outside the five enumerators, for which nothing is removed.
    return false;
  });
}

testing::ArchiveImage build_archive(const ArchiveFiles& files, std::uint32_t max_entries_per_node) {
  testing::ArchiveBuilder builder;
  builder.set_max_entries_per_node(max_entries_per_node);
  for (const auto& [id, bytes] : files) {
    testing::FileOptions options;
    options.compressed = id == kBadDataId;
    builder.add_file(id, bytes, options);
  }
  return builder.build();
}

}  // namespace vennick::dat::e2e
