#pragma once
// Library errors as Python exceptions: vennick_dat.DatError and ReadError
// (defined in vennick_dat/_errors.py) carrying the kind's name, the human
// message and the library's debug form.

#include "vennick/dat/error.hpp"

namespace vennick::dat::python {

/// Sets the Python exception for `error` and throws pybind11::error_already_set.
/// Call with the GIL held.
[[noreturn]] void raise_dat_error(const DatError& error);
[[noreturn]] void raise_read_error(const ReadError& error);

/// Raises ValueError: the archive has been closed.
[[noreturn]] void raise_closed();

}  // namespace vennick::dat::python
