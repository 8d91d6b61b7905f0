// Fuzz target: the parser of every record type of the registry over
// arbitrary bytes. The first byte picks the type (modulo the number of
// types), the rest is the record. Properties: those of record_target.hpp,
// and a record that parses is printed as vdat prints it, as
// printed_output.hpp checks.
//
// One target for all types, so that a type added to the registry is fuzzed
// without a target of its own; seeds are the writer's sample of each type,
// cut and damaged (seed_corpus.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "printed_output.hpp"
#include "record_target.hpp"
#include "vennick/dat/record.hpp"

namespace vennick::dat::fuzz {
namespace {

template <RecordType type>
void check(const std::uint8_t* data, std::size_t size) {
  if (auto record = fuzz_record<type>(data, size)) check_printing(Record(std::move(*record)));
}

/// check<type> of each type, in the order of the registry.
constexpr auto kChecks = []<std::size_t... index>(std::index_sequence<index...>) {
  return std::array{&check<static_cast<RecordType>(index)>...};
}
(std::make_index_sequence<kRecordTypes.size()>{});

}  // namespace
}  // namespace vennick::dat::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vennick::dat;
  if (size == 0) return 0;
  fuzz::kChecks[data[0] % kRecordTypes.size()](data + 1, size - 1);
  return 0;
}
