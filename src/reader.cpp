#include "vennick/dat/reader.hpp"

namespace vennick::dat {

std::expected<std::vector<std::uint32_t>, ReadError> read_u32_values(Reader& reader, std::uint64_t count) {
  std::vector<std::uint32_t> values;
  // A count from the data never reserves more than the remaining bytes can hold.
  const std::uint64_t can_hold = reader.remaining() / 4;
  values.reserve(static_cast<std::size_t>(count < can_hold ? count : can_hold));
  for (std::uint64_t i = 0; i < count; ++i) {
    auto value = reader.read_u32();
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(*value);
  }
  return values;
}

}  // namespace vennick::dat
