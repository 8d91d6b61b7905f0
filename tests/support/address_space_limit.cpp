/*
 * Turns the kernel's page count for this process into bytes, adds the headroom and sets the sum as
 * RLIMIT_AS.
 */
#include "support/address_space_limit.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace vennick::dat::testing {

namespace {

// The process's present address-space size, from /proc/self/statm (pages).
std::uint64_t present_address_space() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  const long page_size = sysconf(_SC_PAGESIZE);
  return pages * static_cast<std::uint64_t>(page_size > 0 ? page_size : 4096);
}

}  // namespace

bool cap_address_space(std::uint64_t headroom) {
  const std::uint64_t present = present_address_space();
  // Zero means statm gave no number; the headroom alone could lie below what is already mapped.
  if (present == 0) return false;
  rlimit limit{};
  limit.rlim_cur = present + headroom;
  // Lowering the hard limit too keeps an unprivileged process from raising the cap again.
  limit.rlim_max = present + headroom;
  return setrlimit(RLIMIT_AS, &limit) == 0;
}

}  // namespace vennick::dat::testing
