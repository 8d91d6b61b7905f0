#pragma once
/// The archives the viewer's tests serve: one of every record type, a
/// TabooTable whose patterns are markup and invisible characters, opaque
/// files of many sizes (some compressed, one spread over many blocks), a
/// record that does not parse and a file whose chain leaves the archive;
/// and a newer version of it with files added, removed, changed and
/// re-stamped.

#include <cstdint>
#include <filesystem>

namespace vennick::dat::testing {

/// Which version of the viewer's archive to write.
enum class ServeVersion : std::uint8_t { Old, New };

/// Ids the tests look up.
namespace serve_ids {
inline constexpr std::uint32_t kTaboo = 0x0E00001E;
inline constexpr std::uint32_t kNameFilter = 0x0E000020;
inline constexpr std::uint32_t kBadData = 0x0E00001A;
inline constexpr std::uint32_t kQuality = 0x0E010001;
inline constexpr std::uint32_t kBrokenQuality = 0x0E010002;  ///< too short to parse
inline constexpr std::uint32_t kHugeQuality = 0x0E010003;    ///< 25,000 ids in one list
inline constexpr std::uint32_t kRender = 0x15000001;         ///< its textures change in NEW
inline constexpr std::uint32_t kUnreadable = 0x02000001;     ///< offset past the end of the archive
inline constexpr std::uint32_t kLarge = 0x03000001;          ///< 300,000 bytes
inline constexpr std::uint32_t kRemoved = 0x01000005;        ///< in OLD only
inline constexpr std::uint32_t kAdded = 0x01000FFF;          ///< in NEW only
inline constexpr std::uint32_t kOpaqueCount = 400;           ///< 0x01000000 and on
inline constexpr std::uint32_t kLargeRender = 0x15000002;    ///< 300,000 textures, alone in its archive
inline constexpr std::uint32_t kLargeRenderTextures = 300'000;
}  // namespace serve_ids

/// The TabooTable pattern that must reach the page only as text.
inline constexpr const char* kHostilePattern = "<img src=x onerror=alert(1)>";

/// A pattern NEW adds to the TabooTable, for the diff's views.
inline constexpr const char* kHostileScript = "<script>alert(2)</script>";

/// Writes the version to `path`.
void write_serve_archive(const std::filesystem::path& path, ServeVersion version);

/// Writes an archive of one large record to `path`: a RenderTexture of
/// kLargeRenderTextures texture ids (kLargeRender), 1.2 MB.
void write_large_record_archive(const std::filesystem::path& path);

}  // namespace vennick::dat::testing
