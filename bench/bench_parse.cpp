// Record parsing: each record type of the registry, its parser over the
// records of the many-file archive (as get_file returns them), in records
// per second, beside copying the same bytes into a reused buffer.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_archives.hpp"
#include "bench_support.hpp"
#include "vennick/dat/dat.hpp"

namespace vennick::dat::bench {
namespace {

// A non-empty `error` means the set must not be measured: `records` may then hold only those read
// before the failure.
struct RecordSet {
  std::vector<Bytes> records;
  std::size_t bytes = 0;
  std::string error;
};

// Fetches all records of one type into memory up front, so that the benchmarks' timed loops
// include no archive reads.
RecordSet load_records(const RecordTypeInfo& type) {
  RecordSet set;
  const auto db = shared_archive(kManyFileArchiveName);
  if (!db) {
    set.error = db.error();
    return set;
  }
  for (const std::uint32_t id : ids_in_storage_order(**db)) {
    if (!type.holds(id)) continue;
    auto bytes = (*db)->get_file(id);
    if (!bytes) {
      set.error = bytes.error().message();
      return set;
    }
    set.bytes += bytes->size();
    set.records.push_back(std::move(*bytes));
  }
  // Treating an empty set as an error also keeps add_record_counters() from dividing by zero.
  if (set.records.empty()) set.error = "no such record in the many-file archive";
  return set;
}

// Call it after the timed loop, when the iteration count is final. Totals are one pass times the
// iterations: 1000 records of 250,000 bytes in all, over 20 iterations, report 20,000 items and
// 5,000,000 bytes, with avg_bytes 250.
void add_record_counters(benchmark::State& state, const RecordSet& set) {
  state.SetItemsProcessed(static_cast<std::int64_t>(set.records.size()) * state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(set.bytes) * state.iterations());
  state.counters["records"] = static_cast<double>(set.records.size());
  state.counters["avg_bytes"] = static_cast<double>(set.bytes) / static_cast<double>(set.records.size());
}

template <RecordType type>
void unpack_records(benchmark::State& state) {
  using Record = RecordOf<type>;
  const RecordSet set = load_records(record_type_info(type));
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  // An untimed pass proves that each record parses, so the timed loop needs no check and cannot
  // count early failures as fast parses.
  for (const Bytes& bytes : set.records) {
    if (!Record::unpack(bytes)) return state.SkipWithError("a record does not parse");
  }
  for (auto _ : state) {
    for (const Bytes& bytes : set.records) {
      // The record is destroyed within the loop, so the figure includes freeing what the parser
      // allocated.
      auto record = Record::unpack(bytes);
      benchmark::DoNotOptimize(record);
    }
  }
  add_record_counters(state, set);
}

void copy_records(benchmark::State& state, const RecordTypeInfo& type) {
  const RecordSet set = load_records(type);
  if (!set.error.empty()) return state.SkipWithError(set.error.c_str());
  Bytes copy;
  for (auto _ : state) {
    for (const Bytes& bytes : set.records) {
      // assign() keeps the buffer's capacity, so once the largest record has been copied no
      // further allocation disturbs the baseline.
      copy.assign(bytes.begin(), bytes.end());
      benchmark::DoNotOptimize(copy.data());
    }
  }
  add_record_counters(state, set);
}

// The unpack of each type itself, not parse_record, so that the figure is
// the parser's alone.
template <RecordType type>
void register_record() {
  const RecordTypeInfo& info = record_type_info(type);
  benchmark::RegisterBenchmark(names::parse_unpack(info.name).c_str(), unpack_records<type>)->UseRealTime();
  benchmark::RegisterBenchmark(names::parse_copy(info.name).c_str(), copy_records, info)->UseRealTime();
}

// Casts each index to a RecordType, which needs the enumerators to run from 0 without gaps up to
// the size of kRecordTypes.
template <std::size_t... I>
void register_records(std::index_sequence<I...>) {
  (register_record<static_cast<RecordType>(I)>(), ...);
}

}  // namespace

void register_parse_benchmarks() { register_records(std::make_index_sequence<kRecordTypes.size()>{}); }

}  // namespace vennick::dat::bench
