// export_sqlite: the export of vdat export --format sqlite, the same code
// (tools/vdat/export), run without the GIL.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bindings.hpp"
#include "export/sqlite_export.hpp"
#include "without_gil.hpp"

namespace py = pybind11;

namespace vennick::dat::python {

// Adds `_export_sqlite` to the module. pybind11 converts the paths and options to C++ values
// first, the export then works on those alone, and its outcome becomes Python objects at the end.
// A failed export raises nothing here: it comes back as a str where success gives a tuple, so the
// caller must check which one it got.
void bind_export(py::module_& m) {
  m.def(
      "_export_sqlite",
      [](const std::vector<std::filesystem::path>& paths, const std::filesystem::path& out, bool strict,
         unsigned jobs) -> py::object {
        const vdat::exporting::ScanOptions options{.jobs = jobs, .strict = strict, .wanted = {}};
        std::expected<vdat::exporting::ScanCounts, std::string> counts;
        without_gil([&] { counts = vdat::exporting::export_sqlite(paths, out, options); });
        // Built only after without_gil has returned, since creating Python objects needs the GIL.
        if (!counts) return py::str(counts.error());
        return py::make_tuple(counts->archives, counts->entries, counts->failures);
      },
      py::arg("paths"), py::arg("out"), py::arg("strict"), py::arg("jobs"), py::call_guard<CallInFlight>(),
      "Exports the archives to an SQLite database: (archives, entries, failures), or the sentence of why not.");
}

}  // namespace vennick::dat::python
