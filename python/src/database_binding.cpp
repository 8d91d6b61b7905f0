// DatDatabase, DatHeader and DatFileEntry.
//
// The archive object may be shared by many Python threads: reads run with
// the GIL released under a shared lock, and close() takes the lock
// exclusively, so it waits for the reads in flight and no read outlives the
// archive it reads; reads that start after close() began fail at once.
//
// The archive object owns one FileReader, so that a pass over many files
// from Python is read ahead of as it is from C++ (python_bulk_vs_cpp 0.26
// without it). A read takes it when no other read holds it; reads on other
// threads meanwhile read without read-ahead, with the same results.
//
// The directory map is used through contains, at, size and iteration only,
// which every map type the library may give files() offers. close() keeps a
// copy of the entries, so that db.files still lists them after close, as a
// closed zip file's listing does.
//
// A child forked while another thread read holds locks that no thread of
// its own will release: the package calls _after_fork_in_child (through
// os.register_at_fork), which gives every live archive object fresh locks.

#include <fmt/format.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "argument_types.hpp"
#include "bindings.hpp"
#include "errors.hpp"
#include "python_types.hpp"
#include "record_objects.hpp"
#include "vennick/dat/database.hpp"
#include "vennick/dat/file_reader.hpp"
#include "vennick/dat/lrs.hpp"
#include "without_gil.hpp"

namespace py = pybind11;

namespace vennick::dat::python {
namespace {

/// The bytes of `buffer` as a new bytes object: the one copy a read costs.
py::bytes to_bytes(const Bytes& buffer) {
  return py::bytes(reinterpret_cast<const char*>(buffer.data()), buffer.size());
}

/// A bytes object of `size` bytes to be filled before anyone else sees it.
py::bytes allocate_bytes(std::size_t size) {
  PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size));
  if (raw == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::bytes>(raw);
}

std::span<std::uint8_t> bytes_span(const py::bytes& bytes) {
  return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr())),
          static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

class Database;

/// Every live archive object, for _after_fork_in_child. Objects are made,
/// moved and destroyed with the GIL held, and the GIL guards this set.
std::unordered_set<Database*>& live_databases() {
  static auto* live = new std::unordered_set<Database*>();  // never destroyed: used until exit
  return *live;
}

class Database {
 public:
  static Database open(const std::filesystem::path& path) {
    std::optional<std::expected<DatDatabase, DatError>> opened;
    without_gil([&] { opened.emplace(DatDatabase::open(path)); });
    if (!*opened) raise_dat_error(opened->error(), {.archive = &path, .id = std::nullopt});
    return Database(std::move(**opened), path);
  }

