#pragma once
// The parts of the _core extension module, each adding its names to it.

#include <pybind11/pybind11.h>

namespace vennick::dat::python {

void bind_errors(pybind11::module_& m);
void bind_database(pybind11::module_& m);
void bind_records(pybind11::module_& m);
void bind_functions(pybind11::module_& m);
void bind_export(pybind11::module_& m);
void bind_grep(pybind11::module_& m);

}  // namespace vennick::dat::python
