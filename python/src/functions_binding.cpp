// The free functions: LRS expansion, the two variable-length field readers
// and the archive locator.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "argument_types.hpp"
#include "bindings.hpp"
#include "byte_view.hpp"
#include "errors.hpp"
#include "vennick/dat/field_readers.hpp"
#include "vennick/dat/lrs.hpp"
#include "vennick/dat/portal_path.hpp"
#include "without_gil.hpp"

namespace py = pybind11;

namespace vennick::dat::python {
namespace {

// Binds library functions that work on raw bytes, plus the archive lookup. Bytes arguments are
// wrapped in a ByteView whose span the library reads in place. Decompression runs inside
// without_gil, while the field readers go through read_field, which keeps the GIL and turns a
// failed read into a Python exception.
py::bytes decompress(BufferArg data) {
  const ByteView view(data.object);
  Bytes out;
  without_gil([&] { decompress_lrs_into(view.span(), out); });
  // Copies `out` into a new Python object; the explicit size keeps zero bytes in the data from
  // ending it early.
  return py::bytes(reinterpret_cast<const char*>(out.data()), out.size());
}

/// Runs a field reader over the start of `data`: (value, bytes consumed).
template <typename ReadField>
py::tuple read_field(BufferArg data, ReadField read) {
  // A named local, so the view outlives the reader that walks its span.
  const ByteView view(data.object);
  Reader reader(view.span());
  auto value = read(reader);
  // Does not return, so `*value` below is reached only on success.
  if (!value) raise_read_error(value.error());
  // The position is taken after the read: a packed integer stored in 2 bytes gives (value, 2), and
  // the caller can go on from data[2:].
  return py::make_tuple(*value, reader.position());
}

}  // namespace

void bind_functions(py::module_& m) {
  m.def("decompress_lrs", &decompress, py::arg("data"), py::call_guard<CallInFlight>(),
        "Expands LRS-compressed bytes (a u32 expanded size, then the stream). Never fails: malformed "
        "input gives what was decoded up to the fault; fewer than 4 bytes come back unchanged.");
  m.def(
      "read_compressed_u32",
      [](BufferArg data) { return read_field(data, [](Reader& r) { return read_compressed_u32(r); }); },
      py::arg("data"), py::call_guard<CallInFlight>(),
      "Reads a packed unsigned integer of 1, 2 or 4 bytes: (value, bytes consumed).");
  m.def(
      "read_dotnet_string",
      [](BufferArg data) { return read_field(data, [](Reader& r) { return read_dotnet_string(r); }); }, py::arg("data"),
      py::call_guard<CallInFlight>(), "Reads a string with a 7-bit-group length prefix: (text, bytes consumed).");
  m.def("get_portal_dat_path", &get_portal_dat_path,
        "The archive named by VENNICK_PORTAL_DAT, else dats/portal.dat of the source tree the library "
        "was built from, when it exists; None otherwise.");
}

}  // namespace vennick::dat::python