  Database(Database&& other) noexcept
      : db_(std::move(other.db_)), path_(std::move(other.path_)), kept_entries_(std::move(other.kept_entries_)) {
    live_databases().insert(this);
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  Database& operator=(Database&&) = delete;
  ~Database() { live_databases().erase(this); }

  /// In a child just forked (one thread, the GIL held): locks held by
  /// threads of the parent are made anew, and a reader one of them was using
  /// is given up (leaked: its state may be half updated).
  static void after_fork_in_child() {
    forget_calls_after_fork();
    for (Database* db : live_databases()) {
      new (&db->mutex_) std::shared_mutex();
      if (db->reader_mutex_.try_lock()) {
        db->reader_mutex_.unlock();
      } else {
        new (&db->reader_mutex_) std::mutex();
        static_cast<void>(db->reader_.release());
      }
    }
  }

  py::bytes get_file(SupportsIndexArg id_arg) const {
    const std::uint32_t id = to_u32(id_arg.object, "file id");
    const std::optional<DatFileEntry> stored = readable_entry(id);
    if (stored && !stored->is_compressed()) {
      // Read straight into the bytes object: no copy beyond the read itself.
      py::bytes out = allocate_bytes(stored->size);
      const std::span<std::uint8_t> memory = bytes_span(out);
      read_with([&](auto& source) { return source.read_file_data_into(stored->offset, memory); }, id);
      return out;
    }
    if (stored) {
      // Expand straight into the bytes object, so that the peak is the
      // stored bytes plus the output (a copy after would double the output).
      Bytes compressed;
      read_with([&](auto& source) { return source.read_file_data_into(stored->offset, stored->size, compressed); }, id);
      // Room for all the stream declares (at most 9 times its bytes), not
      // made resident until written. Where even that cannot be had (an
      // address-space cap, a stream declaring far more than it holds), the
      // output grows as it is produced and is copied once.
      PyObject* room = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(lrs_output_limit(compressed)));
      if (room == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_MemoryError)) throw py::error_already_set();
        PyErr_Clear();
        Bytes grown;
        without_gil([&] { decompress_lrs_into(compressed, grown); });
        return to_bytes(grown);
      }
      py::bytes out = py::reinterpret_steal<py::bytes>(room);
      std::size_t written = 0;
      const std::span<std::uint8_t> room_span = bytes_span(out);
      without_gil([&] { written = decompress_lrs_to(compressed, room_span); });
      // A damaged stream gives less than it declares: shrink to what it gave.
      if (written < static_cast<std::size_t>(PyBytes_GET_SIZE(out.ptr()))) {
        PyObject* raw = out.release().ptr();
        if (_PyBytes_Resize(&raw, static_cast<Py_ssize_t>(written)) != 0) throw py::error_already_set();
        out = py::reinterpret_steal<py::bytes>(raw);
      }
      return out;
    }
    Bytes buffer;  // absent or larger than the archive: the library reports it
    read_with([&](auto& source) { return source.get_file_into(id, buffer); }, id);
    return to_bytes(buffer);
  }

  /// get_file, but only a whole file (DatDatabase::get_whole_file): the
  /// bytes are read into a buffer of the library's and copied once.
  py::bytes get_whole_file(SupportsIndexArg id_arg) const {
    const std::uint32_t id = to_u32(id_arg.object, "file id");
    Bytes buffer;
    read_with([&](auto& source) { return source.get_whole_file_into(id, buffer); }, id);
    return to_bytes(buffer);
  }

  py::object get_record(SupportsIndexArg id_arg) const {
    const std::uint32_t id = to_u32(id_arg.object, "file id");
    std::optional<std::expected<Record, DatError>> record;
    read_with<Source::Database>(
        [&](const DatDatabase& db) -> std::expected<void, DatError> {
          record.emplace(db.get_record(id));
          return {};
        },
        id);
    if (!*record) {
      const DatError& error = record->error();
      const auto type = record_type_of(id);
      // In the words of vdat show for a record that does not parse; the
      // library's other errors of get_record name the file already.
      const std::string sentence =
          error.kind() == DatError::Kind::BinRead && type
              ? fmt::format("file 0x{:08X} does not parse as {}: {}", id, record_type_name(*type), error.message())
              : file_failure_message(id, error);
      raise_dat_error(sentence, error, site(id));
    }
    return record_to_python(**record);
  }

  py::bytes read_file_data(SupportsIndexArg offset_arg, SupportsIndexArg size_arg) const {
    const std::uint32_t offset = to_u32(offset_arg.object, "offset");
    const std::uint32_t size = to_u32(size_arg.object, "size");
    if (size <= archive_size()) {
      py::bytes out = allocate_bytes(size);
      const std::span<std::uint8_t> memory = bytes_span(out);
      read_with([&](auto& source) { return source.read_file_data_into(offset, memory); });
      return out;
    }
    Bytes buffer;  // the library reports the size it cannot read, allocating nothing
    read_with([&](auto& source) { return source.read_file_data_into(offset, size, buffer); });
    return to_bytes(buffer);
  }

  void close() {
    // Reads that have not started yet see the flag and stop, so that a
    // stream of reads on other threads cannot keep the lock from us.
    closing_.store(true, std::memory_order_release);
    without_gil([&] {
      std::unique_lock lock(mutex_);
      if (db_) {
        kept_entries_.reserve(db_->files().size());
        for (const auto& [id, entry] : db_->files()) kept_entries_.push_back(entry);  // in ascending id order
      }
      reader_.reset();  // before the database it reads
      db_.reset();
    });
  }

  const std::filesystem::path& path() const { return path_; }

  bool closed() const {
    std::shared_lock lock(mutex_);
    return !db_;
  }

  DatHeader header() const {
    std::shared_lock lock(mutex_);
    return open_database().header();
  }

  std::uint64_t archive_size() const {
    std::shared_lock lock(mutex_);
    return open_database().archive_size();
  }

  /// The expanded size file `id` declares (see DatDatabase::declared_size).
  std::uint32_t declared_size(SupportsIndexArg id_arg) const {
    const std::uint32_t id = to_u32(id_arg.object, "file id");
    const std::optional<DatFileEntry> found = entry(id);
    if (!closed() && !found) raise_dat_error(DatError::not_found(id), site(id));
    std::uint32_t size = 0;
    std::optional<DatError> failure;
    read_with<Source::Database>(
        [&](const DatDatabase& db) -> std::expected<void, DatError> {
          auto declared = db.declared_size(*found);
          if (declared)
            size = *declared;
          else
            failure.emplace(std::move(declared).error());
          return {};
        },
        id);
    if (failure) raise_dat_error(*failure, site(id));
    return size;
  }

  /// Each entry and its expanded size (declared_size; nothing when the
  /// prefix cannot be read), ids ascending.
  std::vector<std::pair<DatFileEntry, std::optional<std::uint32_t>>> listing_rows() const {
    std::vector<std::pair<DatFileEntry, std::optional<std::uint32_t>>> rows;
    read_with<Source::Database>([&](const DatDatabase& db) -> std::expected<void, DatError> {
      rows.reserve(db.files().size());
      for (const auto& [id, entry] : db.files()) {  // in ascending id order
        auto size = db.declared_size(entry);
        rows.emplace_back(entry, size ? std::optional(*size) : std::nullopt);
      }
      return {};
    });
    return rows;
  }

  /// One row per file, ids ascending, as `vdat ls --json` writes them:
  /// `size` the expanded size (declared_size; None when the prefix cannot
  /// be read), `stored_size` the entry's size, `type` the record type's
  /// name (None for none).
  py::list listing() const {
    const auto rows = listing_rows();
    py::list out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& [e, size] = rows[i];
      py::dict row;
      row["id"] = e.id;
      row["size"] = size ? py::object(py::int_(*size)) : py::none();
      row["stored_size"] = e.size;
      row["bit_flags"] = e.bit_flags;
      row["compressed"] = e.is_compressed();
      row["timestamp"] = e.timestamp;
      row["version"] = e.version;
      row["offset"] = e.offset;
      const auto type = record_type_of(e.id);
      row["type"] = type ? py::object(py::str(std::string(record_type_name(*type)))) : py::none();
      out[i] = std::move(row);
    }
    return out;
  }

  /// The listing by column, for pandas.DataFrame: each list in id order,
  /// with the record type's name (None for none) and the expanded size
  /// (None where it cannot be read).
  py::dict listing_columns() const {
    const auto rows = listing_rows();
    const std::array<const char*, 9> names{"id",         "type",      "expanded_size", "stored_size", "bit_flags",
                                           "compressed", "timestamp", "version",       "offset"};
    std::array<py::list, names.size()> columns;
    for (py::list& column : columns) column = py::list(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& [e, size] = rows[i];
      const auto type = record_type_of(e.id);
      columns[0][i] = e.id;
      columns[1][i] = type ? py::object(py::str(std::string(record_type_name(*type)))) : py::none();
      columns[2][i] = size ? py::object(py::int_(*size)) : py::none();
      columns[3][i] = e.size;
      columns[4][i] = e.bit_flags;
      columns[5][i] = e.is_compressed();
      columns[6][i] = e.timestamp;
      columns[7][i] = e.version;
      columns[8][i] = e.offset;
    }
    py::dict out;
    for (std::size_t c = 0; c < names.size(); ++c) out[names[c]] = std::move(columns[c]);
    return out;
  }

  // The directory, open or closed.

  std::size_t file_count() const {
    std::shared_lock lock(mutex_);
    return db_ ? db_->files().size() : kept_entries_.size();
  }

  std::optional<DatFileEntry> entry(std::uint32_t id) const {
    std::shared_lock lock(mutex_);
    if (db_) {
      const auto& files = db_->files();
      if (!files.contains(id)) return std::nullopt;
      return files.at(id);
    }
    const auto at = std::ranges::lower_bound(kept_entries_, id, {}, &DatFileEntry::id);
    if (at == kept_entries_.end() || at->id != id) return std::nullopt;
    return *at;
  }

  bool contains(std::uint32_t id) const { return entry(id).has_value(); }

  /// The ids in ascending order, gathered once (the GIL guards the cache).
  const std::vector<std::uint32_t>& ids() const {
    std::shared_lock lock(mutex_);
    if (!sorted_ids_) {
      std::vector<std::uint32_t> ids;
      if (db_) {
        ids.reserve(db_->files().size());
        for (const auto& [id, entry] : db_->files()) ids.push_back(id);  // in ascending id order
      } else {
        ids.reserve(kept_entries_.size());
        for (const DatFileEntry& entry : kept_entries_) ids.push_back(entry.id);
      }
      sorted_ids_ = std::move(ids);
    }
    return *sorted_ids_;
  }

  std::string repr() const {
    std::shared_lock lock(mutex_);
    if (!db_) return fmt::format("<DatDatabase {:?} (closed)>", path_.string());
    return fmt::format("<DatDatabase {:?} with {} files>", path_.string(), db_->files().size());
  }

 private:
  Database(DatDatabase db, std::filesystem::path path) : db_(std::move(db)), path_(std::move(path)) {
    live_databases().insert(this);
  }

  /// Call with the lock held.
  const DatDatabase& open_database() const {
    if (!db_) raise_closed();
    return *db_;
  }

  /// The entry of `id` when its stored size is no larger than the archive,
  /// so that it is safe to allocate; nothing otherwise, or when the id is
  /// absent or the archive closed (the read that follows reports those).
  std::optional<DatFileEntry> readable_entry(std::uint32_t id) const {
    std::shared_lock lock(mutex_);
    if (!db_) return std::nullopt;
    const auto& files = db_->files();
    if (!files.contains(id)) return std::nullopt;
    const DatFileEntry& entry = files.at(id);
    if (entry.size > db_->archive_size()) return std::nullopt;
    return entry;
  }

  /// What a read is given: the archive's reader when it is free, else the
  /// database; or always the database.
  enum class Source : std::uint8_t { ReaderWhenFree, Database };

  /// Where an error of a read of file `id` (or of no file) happened.
  ErrorSite site(std::optional<std::uint32_t> id = std::nullopt) const { return {.archive = &path_, .id = id}; }

  /// Runs a read with the GIL released; raises when the archive is closed or
  /// the read fails, naming the archive and file `id` when it is a file's.
  template <Source kSource = Source::ReaderWhenFree, typename Read>
  void read_with(Read read, std::optional<std::uint32_t> id = std::nullopt) const {
    bool was_open = false;
    std::expected<void, DatError> result;
    without_gil([&] {
      if (!closing_.load(std::memory_order_acquire)) {
        std::shared_lock lock(mutex_);
        if (db_) {
          was_open = true;
          if constexpr (kSource == Source::ReaderWhenFree) {
            std::unique_lock reader_lock(reader_mutex_, std::try_to_lock);
            if (reader_lock) {
              // Made here, once the object is where it stays: a reader must
              // not outlive or move away from its database.
              if (!reader_) reader_ = std::make_unique<FileReader>(*db_);
              result = read(*reader_);
            } else {
              result = read(*db_);
            }
          } else {
            result = read(*db_);
          }
        }
      }
    });
    if (!was_open) raise_closed();
    if (!result) raise_dat_error(result.error(), site(id));
  }

  mutable std::shared_mutex mutex_;
  std::atomic<bool> closing_{false};
  std::optional<DatDatabase> db_;
  mutable std::mutex reader_mutex_;             ///< held by the read using reader_
  mutable std::unique_ptr<FileReader> reader_;  ///< reads *db_; made by the first read
  std::filesystem::path path_;
  std::vector<DatFileEntry> kept_entries_;  ///< the directory once closed, by ascending id
  mutable std::optional<std::vector<std::uint32_t>> sorted_ids_;
};

