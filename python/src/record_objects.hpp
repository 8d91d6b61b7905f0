#pragma once
// Parsed records as instances of the package's dataclasses (vennick_dat/_records.py).

#include <pybind11/pybind11.h>

#include "vennick/dat/record.hpp"

namespace vennick::dat::python {

/// The record as an instance of the dataclass named after its type, built
/// by field name. Call with the GIL held.
pybind11::object record_to_python(const Record& record);

}  // namespace vennick::dat::python
