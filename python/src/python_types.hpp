#pragma once
// Classes written in Python (the exceptions, the record dataclasses, the
// files mapping) that the bindings create instances of. The package hands
// them over once at import, through _core._register_python_types, so that
// _core itself imports nothing from the package.

#include <pybind11/pybind11.h>

#include <string_view>

namespace vennick::dat::python {

struct PythonTypes {
  pybind11::handle dat_error;
  pybind11::handle read_error;
  pybind11::handle file_mapping;
  /// The record dataclasses by class name: one per record type of the
  /// registry, named as the type, and the classes of their nested values.
  pybind11::handle record_classes;
};

/// The registered classes; raises RuntimeError when the package has not
/// registered them (the module was imported on its own).
const PythonTypes& python_types();

/// The registered dataclass named `name` ("RenderTexture", "TabooTableEntry").
pybind11::handle python_class(std::string_view name);

}  // namespace vennick::dat::python
