#pragma once
// Arguments taken as the Python objects they are, converted in the function
// body (so that errors are plain TypeError/OverflowError, not pybind11's
// dump of the signatures), yet named in help() by the types Python sees.

#include <pybind11/pybind11.h>

namespace vennick::dat::python {

/// An integer argument: int or anything with __index__ (numpy integers).
struct SupportsIndexArg {
  pybind11::handle object;
};

/// A bytes-like argument: any object of the buffer protocol.
struct BufferArg {
  pybind11::handle object;
};

}  // namespace vennick::dat::python

namespace pybind11::detail {

template <>
struct type_caster<vennick::dat::python::SupportsIndexArg> {
  PYBIND11_TYPE_CASTER(vennick::dat::python::SupportsIndexArg, const_name("typing.SupportsIndex"));
  bool load(handle source, bool /*convert*/) {
    value.object = source;
    return true;
  }
};

template <>
struct type_caster<vennick::dat::python::BufferArg> {
  PYBIND11_TYPE_CASTER(vennick::dat::python::BufferArg, const_name("collections.abc.Buffer"));
  bool load(handle source, bool /*convert*/) {
    value.object = source;
    return true;
  }
};

}  // namespace pybind11::detail
