#pragma once
// Library errors as Python exceptions: vennick_dat.DatError and ReadError
// (defined in vennick_dat/_errors.py) carrying the kind's name, the human
// message and the library's debug form.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vennick/dat/error.hpp"

namespace vennick::dat::python {

/// Where an archive error happened: the archive's path, and the file read.
struct ErrorSite {
  const std::filesystem::path* archive = nullptr;
  std::optional<std::uint32_t> id;
};

/// Sets the Python exception for `error` and throws pybind11::error_already_set.
/// Its message is the sentence vdat prints (file_failure_message when the
/// site names a file, else DatError::message), after the archive's path
/// when the site names one; its `path` and `id` are the site's. Call with
/// the GIL held.
[[noreturn]] void raise_dat_error(const DatError& error, const ErrorSite& site = {});
/// Same, with `sentence` in place of the library's.
[[noreturn]] void raise_dat_error(const std::string& sentence, const DatError& error, const ErrorSite& site);
[[noreturn]] void raise_read_error(const ReadError& error);

/// Raises ValueError: the archive has been closed.
[[noreturn]] void raise_closed();

/// `value` as a u32 (a file id, an offset, a size): anything with __index__
/// (int, numpy integers). Raises TypeError for other objects and a plain
/// OverflowError naming `what` for an integer outside 0..0xFFFFFFFF.
std::uint32_t to_u32(pybind11::handle value, const char* what);

}  // namespace vennick::dat::python
