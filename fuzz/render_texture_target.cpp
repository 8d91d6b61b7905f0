// Fuzz target: RenderTexture::unpack over arbitrary bytes (properties in
// record_target.hpp); a failure names the field being read.

#include "record_target.hpp"

namespace {
constexpr std::string_view kFieldContexts[] = {
    "While parsing field 'id' in RenderTexture",
    "While parsing field 'unknown' in RenderTexture",
    "While parsing field 'unknown_byte' in RenderTexture",
    "While parsing field 'textures' in RenderTexture",
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return vennick::dat::fuzz::fuzz_record<vennick::dat::RecordType::RenderTexture>(data, size,
                                                                                  {.contexts = kFieldContexts});
}