std::string header_repr(const DatHeader& h) {
  return fmt::format(
      "DatHeader(magic={:#x}, block_size={}, file_size={}, dataset={}, subset={}, free_head={:#x}, "
      "free_tail={:#x}, free_count={}, root_offset={:#x}, new_lru={}, old_lru={}, use_lru={}, "
      "master_map_id={:#x}, engine_version={}, game_version={}, version_string={}, version_minor={})",
      h.magic, h.block_size, h.file_size, h.dataset, h.subset, h.free_head, h.free_tail, h.free_count, h.root_offset,
      h.new_lru, h.old_lru, h.use_lru, h.master_map_id, h.engine_version, h.game_version,
      py::repr(py::bytes(reinterpret_cast<const char*>(h.version_string.data()), h.version_string.size()))
          .cast<std::string>(),
      h.version_minor);
}

std::string entry_repr(const DatFileEntry& e) {
  return fmt::format(
      "DatFileEntry(id=0x{:08X}, bit_flags=0x{:08X}, offset=0x{:08X}, size={}, timestamp={}, version={})", e.id,
      e.bit_flags, e.offset, e.size, e.timestamp, e.version);
}

py::bytes version_bytes(const DatHeader& h) {
  return {reinterpret_cast<const char*>(h.version_string.data()), h.version_string.size()};
}

