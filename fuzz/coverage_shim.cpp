// Coverage feedback for libFuzzer's engine from code that g++ instrumented.
//
// g++ -fsanitize-coverage=trace-pc calls __sanitizer_cov_trace_pc at the start
// of every basic block; it has no 8-bit counter mode of its own. This file
// turns those calls into the 8-bit counters the engine reads: each call hashes
// its return address (the block) with the previous block into one counter,
// so that edges, not only blocks, count as new coverage. It must itself be
// built without instrumentation, or the callback would call itself.
//
// g++'s trace-cmp also reports floating-point comparisons, for which the
// engine has no callback; they are accepted and dropped here.

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t kCounterCount = std::size_t{1} << 16;
alignas(64) std::uint8_t counters[kCounterCount];

}  // namespace

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

// Runs before main, so the engine knows the counters before its first input.
__attribute__((constructor)) static void register_counters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounterCount);
}

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  static thread_local std::uintptr_t previous = 0;
  const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  const std::uintptr_t block = (pc ^ (pc >> 13)) * 0x9E3779B1u;
  ++counters[((block >> 7) ^ previous) & (kCounterCount - 1)];
  previous = block >> 8;  // shifted, so that A->B and B->A land apart
}

extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
