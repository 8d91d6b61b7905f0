// _core: the library's bindings. The vennick_dat package re-exports them
// beside the parts written in Python (exceptions, records, the files mapping).

#include <pybind11/pybind11.h>

#include "bindings.hpp"
#include "without_gil.hpp"

PYBIND11_MODULE(_core, m) {
  m.doc() = "Bindings of the vennick-dat C++ library; import vennick_dat instead.";
  m.attr("__version__") = VENNICK_DAT_VERSION;
  vennick::dat::python::bind_errors(m);
  vennick::dat::python::bind_database(m);
  vennick::dat::python::bind_records(m);
  vennick::dat::python::bind_functions(m);
  vennick::dat::python::bind_export(m);
  vennick::dat::python::bind_grep(m);
  m.def("_wait_for_calls_at_exit", &vennick::dat::python::wait_for_calls_at_exit,
        "For atexit: waits for the calls running without the GIL; later calls keep it.");
}
