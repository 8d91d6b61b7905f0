#include "errors.hpp"

#include <fmt/format.h>
#include <pybind11/pybind11.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "bindings.hpp"
#include "python_types.hpp"
#include "vennick/dat/record_type.hpp"

namespace py = pybind11;

namespace vennick::dat::python {
namespace {

// Kept for the life of the process: never released, so that nothing of
// them runs at interpreter shutdown.
PythonTypes registered;
bool is_registered = false;

[[noreturn]] void raise_instance(py::handle type, const py::object& instance) {
  PyErr_SetObject(type.ptr(), instance.ptr());
  throw py::error_already_set();
}

void register_python_types(const py::kwargs& types) {
  const auto take = [&](const char* name) {
    if (!types.contains(name)) throw py::type_error(fmt::format("missing type {}", name));
    return py::handle(types[name]).inc_ref();
  };
  // Every other keyword is a record dataclass; each type of the registry needs one.
  py::dict records;
  for (const auto& [name, type] : types) {
    const std::string key = py::str(name);
    if (key != "DatError" && key != "ReadError" && key != "FileMapping") records[name] = type;
  }
  for (const RecordTypeInfo& info : kRecordTypes) {
    if (!records.contains(py::str(std::string(info.name)))) {
      throw py::type_error(fmt::format("missing record class {}", info.name));
    }
  }
  registered = PythonTypes{
      .dat_error = take("DatError"),
      .read_error = take("ReadError"),
      .file_mapping = take("FileMapping"),
      .record_classes = records.release(),
  };
  is_registered = true;
}

}  // namespace

const PythonTypes& python_types() {
  if (!is_registered) throw std::runtime_error("vennick_dat._core is used through the vennick_dat package");
  return registered;
}

py::handle python_class(std::string_view name) {
  const auto classes = py::reinterpret_borrow<py::dict>(python_types().record_classes);
  const py::str key{std::string(name)};
  if (!classes.contains(key)) throw std::runtime_error(fmt::format("no record class {} is registered", name));
  // Borrowed: the registered dict keeps the class alive for good.
  return PyDict_GetItem(classes.ptr(), key.ptr());
}

[[noreturn]] void raise_dat_error(const DatError& error, const ErrorSite& site) {
  raise_dat_error(site.id ? file_failure_message(*site.id, error) : error.message(), error, site);
}

[[noreturn]] void raise_dat_error(const std::string& sentence, const DatError& error, const ErrorSite& site) {
  // The errno of a refusal by the system, and the path it refused, make the
  // exception an OSError subclass too (DatError._make picks which).
  const IoError* io = error.io_error();
  const DatError::PathFailure* path = error.path_failure();
  if (path != nullptr) io = &path->source;
  const py::object os_errno =
      io != nullptr && io->kind == IoError::Kind::Os ? py::object(py::int_(io->code)) : py::none();
  const py::object filename = path != nullptr ? py::object(py::str(path->path.string())) : py::none();
  const py::object archive = site.archive != nullptr ? py::object(py::str(site.archive->string())) : py::none();
  const py::object id = site.id ? py::object(py::int_(*site.id)) : py::none();
  const py::object instance = python_types().dat_error.attr("_make")(
      sentence, std::string(kind_name(error.kind())), fmt::format("{:?}", error), os_errno, filename, archive, id);
  raise_instance(py::type::handle_of(instance), instance);
}

[[noreturn]] void raise_read_error(const ReadError& error) {
  // The human message of a parser error is the one the library gives when
  // such an error comes out of an archive operation.
  const std::string message = DatError::bin_read(error).message();
  const py::object context = error.context() ? py::object(py::str(*error.context())) : py::object(py::none());
  const py::handle type = python_types().read_error;
  raise_instance(type, type(message, std::string(kind_name(error.kind())), fmt::format("{:?}", error), context));
}

[[noreturn]] void raise_closed() { throw py::value_error("I/O operation on a closed archive"); }

std::uint32_t to_u32(py::handle value, const char* what) {
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (v == -1 && PyErr_Occurred() != nullptr) throw py::error_already_set();
  if (overflow != 0 || v < 0 || v > 0xFFFFFFFFLL) {
    PyErr_SetString(PyExc_OverflowError,
                    fmt::format("{} {} is not in 0..0xFFFFFFFF", what, py::repr(index).cast<std::string>()).c_str());
    throw py::error_already_set();
  }
  return static_cast<std::uint32_t>(v);
}

void bind_errors(py::module_& m) {
  m.def("_register_python_types", &register_python_types,
        "Called once by the package with the classes the bindings instantiate.");
}

}  // namespace vennick::dat::python
