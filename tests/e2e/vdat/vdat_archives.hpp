#pragma once
/// The archives the vdat tests run the tool on, written once per test
/// program into a temporary directory by the archive writer.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "support/temp_dir.hpp"
#include "vennick/dat/file_type/bad_data.hpp"
#include "vennick/dat/file_type/name_filter_table.hpp"
#include "vennick/dat/file_type/quality_filter.hpp"
#include "vennick/dat/file_type/render_texture.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"

namespace vennick::dat::testing {

inline constexpr std::uint32_t kRenderTexture1 = 0x15000001;  // compressed
inline constexpr std::uint32_t kRenderTexture2 = 0x15000002;
inline constexpr std::uint32_t kRenderTexture3 = 0x15000003;  // bad archive only: non-texture reference
inline constexpr std::uint32_t kQualityFilter1 = 0x0E010001;
inline constexpr std::uint32_t kQualityFilter2 = 0x0E010002;  // bad archive only: cut short
inline constexpr std::uint32_t kTabooTable = 0x0E00001E;      // compressed
inline constexpr std::uint32_t kNameFilterTable = 0x0E000020;
inline constexpr std::uint32_t kBadData = 0x0E00001A;
inline constexpr std::uint32_t kTexture = 0x06000010;  // raw bytes over several fragmented blocks
inline constexpr std::uint32_t kBlob = 0x01000001;     // compressed raw bytes
inline constexpr std::uint32_t kEmptyFile = 0x02000000;

/// The valid records of the good archive (the bad archive reuses them).
struct SampleRecords {
  RenderTexture render_texture_1;
  RenderTexture render_texture_2;
  QualityFilter quality_filter;
  TabooTable taboo_table;
  NameFilterTable name_filter_table;
  BadData bad_data;
};
const SampleRecords& sample_records();

struct VdatArchives {
  /// Every record valid, plus raw, compressed and empty files.
  std::filesystem::path good;
  /// The good records with 0x15000002's chain pointing past the end of the
  /// file, plus a RenderTexture referring to a non-texture id (0x15000003), a
  /// QualityFilter too short to parse (0x0E010002) and a BadData holding a
  /// value 2.
  std::filesystem::path bad;
  /// The good archive with the TabooTable's size prefix one more than its
  /// stream expands to: get_file reads it (one byte short), a whole-file
  /// read fails.
  std::filesystem::path short_expansion;
  /// Cut inside the header.
  std::filesystem::path truncated;
  /// A path where nothing exists.
  std::filesystem::path missing;

  static const VdatArchives& get();

 private:
  std::unique_ptr<TempDir> dir_;
};

}  // namespace vennick::dat::testing
