// Fuzz target: BadData::unpack over arbitrary bytes (properties in record_target.hpp).

#include "record_target.hpp"
#include "vennick/dat/file_type/bad_data.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vennick::dat::fuzz::fuzz_record<vennick::dat::BadData>(data, size, {});
}
