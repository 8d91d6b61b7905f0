#pragma once
/// Runs a parse in a child process whose address space is capped a little
/// above what the process already uses. A parser that trusted a corrupt count
/// for a reservation (gigabytes) then fails to allocate, so the test shows
/// that nothing near the declared size was asked for, without timing anything.
///
/// Use as the statement of a GoogleTest death test:
///
///   if (!testing::kCanCapAddressSpace) GTEST_SKIP();
///   EXPECT_EXIT(testing::exit_with_capped_parse_outcome(
///                   [&] { return RenderTexture::unpack(bytes); }),
///               ::testing::ExitedWithCode(testing::kFailedWithEndOfData), "");

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "vennick/dat/error.hpp"

namespace vennick::dat::testing {

// Address and thread sanitizers map terabytes of shadow memory up front, so a
// cap would break them; builds with them skip these checks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kCanCapAddressSpace = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) || \
    __has_feature(hwaddress_sanitizer)
inline constexpr bool kCanCapAddressSpace = false;
#else
inline constexpr bool kCanCapAddressSpace = true;
#endif
#else
inline constexpr bool kCanCapAddressSpace = true;
#endif

/// Headroom above the present size: ample for parsing a small buffer, far
/// below what any corrupt count in the tests would ask for.
inline constexpr std::uint64_t kAddressSpaceHeadroom = std::uint64_t{256} << 20;

/// Exit codes of exit_with_capped_parse_outcome.
inline constexpr int kFailedWithEndOfData = 0;
inline constexpr int kOtherOutcome = 1;
inline constexpr int kAllocationFailed = 2;
inline constexpr int kCapNotSet = 3;

/// Caps this process's address space at its present size plus `headroom`.
bool cap_address_space(std::uint64_t headroom);

/// Caps the address space, runs `parse` (returning a std::expected with a
/// ReadError) and ends the process with one of the exit codes above.
template <typename Parse>
[[noreturn]] void exit_with_capped_parse_outcome(Parse parse) {
  if (!cap_address_space(kAddressSpaceHeadroom)) std::_Exit(kCapNotSet);
  try {
    auto result = parse();
    const bool end_of_data = !result && result.error().kind() == ReadError::Kind::EndOfData;
    std::_Exit(end_of_data ? kFailedWithEndOfData : kOtherOutcome);
  } catch (const std::bad_alloc&) {
    std::fputs("allocation failed under the address-space cap\n", stderr);
    std::_Exit(kAllocationFailed);
  } catch (const std::length_error&) {
    std::fputs("a reservation exceeded the container's maximum size\n", stderr);
    std::_Exit(kAllocationFailed);
  }
}

}  // namespace vennick::dat::testing
