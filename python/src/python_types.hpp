#pragma once
// Classes written in Python (the exceptions, the record dataclasses, the
// files mapping) that the bindings create instances of. The package hands
// them over once at import, through _core._register_python_types, so that
// _core itself imports nothing from the package.

#include <pybind11/pybind11.h>

namespace vennick::dat::python {

struct PythonTypes {
  pybind11::handle dat_error;
  pybind11::handle read_error;
  pybind11::handle file_mapping;
  pybind11::handle render_texture;
  pybind11::handle quality_filter;
  pybind11::handle taboo_table;
  pybind11::handle taboo_table_entry;
  pybind11::handle name_filter_table;
  pybind11::handle name_filter_language_data;
  pybind11::handle bad_data;
};

/// The registered classes; raises RuntimeError when the package has not
/// registered them (the module was imported on its own).
const PythonTypes& python_types();

}  // namespace vennick::dat::python
