#pragma once
// Library errors as Python exceptions: vennick_dat.DatError and ReadError
// (defined in vennick_dat/_errors.py) carrying the kind's name, the human
// message and the library's debug form.

#include <pybind11/pybind11.h>

#include <cstdint>

#include "vennick/dat/error.hpp"

namespace vennick::dat::python {

/// Sets the Python exception for `error` and throws pybind11::error_already_set.
/// Call with the GIL held.
[[noreturn]] void raise_dat_error(const DatError& error);
[[noreturn]] void raise_read_error(const ReadError& error);

/// Raises ValueError: the archive has been closed.
[[noreturn]] void raise_closed();

/// `value` as a u32 (a file id, an offset, a size): anything with __index__
/// (int, numpy integers). Raises TypeError for other objects and a plain
/// OverflowError naming `what` for an integer outside 0..0xFFFFFFFF.
std::uint32_t to_u32(pybind11::handle value, const char* what);

}  // namespace vennick::dat::python
