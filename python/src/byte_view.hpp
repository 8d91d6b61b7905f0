#pragma once
// Borrowing the bytes of any contiguous bytes-like object (bytes, bytearray,
// memoryview, array, ...) through the buffer protocol, without a copy.

#include <Python.h>
#include <pybind11/pybind11.h>

#include "vennick/dat/bytes.hpp"

namespace vennick::dat::python {

/// Holds a buffer export for its lifetime. While it is held a bytearray
/// cannot be resized, so the span stays valid with the GIL released.
class ByteView {
 public:
  /// Raises TypeError (as pybind11::error_already_set) for objects without a
  /// contiguous buffer.
  explicit ByteView(const pybind11::handle& object);
  ~ByteView();
  ByteView(const ByteView&) = delete;
  ByteView& operator=(const ByteView&) = delete;

  ByteSpan span() const;

 private:
  Py_buffer view_{};
};

}  // namespace vennick::dat::python
