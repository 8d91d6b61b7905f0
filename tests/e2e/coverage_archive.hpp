#pragma once
/// The small archive the end-to-end cases start from: every record type the
/// coverage check reads, valid, plus a few files around them. A case edits
/// the file map (drops a record, swaps in a broken one) and then, for damage
/// below the records, the built image.
///
/// The check's lines on the valid archive:
///
///   RenderTexture    0x15000003 and 0x15000001 (the sample: unknown -1,
///                    unknown_byte 255, textures 0x05000002 0x06000010
///                    0x07000003)
///   QualityFilter    0x0E010005 and 0x0E010002 (the sample: int 3, bool 2,
///                    float 1, did 4, skill 5, total 15); 0x0E020001 and the
///                    0x0E00xxxx tables do not count
///   TabooTable       2 entries: {abc, d} and {abc}, so the sample's first
///                    pattern is abc whichever entry the map yields
///   NameFilterTable  language 1: 2, 3, 4, 5, "", [th, ch, ph]
///   BadData          3 ids, all 1 (stored compressed)

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>

#include "vennick/dat/file_type/bad_data.hpp"
#include "vennick/dat/file_type/name_filter_table.hpp"
#include "vennick/dat/file_type/quality_filter.hpp"
#include "vennick/dat/file_type/render_texture.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"
#include "writer/archive_writer.hpp"

namespace vennick::dat::e2e {

inline constexpr std::uint32_t kRenderTextureSample = 0x15000001;
inline constexpr std::uint32_t kRenderTextureOther = 0x15000003;
inline constexpr std::uint32_t kQualityFilterSample = 0x0E010002;
inline constexpr std::uint32_t kQualityFilterOther = 0x0E010005;
inline constexpr std::uint32_t kTabooTableId = 0x0E00001E;
inline constexpr std::uint32_t kNameFilterTableId = 0x0E000020;
inline constexpr std::uint32_t kBadDataId = 0x0E00001A;

/// The check's five sections, in the order they run.
enum Section : std::size_t { kRenderTexture, kQualityFilter, kTabooTable, kNameFilterTable, kBadData };
inline constexpr std::size_t kSectionCount = 5;

/// File id to file bytes; ordered, so archives come out the same every run.
using ArchiveFiles = std::map<std::uint32_t, Bytes>;
/// A change to the valid archive's files.
using Edit = std::function<void(ArchiveFiles&)>;

RenderTexture valid_render_texture(std::uint32_t id);
QualityFilter valid_quality_filter(std::uint32_t id);
TabooTable valid_taboo_table();
NameFilterTable valid_name_filter_table();
BadData valid_bad_data();

/// The valid archive's files.
ArchiveFiles valid_archive_files();

/// Edits that leave the files as they are; that replace a record with the
/// valid one after `change`; that cut a file to its first `size` bytes.
void no_edit(ArchiveFiles& files);
Edit edit_render_texture(std::function<void(RenderTexture&)> change);
Edit edit_quality_filter(std::function<void(QualityFilter&)> change);
Edit edit_taboo_table(std::function<void(TabooTable&)> change);
Edit edit_name_filter_table(std::function<void(NameFilterTable&)> change);
/// Changes the language block under key 1 of the valid NameFilterTable.
Edit edit_english(std::function<void(NameFilterLanguageData&)> change);
Edit edit_bad_data(std::function<void(BadData&)> change);
Edit cut_file(std::uint32_t id, std::size_t size);

/// Removes every file the section would find.
void remove_section(ArchiveFiles& files, Section section);

/// Builds the archive; BadData is stored compressed, everything else plain.
/// `max_entries_per_node` below 61 gives a deeper directory.
testing::ArchiveImage build_archive(const ArchiveFiles& files, std::uint32_t max_entries_per_node = 61);

}  // namespace vennick::dat::e2e
