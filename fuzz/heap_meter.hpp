#pragma once
/// Counts the bytes the process holds through operator new, so that a
/// target can check what a parse spent against the input it was given.
/// Linked into every target (heap_meter.cpp replaces the global operator
/// new and delete); the fuzzer runs one input at a time on one thread.

#include <cstddef>

namespace vennick::dat::fuzz {

/// Starts a measurement: the peak becomes what is held now.
void reset_heap_peak();
/// The most bytes held at once since reset_heap_peak(), beyond what was
/// held when it was called.
std::size_t heap_peak_since_reset();

}  // namespace vennick::dat::fuzz
