// Fuzz target: TabooTable::unpack over arbitrary bytes (properties in record_target.hpp).

#include "record_target.hpp"
#include "vennick/dat/file_type/taboo_table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vennick::dat::fuzz::fuzz_record<vennick::dat::TabooTable>(data, size, {.may_assert = true});
}
