// LRS expansion on the 64 MiB corpus of this machine's files: decompress_lrs
// (into a reused buffer, as a reader of many entries calls it), beside LZ4's
// decoder on the same chunks and beside the byte-at-a-time reference decoder.
// Before any timing, the three are checked to give the same bytes for every
// chunk.

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <optional>
#include <string>

#include "bench_archives.hpp"
#include "bench_support.hpp"
#include "lrs_corpus.hpp"
#include "support/reference_lrs.hpp"
#include "vennick/dat/lrs.hpp"

namespace vennick::dat::bench {
namespace {

/// The corpus, loaded and cross-checked once; or why it cannot be used.
struct LoadedCorpus {
  LrsCorpus corpus;
  // Empty when the corpus loaded and the three decoders agree; otherwise the message that the
  // benchmarks hand to SkipWithError.
  std::string error;
};

// Returns an empty string when all chunks pass, else a message naming the first chunk that fails.
// LZ4's output, once its length equals raw_size, serves as the expected bytes: the reference
// decoder is compared with it, and then the library with the reference.
std::string cross_check(const LrsCorpus& corpus) {
  Bytes library;
  Bytes reference;
  // Keeps its full size for all chunks, since LZ4 writes through a raw pointer and takes this size
  // as its limit.
  Bytes lz4(kMaxChunkBytes);
  for (std::size_t i = 0; i < corpus.chunks.size(); ++i) {
    const CorpusChunk& chunk = corpus.chunks[i];
    decompress_lrs_into(chunk.lrs, library);
    testing::reference_decompress_lrs_into(chunk.lrs, reference);
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(chunk.lz4.data()), reinterpret_cast<char*>(lz4.data()),
                            static_cast<int>(chunk.lz4.size()), static_cast<int>(lz4.size()));
    // LZ4 returns a negative number for input it cannot decode or fit, so this one comparison
    // catches failures as well as wrong lengths.
    if (n != static_cast<int>(chunk.raw_size)) return "LZ4 does not give chunk " + std::to_string(i) + " back";
    // The size test comes first so that std::equal covers exactly the raw_size bytes LZ4 has just
    // written; what a longer earlier chunk left behind them is not compared.
    if (reference.size() != chunk.raw_size || !std::equal(reference.begin(), reference.end(), lz4.begin())) {
      return "the byte-at-a-time decoder does not give chunk " + std::to_string(i) + " back";
    }
    if (library != reference)
      return "decompress_lrs differs from the byte-at-a-time decoder on chunk " + std::to_string(i);
  }
  return {};
}

// Loads on the first call and returns the same object afterwards, so bench_paths().data_dir must
// be set before that call. The benchmarks call it ahead of their timing loops, which keeps loading
// and checking out of the figures.
const LoadedCorpus& loaded_corpus() {
  static const LoadedCorpus loaded = [] {
    LoadedCorpus result;
    // An exception leaving the initialiser would leave the static unset, and the next benchmark
    // would load everything again. Kept as text, it lets the benchmarks skip themselves with the
    // reason.
    try {
      result.corpus = load_lrs_corpus(bench_paths().data_dir / kLrsCorpusName);
      result.error = cross_check(result.corpus);
    } catch (const std::exception& e) {
      result.error = e.what();
    }
    return result;
  }();
  return loaded;
}

void add_corpus_counters(benchmark::State& state, const LrsCorpus& corpus) {
  // Counts expanded bytes for all three decoders, so their rates can be divided by one another
  // although the LRS and LZ4 inputs differ in size.
  state.SetBytesProcessed(static_cast<std::int64_t>(corpus.raw_bytes) * state.iterations());
  state.counters["chunks"] = static_cast<double>(corpus.chunks.size());
  state.counters["source_files"] = static_cast<double>(corpus.source_files);
  state.counters["raw_MiB"] = static_cast<double>(corpus.raw_bytes) / (1 << 20);
  state.counters["lrs_MiB"] = static_cast<double>(corpus.lrs_bytes) / (1 << 20);
  state.counters["lz4_MiB"] = static_cast<double>(corpus.lz4_bytes) / (1 << 20);
}

void lrs_library(benchmark::State& state) {
  const LoadedCorpus& loaded = loaded_corpus();
  if (!loaded.error.empty()) return state.SkipWithError(loaded.error.c_str());
  Bytes output;
  for (auto _ : state) {
    for (const CorpusChunk& chunk : loaded.corpus.chunks) {
      decompress_lrs_into(chunk.lrs, output);
      benchmark::DoNotOptimize(output.data());
    }
  }
  add_corpus_counters(state, loaded.corpus);
}

void lrs_lz4(benchmark::State& state) {
  const LoadedCorpus& loaded = loaded_corpus();
  if (!loaded.error.empty()) return state.SkipWithError(loaded.error.c_str());
  Bytes output(kMaxChunkBytes);
  for (auto _ : state) {
    for (const CorpusChunk& chunk : loaded.corpus.chunks) {
      // The result is not tested inside the timed loop; cross_check() has already decoded the same
      // chunks with the same capacity.
      const int n =
          LZ4_decompress_safe(reinterpret_cast<const char*>(chunk.lz4.data()), reinterpret_cast<char*>(output.data()),
                              static_cast<int>(chunk.lz4.size()), static_cast<int>(output.size()));
      benchmark::DoNotOptimize(n);
    }
  }
  add_corpus_counters(state, loaded.corpus);
}

void lrs_straightforward(benchmark::State& state) {
  const LoadedCorpus& loaded = loaded_corpus();
  if (!loaded.error.empty()) return state.SkipWithError(loaded.error.c_str());
  Bytes output;
  for (auto _ : state) {
    for (const CorpusChunk& chunk : loaded.corpus.chunks) {
      testing::reference_decompress_lrs_into(chunk.lrs, output);
      benchmark::DoNotOptimize(output.data());
    }
  }
  add_corpus_counters(state, loaded.corpus);
}

}  // namespace

void register_lrs_benchmarks() {
  // The summary looks figures up by these same names, so a benchmark registered under another name
  // would show as n/a there.
  benchmark::RegisterBenchmark(std::string(names::kLrsLibrary).c_str(), lrs_library)->UseRealTime();
  benchmark::RegisterBenchmark(std::string(names::kLrsLz4).c_str(), lrs_lz4)->UseRealTime();
  benchmark::RegisterBenchmark(std::string(names::kLrsStraightforward).c_str(), lrs_straightforward)->UseRealTime();
}

}  // namespace vennick::dat::bench