// The fields in declaration order, for pickling and _asdict().
py::tuple header_fields(const DatHeader& h) {
  return py::make_tuple(h.magic, h.block_size, h.file_size, h.dataset, h.subset, h.free_head, h.free_tail, h.free_count,
                        h.root_offset, h.new_lru, h.old_lru, h.use_lru, h.master_map_id, h.engine_version,
                        h.game_version, version_bytes(h), h.version_minor);
}

constexpr std::array<const char*, 17> kHeaderFieldNames = {
    "magic",         "block_size",     "file_size",    "dataset",        "subset",       "free_head",
    "free_tail",     "free_count",     "root_offset",  "new_lru",        "old_lru",      "use_lru",
    "master_map_id", "engine_version", "game_version", "version_string", "version_minor"};

DatHeader header_from(const py::tuple& t) {
  if (t.size() != kHeaderFieldNames.size()) throw py::value_error("DatHeader state has the wrong number of fields");
  DatHeader h;
  std::uint32_t* const words[] = {&h.magic,     &h.block_size, &h.file_size,     &h.dataset,        &h.subset,
                                  &h.free_head, &h.free_tail,  &h.free_count,    &h.root_offset,    &h.new_lru,
                                  &h.old_lru,   &h.use_lru,    &h.master_map_id, &h.engine_version, &h.game_version};
  for (std::size_t i = 0; i < std::size(words); ++i) *words[i] = t[i].cast<std::uint32_t>();
  const std::string version = t[15].cast<std::string>();
  if (version.size() != h.version_string.size()) throw py::value_error("version_string must be 16 bytes");
  std::copy(version.begin(), version.end(), h.version_string.begin());
  h.version_minor = t[16].cast<std::uint32_t>();
  return h;
}

