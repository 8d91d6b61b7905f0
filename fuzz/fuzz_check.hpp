#pragma once
/// The one way a fuzz target reports a broken property: a message on
/// standard error, then abort, which the engine records as a crash together
/// with the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace vennick::dat::fuzz {

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", property);
  std::abort();
}

}  // namespace vennick::dat::fuzz
