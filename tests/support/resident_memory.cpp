/*
 * Reads and resets the kernel's memory counters for this process through /proc, both readers
 * sharing one line scanner.
 */
#include "support/resident_memory.hpp"

#include <fstream>
#include <string>
#include <string_view>

namespace vennick::dat::testing {
namespace {

std::optional<std::uint64_t> status_bytes(std::string_view key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon must follow the key directly, so a longer name with the same start does not match.
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      // stoull skips the padding and stops at the unit: "VmRSS:   2048 kB" gives 2048 * 1024 =
      // 2097152.
      return std::stoull(line.substr(key.size() + 1)) * 1024;  // the kernel writes kB
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> resident_bytes() { return status_bytes("VmRSS"); }

std::optional<std::uint64_t> peak_resident_bytes() { return status_bytes("VmHWM"); }

bool reset_peak_resident() {
  std::ofstream reset("/proc/self/clear_refs");
  reset << "5";  // 5: reset the peak resident size
  // Pushes the buffered byte to the kernel now, so that a refusal shows in the state returned
  // below.
  reset.flush();
  return static_cast<bool>(reset);
}

}  // namespace vennick::dat::testing