py::tuple entry_fields(const DatFileEntry& e) {
  return py::make_tuple(e.bit_flags, e.id, e.offset, e.size, e.timestamp, e.version);
}

constexpr std::array<const char*, 6> kEntryFieldNames = {"bit_flags", "id", "offset", "size", "timestamp", "version"};

DatFileEntry entry_from(const py::tuple& t) {
  if (t.size() != kEntryFieldNames.size()) throw py::value_error("DatFileEntry state has the wrong number of fields");
  return DatFileEntry{.bit_flags = t[0].cast<std::uint32_t>(),
                      .id = t[1].cast<std::uint32_t>(),
                      .offset = t[2].cast<std::uint32_t>(),
                      .size = t[3].cast<std::uint32_t>(),
                      .timestamp = t[4].cast<std::uint32_t>(),
                      .version = t[5].cast<std::uint32_t>()};
}

template <std::size_t N>
py::dict fields_dict(const std::array<const char*, N>& names, const py::tuple& values) {
  py::dict out;
  for (std::size_t i = 0; i < N; ++i) out[names[i]] = values[i];
  return out;
}

}  // namespace

void bind_database(py::module_& m) {
  py::class_<DatHeader> header(m, "DatHeader", "The archive header: 17 fields read at offset 320.");
  header.def_readonly("magic", &DatHeader::magic, "As stored; not checked.")
      .def_readonly("block_size", &DatHeader::block_size, "Bytes of every block, next-block word included.")
      .def_readonly("file_size", &DatHeader::file_size, "As stored; the archive's length is DatDatabase.archive_size.")
      .def_readonly("dataset", &DatHeader::dataset, "As stored.")
      .def_readonly("subset", &DatHeader::subset, "As stored.")
      .def_readonly("free_head", &DatHeader::free_head, "First free block, as stored.")
      .def_readonly("free_tail", &DatHeader::free_tail, "Last free block, as stored.")
      .def_readonly("free_count", &DatHeader::free_count, "Number of free blocks, as stored.")
      .def_readonly("root_offset", &DatHeader::root_offset,
                    "Absolute offset of the directory's root node; 0 for an empty archive.")
      .def_readonly("new_lru", &DatHeader::new_lru, "As stored.")
      .def_readonly("old_lru", &DatHeader::old_lru, "As stored.")
      .def_readonly("use_lru", &DatHeader::use_lru, "As stored.")
      .def_readonly("master_map_id", &DatHeader::master_map_id, "As stored.")
      .def_readonly("engine_version", &DatHeader::engine_version, "As stored.")
      .def_readonly("game_version", &DatHeader::game_version, "As stored.")
      .def_property_readonly("version_string", &version_bytes, "The 16 raw bytes.")
      .def_readonly("version_minor", &DatHeader::version_minor, "As stored.")
      .def("__repr__", &header_repr)
      .def(py::pickle(&header_fields, &header_from))
      .def(
          "_asdict", [](const DatHeader& h) { return fields_dict(kHeaderFieldNames, header_fields(h)); },
          "The 17 fields by name, in the order of the archive.")
      .def(
          "to_dict", [](const DatHeader& h) { return fields_dict(kHeaderFieldNames, header_fields(h)); },
          "The 17 fields by name, in the order of the archive (the same as _asdict()).")
      .def(
          "__eq__", [](const DatHeader& a, const DatHeader& b) { return a == b; }, py::is_operator())
      .def(
          "__ne__", [](const DatHeader& a, const DatHeader& b) { return a != b; }, py::is_operator())
      .attr("__hash__") = py::none();

  py::class_<DatFileEntry> entry(m, "DatFileEntry", "One directory entry: where a file's blocks start and its size.");
  entry.def_readonly("bit_flags", &DatFileEntry::bit_flags, "Bit 0: stored LRS-compressed.")
      .def_readonly("id", &DatFileEntry::id, "The file id.")
      .def_readonly("offset", &DatFileEntry::offset, "Absolute offset of the first block.")
      .def_readonly("size", &DatFileEntry::size,
                    "Stored bytes (the compressed size when compressed): the directory's size field. The expanded "
                    "size is DatDatabase.declared_size(id), or `size` in DatDatabase.listing().")
      .def_readonly("stored_size", &DatFileEntry::size, "The same as size, by the name vdat's JSON gives it.")
      .def_readonly("timestamp", &DatFileEntry::timestamp, "As stored; not interpreted.")
      .def_readonly("version", &DatFileEntry::version, "As stored; not interpreted.")
      .def_property_readonly("is_compressed", &DatFileEntry::is_compressed,
                             "Bit 0 of bit_flags: the file is stored LRS-compressed.")
      .def("__repr__", &entry_repr)
      .def(py::pickle(&entry_fields, &entry_from))
      .def(
          "_asdict", [](const DatFileEntry& e) { return fields_dict(kEntryFieldNames, entry_fields(e)); },
          "The six fields by name, in the order of the archive.")
      .def(
          "to_dict", [](const DatFileEntry& e) { return fields_dict(kEntryFieldNames, entry_fields(e)); },
          "The six fields by name, in the order of the archive (the same as _asdict()).")
      .def(
          "__eq__", [](const DatFileEntry& a, const DatFileEntry& b) { return a == b; }, py::is_operator())
      .def(
          "__ne__", [](const DatFileEntry& a, const DatFileEntry& b) { return a != b; }, py::is_operator())
      .def("__hash__", [](const DatFileEntry& e) {
        return py::hash(py::make_tuple(e.bit_flags, e.id, e.offset, e.size, e.timestamp, e.version));
      });

  py::class_<Database>(m, "DatDatabase", "An open archive; use as a context manager or call close().")
      .def_static("open", &Database::open, py::arg("path"), py::call_guard<CallInFlight>(),
                  "Opens the archive at `path` (str or os.PathLike), reads its header and walks its directory.")
      .def("close", &Database::close, py::call_guard<CallInFlight>(),
           "Closes the file; waits for reads in progress on other threads.")
      .def_property_readonly("closed", &Database::closed, "Whether close() has been called.")
      .def_property_readonly("_path", &Database::path, "The path the archive was opened by.")
      .def(
          "__enter__", [](py::object self) { return self; }, "Returns the archive itself.")
      .def(
          "__exit__", [](Database& db, const py::args&) { db.close(); }, "Closes the archive.")
      .def_property_readonly("header", &Database::header, "The archive header.")
      .def_property_readonly("archive_size", &Database::archive_size, "Bytes of the archive file when it was opened.")
      .def_property_readonly(
          "files", [](py::object self) { return python_types().file_mapping(self); },
          "Read-only mapping from file id to DatFileEntry, in ascending id order; still usable after close().")
      .def("get_file", &Database::get_file, py::arg("id"), py::call_guard<CallInFlight>(),
           "The bytes of file `id`, expanded when stored compressed. Releases the GIL while reading.")
      .def("get_whole_file", &Database::get_whole_file, py::arg("id"), py::call_guard<CallInFlight>(),
           "The bytes of file `id` as get_file gives them, but only a whole file: a compressed file that "
           "expands to another size than it declares raises DatError (kind DecompressionFailed). Releases the GIL "
           "while reading.")
      .def("get_record", &Database::get_record, py::arg("id"), py::call_guard<CallInFlight>(),
           "File `id` parsed by the parser of its record type. Releases the GIL while reading and parsing.")
      .def("read_file_data", &Database::read_file_data, py::arg("offset"), py::arg("size"),
           py::call_guard<CallInFlight>(),
           "`size` bytes of the block chain starting at `offset`. Releases the GIL while reading.")
      .def("listing", &Database::listing, py::call_guard<CallInFlight>(),
           "One dict per file, ids ascending, as `vdat ls --json` writes its rows: id, size (expanded: the bytes "
           "get_file gives a whole file; None when a compressed file's size prefix cannot be read), stored_size, "
           "bit_flags, compressed, timestamp, version, offset, type (the record type's name; None for none). Releases "
           "the "
           "GIL while reading the size prefixes.")
      .def("listing_columns", &Database::listing_columns, py::call_guard<CallInFlight>(),
           "The listing by column, as pandas.DataFrame takes it: {name: list}, each list in id order, for id, type "
           "(the record type's name; None for none), expanded_size (None where it cannot be read), stored_size, "
           "bit_flags, compressed, timestamp, version, offset.")
      .def("declared_size", &Database::declared_size, py::arg("id"), py::call_guard<CallInFlight>(),
           "The size get_file(id) returns when the file's stream is whole, read without expanding it.")
      .def_static("_after_fork_in_child", &Database::after_fork_in_child,
                  "Gives every open archive fresh locks in a forked child; called through os.register_at_fork.")
      .def("_file_count", &Database::file_count)
      .def("_entry", &Database::entry, py::arg("id"))
      .def("_contains", &Database::contains, py::arg("id"))
      .def("_ids",
           [](const Database& db) {
             const std::vector<std::uint32_t>& ids = db.ids();
             py::list out(ids.size());
             for (std::size_t i = 0; i < ids.size(); ++i) out[i] = py::int_(ids[i]);
             return out;
           })
      .def("__repr__", &Database::repr);
}

}  // namespace vennick::dat::python
