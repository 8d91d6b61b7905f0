// _GrepSearch: vdat grep's search (tools/vdat/grep/file_search.hpp), one
// file at a time, for the package's grep (vennick_dat/_grep.py), which reads
// the files and yields what this finds as it goes.

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argument_types.hpp"
#include "bindings.hpp"
#include "byte_view.hpp"
#include "cli/console.hpp"
#include "errors.hpp"
#include "grep/file_search.hpp"
#include "grep/match_excerpt.hpp"
#include "records/type_names.hpp"
#include "without_gil.hpp"

namespace py = pybind11;

namespace vennick::dat::python {
namespace {

/// Archive text as a str that loses nothing: bytes that are not UTF-8 come
/// out as lone surrogates (surrogateescape), as os.fsdecode gives them.
py::str archive_str(std::string_view text) {
  PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

/// Characters of archive_str(text).
std::size_t str_length(std::string_view text) { return static_cast<std::size_t>(py::len(archive_str(text))); }

/// A match, kept while the GIL is released: the value's path and whole
/// text for a text or id search, and the excerpt a vdat grep line shows.
struct KeptMatch {
  std::optional<std::string> path;
  std::optional<std::string> value;
  std::string shown;
  vdat::MatchSpan span;
};

class GrepFiles {
 public:
  GrepFiles(std::filesystem::path archive, const std::optional<std::string>& pattern, const py::object& bytes,
            const py::object& id, bool ignore_case, bool fixed_strings, const std::vector<std::string>& types)
      : archive_(std::move(archive)) {
    for (const std::string& name : types) {
      const auto index = vdat::type_index(name);
      if (!index) throw py::value_error(vdat::not_a_type_name(name));
      search_.types.set(*index);
    }
    if (pattern) {
      auto text = vdat::TextPattern::compile(*pattern, {.ignore_case = ignore_case, .fixed_strings = fixed_strings});
      if (!text) throw py::value_error(fmt::format("bad PATTERN '{}': {}", vdat::shown(*pattern), text.error()));
      search_.text = std::move(*text);
    } else if (!bytes.is_none()) {
      search_.bytes = byte_pattern(bytes);
    } else {
      search_.id = to_u32(id, "file id");
    }
  }

  /// The bytes searched for: given as they are, or in hex as vdat takes
  /// them ("de ad be ef").
  static vdat::BytePattern byte_pattern(const py::object& bytes) {
    if (py::isinstance<py::str>(bytes)) {
      const auto hex = bytes.cast<std::string>();
      auto parsed = vdat::BytePattern::parse(hex);
      if (!parsed) throw py::value_error(fmt::format("bytes '{}': {}", vdat::shown(hex), parsed.error()));
      return std::move(*parsed);
    }
    const ByteView view(bytes);
    auto given = vdat::BytePattern::of(view.span());
    if (!given) throw py::value_error(fmt::format("bytes: {}", given.error()));
    return std::move(*given);
  }

  /// Of `ids`, the files the search reads, in the same order.
  std::vector<std::uint32_t> files(const std::vector<std::uint32_t>& ids) const {
    std::vector<std::uint32_t> read;
    for (const std::uint32_t file : ids)
      if (search_.reads(file)) read.push_back(file);
    return read;
  }

  /// The matches of file `id`, whose expanded bytes are `data`: tuples of
  /// GrepMatch's fields. Raises DatError with vdat's sentence when the
  /// record does not parse.
  py::list search(SupportsIndexArg id_arg, BufferArg data) const {
    const std::uint32_t id = to_u32(id_arg.object, "file id");
    const ByteView view(data.object);
    std::vector<KeptMatch> kept;
    std::expected<void, vdat::UnparsedRecord> searched;
    without_gil([&] {
      const std::span<const std::uint8_t> bytes = view.span();
      searched = vdat::search_file(search_, id, bytes, [&](const vdat::FileMatch& match) {
        if (match.value) {
          kept.push_back({std::string(match.value->path), std::string(match.value->text),
                          vdat::shown_excerpt(vdat::excerpt_of(match.value->text, match.span)), match.span});
        } else {
          kept.push_back({std::nullopt, std::nullopt, vdat::shown_bytes(bytes, match.span), match.span});
        }
        return true;
      });
    });
    if (!searched) raise_dat_error(searched.error().sentence, searched.error().error, {.archive = &archive_, .id = id});
    const auto type = record_type_of(id);
    const py::object type_name = type ? py::object(py::str(std::string(record_type_name(*type)))) : py::none();
    py::list out(kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const KeptMatch& match = kept[i];
      std::size_t start = match.span.begin;
      std::size_t end = match.span.end;
      if (match.value) {  // str indexes, not UTF-8 offsets
        const std::string_view value = *match.value;
        start = str_length(value.substr(0, match.span.begin));
        end = start + str_length(value.substr(match.span.begin, match.span.end - match.span.begin));
      }
      out[i] = py::make_tuple(id, type_name, match.path ? py::object(py::str(*match.path)) : py::none(),
                              archive_str(match.shown),
                              match.value ? py::object(archive_str(*match.value)) : py::none(), start, end);
    }
    return out;
  }

 private:
  std::filesystem::path archive_;
  vdat::GrepSearch search_;
};

}  // namespace

void bind_grep(py::module_& m) {
  py::class_<GrepFiles>(m, "_GrepSearch", "vdat grep's search, one file at a time, for DatDatabase.grep.")
      .def(py::init<std::filesystem::path, const std::optional<std::string>&, const py::object&, const py::object&,
                    bool, bool, const std::vector<std::string>&>(),
           py::arg("archive"), py::arg("pattern"), py::arg("bytes"), py::arg("id"), py::arg("ignore_case"),
           py::arg("fixed_strings"), py::arg("types"))
      .def("files", &GrepFiles::files, py::arg("ids"), "Of `ids`, the files the search reads, in the same order.")
      .def("search", &GrepFiles::search, py::arg("id"), py::arg("data"), py::call_guard<CallInFlight>(),
           "The matches of file `id` in its expanded bytes `data`, as tuples of GrepMatch's fields.");
}

}  // namespace vennick::dat::python
