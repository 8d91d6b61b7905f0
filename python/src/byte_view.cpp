/*
 * Takes a buffer export on construction, lends it as a span and releases it on destruction.
 */
#include "byte_view.hpp"

namespace vennick::dat::python {

ByteView::ByteView(const pybind11::handle& object) {
  // Throwing here skips the destructor, so a failed export is never released.
  if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw pybind11::error_already_set();
}

// Must run with the GIL held.
ByteView::~ByteView() { PyBuffer_Release(&view_); }

ByteSpan ByteView::span() const {
  return ByteSpan(static_cast<const std::uint8_t*>(view_.buf), static_cast<std::size_t>(view_.len));
}

}  // namespace vennick::dat::python
