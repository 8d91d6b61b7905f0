#pragma once
/// This process's resident memory as the kernel counts it, for tests that
/// check what an operation made resident (never how long it took).

#include <cstdint>
#include <optional>

namespace vennick::dat::testing {

/// Resident bytes now (VmRSS), or nothing where /proc is unavailable.
std::optional<std::uint64_t> resident_bytes();

/// The peak resident bytes since the last reset_peak_resident() (VmHWM).
std::optional<std::uint64_t> peak_resident_bytes();

/// Sets the peak to the present resident size; false when the kernel refuses.
bool reset_peak_resident();

}  // namespace vennick::dat::testing
