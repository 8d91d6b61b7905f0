#include "lrs_corpus.hpp"

#include <lz4.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "writer/lrs_encoder.hpp"

namespace vennick::dat::bench {
namespace {

constexpr std::size_t kMaxBytesPerFile = std::size_t{2} << 20;
constexpr std::array<char, 8> kFileMagic = {'V', 'D', 'L', 'R', 'S', 'C', '0', '1'};

// Tried in order until each half is full; the first of each list is where
// a Debian x86-64 machine keeps most of its bytes of that kind.
const std::filesystem::path kLibraryRoots[] = {"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/libexec", "/usr/bin"};
const std::filesystem::path kDocumentRoots[] = {"/usr/share/doc", "/usr/include", "/usr/share"};

// Files that are compressed already: an archive stores them as they are, so
// they say nothing about how entries that were worth compressing expand.
constexpr std::string_view kCompressedSuffixes[] = {".gz",  ".xz",  ".bz2",  ".zst", ".lz4",  ".zip",  ".jar",
                                                    ".png", ".jpg", ".jpeg", ".gif", ".woff", ".woff2"};

bool already_compressed(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return std::any_of(std::begin(kCompressedSuffixes), std::end(kCompressedSuffixes),
                     [&](std::string_view suffix) { return name.ends_with(suffix); });
}

/// Regular files under `root` that are not compressed already, sorted by
/// path; unreadable parts are skipped.
std::vector<std::filesystem::path> sorted_files(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  auto it = std::filesystem::recursive_directory_iterator(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec) && !it->is_symlink(type_ec) && !already_compressed(it->path())) {
      files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

/// Hands out the bytes of one half of the corpus, file after file.
class FileStream {
 public:
  explicit FileStream(std::span<const std::filesystem::path> roots) : roots_(roots) {}

  /// Appends the next file's bytes (at most kMaxBytesPerFile, and at most
  /// `budget`) to `out`. Returns false once every root is used up.
  bool append_next(Bytes& out, std::size_t budget, std::size_t& file_count) {
    while (true) {
      if (index_ >= files_.size()) {
        if (root_ >= roots_.size()) return false;
        files_ = sorted_files(roots_[root_++]);
        index_ = 0;
        continue;
      }
      const std::filesystem::path& path = files_[index_++];
      // A file met under an earlier root (e.g. /usr/lib/x86_64-linux-gnu inside /usr/lib) is taken once.
      if (!seen_.insert(path.string()).second) continue;
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      const std::size_t want = std::min(kMaxBytesPerFile, budget);
      const std::size_t start = out.size();
      out.resize(start + want);
      in.read(reinterpret_cast<char*>(out.data() + start), static_cast<std::streamsize>(want));
      out.resize(start + static_cast<std::size_t>(in.gcount()));
      if (out.size() == start) continue;
      ++file_count;
      return true;
    }
  }

 private:
  std::span<const std::filesystem::path> roots_;
  std::size_t root_ = 0;
  std::vector<std::filesystem::path> files_;
  std::size_t index_ = 0;
  std::unordered_set<std::string> seen_;
};

void put_u32(std::ofstream& out, std::uint32_t value) {
  std::array<char, 4> bytes{};
  for (std::size_t k = 0; k < 4; ++k) bytes[k] = static_cast<char>((value >> (8 * k)) & 0xFF);
  out.write(bytes.data(), 4);
}

std::uint32_t get_u32(std::ifstream& in) {
  std::array<unsigned char, 4> bytes{};
  in.read(reinterpret_cast<char*>(bytes.data()), 4);
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void put_bytes(std::ofstream& out, const Bytes& bytes) {
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes get_bytes(std::ifstream& in, std::size_t limit) {
  const std::uint32_t size = get_u32(in);
  if (!in || size > limit) throw std::runtime_error("damaged LRS corpus file");
  Bytes bytes(size);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

}  // namespace

Bytes gather_machine_files(std::size_t& file_count) {
  file_count = 0;
  const std::size_t half = kCorpusBytes / 2;
  FileStream library_files(kLibraryRoots);
  FileStream document_files(kDocumentRoots);
  std::size_t library_bytes = 0;
  std::size_t document_bytes = 0;
  // Files alternate between the halves, so that every stretch of the corpus
  // mixes machine code and text the way an archive mixes its kinds of files.
  Bytes corpus;
  corpus.reserve(kCorpusBytes + kMaxBytesPerFile);
  bool libraries_left = true;
  bool documents_left = true;
  while (corpus.size() < kCorpusBytes) {
    const std::size_t before = corpus.size();
    if (libraries_left && library_bytes < half) {
      libraries_left = library_files.append_next(corpus, half - library_bytes, file_count);
      library_bytes += corpus.size() - before;
    }
    const std::size_t middle = corpus.size();
    if (documents_left && document_bytes < half) {
      documents_left = document_files.append_next(corpus, half - document_bytes, file_count);
      document_bytes += corpus.size() - middle;
    }
    if (corpus.size() == before) break;
  }
  if (corpus.size() < kCorpusBytes) {
    throw std::runtime_error("this machine has fewer than 64 MiB of library and documentation files");
  }
  return corpus;
}

LrsCorpus make_lrs_corpus(ByteSpan raw, std::size_t source_files) {
  LrsCorpus corpus;
  corpus.source_files = source_files;
  std::uint64_t state = 0x4C52'5343'4F52'5055u;  // fixed seed: the same cuts on every machine
  std::size_t at = 0;
  while (at < raw.size()) {
    // xorshift64; chunk sizes spread evenly over powers of two (64 KiB to 1 MiB).
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const unsigned shift = 16 + static_cast<unsigned>(state % 4);
    const std::size_t low = std::size_t{1} << shift;
    const std::size_t size_wanted = std::min(kMaxChunkBytes, low + static_cast<std::size_t>((state >> 8) % low));
    const std::size_t size = std::min(size_wanted, raw.size() - at);
    const ByteSpan piece = raw.subspan(at, size);
    at += size;

    CorpusChunk chunk;
    chunk.raw_size = static_cast<std::uint32_t>(size);
    chunk.lrs = testing::lrs_compress(piece);
    chunk.lz4.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(size))));
    const int lz4_size =
        LZ4_compress_default(reinterpret_cast<const char*>(piece.data()), reinterpret_cast<char*>(chunk.lz4.data()),
                             static_cast<int>(size), static_cast<int>(chunk.lz4.size()));
    if (lz4_size <= 0) throw std::runtime_error("LZ4 could not compress a corpus chunk");
    chunk.lz4.resize(static_cast<std::size_t>(lz4_size));
    corpus.raw_bytes += size;
    corpus.lrs_bytes += chunk.lrs.size();
    corpus.lz4_bytes += chunk.lz4.size();
    corpus.chunks.push_back(std::move(chunk));
  }
  return corpus;
}

void save_lrs_corpus(const LrsCorpus& corpus, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(kFileMagic.data(), kFileMagic.size());
  put_u32(out, static_cast<std::uint32_t>(corpus.source_files));
  put_u32(out, static_cast<std::uint32_t>(corpus.chunks.size()));
  for (const CorpusChunk& chunk : corpus.chunks) {
    put_u32(out, chunk.raw_size);
    put_bytes(out, chunk.lrs);
    put_bytes(out, chunk.lz4);
  }
  out.flush();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

LrsCorpus load_lrs_corpus(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::array<char, kFileMagic.size()> magic{};
  in.read(magic.data(), magic.size());
  if (!in || magic != kFileMagic) throw std::runtime_error("not an LRS corpus file: " + path.string());
  LrsCorpus corpus;
  corpus.source_files = get_u32(in);
  const std::uint32_t count = get_u32(in);
  // Every chunk holds at least 64 KiB except the last, so the count is small.
  if (!in || count > kCorpusBytes / kMinChunkBytes + 1) throw std::runtime_error("damaged LRS corpus file");
  for (std::uint32_t i = 0; i < count; ++i) {
    CorpusChunk chunk;
    chunk.raw_size = get_u32(in);
    if (!in || chunk.raw_size > kMaxChunkBytes) throw std::runtime_error("damaged LRS corpus file");
    // Neither form grows beyond the chunk by more than an eighth, plus headers.
    chunk.lrs = get_bytes(in, kMaxChunkBytes * 2);
    chunk.lz4 = get_bytes(in, kMaxChunkBytes * 2);
    if (!in) throw std::runtime_error("damaged LRS corpus file");
    corpus.raw_bytes += chunk.raw_size;
    corpus.lrs_bytes += chunk.lrs.size();
    corpus.lz4_bytes += chunk.lz4.size();
    corpus.chunks.push_back(std::move(chunk));
  }
  return corpus;
}

}  // namespace vennick::dat::bench
