#pragma once
/// The LRS corpus of the benchmarks: 64 MiB of real files from this machine
/// (shared libraries, package documentation and headers), concatenated in a fixed
/// order and cut into chunks of 64 KiB to 1 MiB, the sizes of real entries.
/// Each chunk is kept in the LRS compressed form (made by the archive
/// writer's encoder) and in LZ4's block form, so that decoders can be compared on
/// exactly the same bytes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "vennick/dat/bytes.hpp"

namespace vennick::dat::bench {

inline constexpr std::size_t kCorpusBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMinChunkBytes = std::size_t{64} << 10;
inline constexpr std::size_t kMaxChunkBytes = std::size_t{1} << 20;

struct CorpusChunk {
  std::uint32_t raw_size = 0;
  Bytes lrs;  ///< the LRS compressed form: u32 size, then the token stream
  Bytes lz4;  ///< an LZ4 block that expands to raw_size bytes
};

struct LrsCorpus {
  std::vector<CorpusChunk> chunks;
  std::size_t raw_bytes = 0;
  std::size_t lrs_bytes = 0;
  std::size_t lz4_bytes = 0;
  std::size_t source_files = 0;
};

/// kCorpusBytes of the machine's files: half from the library directories,
/// half from the documentation and header directories, files taken in turn
/// from each half in sorted path order, each contributing at most 2 MiB.
/// Files compressed already (.gz, .png, ...) are left out: an archive stores
/// them uncompressed. Throws std::runtime_error when the machine has too few
/// bytes.
Bytes gather_machine_files(std::size_t& file_count);

/// Cuts `raw` into chunks and compresses each both ways. The chunk sizes
/// come from a fixed seed.
LrsCorpus make_lrs_corpus(ByteSpan raw, std::size_t source_files);

/// Writes the corpus to `path` / reads it back, so that the encoder runs
/// once per data directory. Both throw std::runtime_error on failure.
void save_lrs_corpus(const LrsCorpus& corpus, const std::filesystem::path& path);
LrsCorpus load_lrs_corpus(const std::filesystem::path& path);

}  // namespace vennick::dat::bench
