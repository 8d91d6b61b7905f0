// Fuzz target: NameFilterTable::unpack over arbitrary bytes (properties in record_target.hpp).

#include "record_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vennick::dat::fuzz::fuzz_record<vennick::dat::RecordType::NameFilterTable>(data, size, {.may_assert = true});
}
