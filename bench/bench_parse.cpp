// Record parsing: each record type's unpack over the records of the
// many-file archive (as get_file returns them), in records per second,
// beside copying the same bytes into a reused buffer.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_archives.hpp"
#include "bench_support.hpp"
#include "vennick/dat/dat.hpp"

namespace vennick::dat::bench {
namespace {

/// Which ids of the archive hold a record type.
using IdTest = bool (*)(std::uint32_t);

bool is_render_texture(std::uint32_t id) { return (id >> 24) == 0x15; }
bool is_quality_filter(std::uint32_t id) { return (id & 0xFFFF0000u) == 0x0E010000u; }
bool is_taboo_table(std::uint32_t id) { return id == 0x0E00001E; }
bool is_name_filter_table(std::uint32_t id) { return id == 0x0E000020; }
bool is_bad_data(std::uint32_t id) { return id == 0x0E00001A; }

struct RecordSet {
  std::vector<Bytes> records;
  std::size_t bytes = 0;
  std::string error;
};

RecordSet load_records(IdTest test) {
  RecordSet set;
  const auto db = shared_archive(kManyFileArchiveName);
  if (!db) {
    set.error = db.error();
    return set;
  }
  for (const std::uint32_t id : ids_in_storage_order(**db)) {
    if (!test(id)) continue;
    auto bytes = (*db)->get_file(id);
    if (!bytes) {
      set.error = bytes.error().message();
      return set;
    }
    set.bytes += bytes->size();
    set.records.push_back(std::move(*bytes));
  }
  if (set.records.empty()) set.error = "no such record in the many-file archive";
  return set;
}

void add_record_counters(benchmark::State& state, const RecordSet& set) {
  state.SetItemsProcessed(static_cast<std::int64_t>(set.records.size()) * state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(set.bytes) * state.iterations());
  state.counters["records"] = static_cast<double>(set.records.size());
  state.counters["avg_bytes"] = static_cast<double>(set.bytes) / static_cast<double>(set.records.size());
}

template <typename Record>
void unpack_records(benchmark::State& state, IdTest test) {
  const RecordSet set = load_records(test);
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  for (const Bytes& bytes : set.records) {
    if (!Record::unpack(bytes)) return state.SkipWithError("a record does not parse");
  }
  for (auto _ : state) {
    for (const Bytes& bytes : set.records) {
      auto record = Record::unpack(bytes);
      benchmark::DoNotOptimize(record);
    }
  }
  add_record_counters(state, set);
}

void copy_records(benchmark::State& state, IdTest test) {
  const RecordSet set = load_records(test);
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  Bytes copy;
  for (auto _ : state) {
    for (const Bytes& bytes : set.records) {
      copy.assign(bytes.begin(), bytes.end());
      benchmark::DoNotOptimize(copy.data());
    }
  }
  add_record_counters(state, set);
}

template <typename Record>
void register_record(std::string_view name, IdTest test) {
  benchmark::RegisterBenchmark(names::parse_unpack(name).c_str(), unpack_records<Record>, test)->UseRealTime();
  benchmark::RegisterBenchmark(names::parse_copy(name).c_str(), copy_records, test)->UseRealTime();
}

}  // namespace

void register_parse_benchmarks() {
  register_record<RenderTexture>(names::kRecordTypes[0], is_render_texture);
  register_record<QualityFilter>(names::kRecordTypes[1], is_quality_filter);
  register_record<TabooTable>(names::kRecordTypes[2], is_taboo_table);
  register_record<NameFilterTable>(names::kRecordTypes[3], is_name_filter_table);
  register_record<BadData>(names::kRecordTypes[4], is_bad_data);
}

}  // namespace vennick::dat::bench
