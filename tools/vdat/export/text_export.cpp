/*
 * Turns a scan of archives into text, either one JSON object a line or a directory of CSV files.
 * The scan drives a writer through archive() and entry(), the rows come back to it as cells, and
 * their text is appended to a sink. Files get their final names only in a commit made after the
 * scan has succeeded, so every early return leaves them unplaced. Standard output has no such
 * step.
 */
#include "export/text_export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/console.hpp"
#include "export/entry_tables.hpp"
#include "export/record_tables.hpp"
#include "output/json_stream.hpp"
#include "output/signal_cleanup.hpp"
#include "output/stdout_sink.hpp"
#include "output/whole_file.hpp"
#include "records/record_json.hpp"

namespace vdat::exporting {

namespace {

/// Text gathered and written to a WholeFile in large pieces.
class BufferedFile final : public TextSink {
 public:
  explicit BufferedFile(FileTarget& target) : file_(target) {}

  // Copies the text, so a caller may reuse its own buffer at once, as CsvWriter does with `line_`.
  void write(std::string_view text) override {
    buffer_ += text;
    if (buffer_.size() >= kFlushBytes) flush();
  }

  // Flushes first, since the last piece is usually below kFlushBytes and would otherwise be
  // missing from the file.
  std::optional<WriteFailure> commit(const std::string& name) {
    flush();
    return file_.commit(name, true);
  }

 private:
  // 1 MiB. A CSV export holds one such buffer per table, so its memory grows with the number of
  // tables.
  static constexpr std::size_t kFlushBytes = std::size_t{1} << 20;

  void flush() {
    file_.write(buffer_);
    buffer_.clear();
  }

  WholeFile file_;
  std::string buffer_;
};

/// An open directory, closed when done.
class Directory {
 public:
  // `fd_` is declared before `error_`, so open() has run by the time errno is read. error() means
  // something only when fd() is negative.
  explicit Directory(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), error_(errno) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  int error() const { return error_; }

 private:
  int fd_;
  int error_;
};

std::string failure_sentence(const std::filesystem::path& path, const WriteFailure& failure) {
  return fmt::format("{} {}: {}", failure.step, shown_path(path), std::strerror(failure.error));
}

// An empty cell becomes null, which keeps it distinct from empty text, written as "".
void write_cell(JsonStream& json, const Cell& cell) {
  if (const auto* number = std::get_if<std::int64_t>(&cell)) {
    json.value(*number);
  } else if (const auto* text = std::get_if<std::string_view>(&cell)) {
    json.value(*text);
  } else {
    json.value(nullptr);
  }
}

// `path_` carries the archive's path from archive() to the entries that follow, so archive() has
// to be called before them.
class JsonlWriter final : public ExportWriter {
 public:
  explicit JsonlWriter(TextSink& out) : out_(out) {}

  // An archive that opened gets no line of its own, as each of its entries repeats the path. A
  // null `db` gives one line with the path and the error.
  void archive(std::int64_t, const std::filesystem::path& path, const vennick::dat::DatDatabase* db,
               std::string_view error) override {
    path_ = path.string();
    if (db != nullptr) return;
    JsonStream json(out_, JsonLayout::OneLine);
    json.begin_object();
    json.member("archive", std::string_view(path_));
    json.member("error", error);
    json.end_object();
    out_.write("\n");
  }

  void entry(std::int64_t archive, std::int64_t key, const EntryResult& result) override {
    JsonStream json(out_, JsonLayout::OneLine);
    json.begin_object();
    json.member("archive", std::string_view(path_));
    const auto& columns = entries_table().columns;
    // Cells are named by position, so they must come in the column order of entries_table(). The
    // row's `archive` cell would also repeat a member name already written above.
    entry_row(archive, key, result, [&](std::span<const Cell> cells) {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (columns[i].name == "entry" || columns[i].name == "archive") continue;  // keys of the tables
        json.key(columns[i].name);
        write_cell(json, cells[i]);
      }
    });
    // The record stays nested in its entry's line here, instead of being split into child rows by
    // RecordRows.
    if (result.record) {
      json.key("record");
      write_record_json(json, *result.record);
    }
    json.end_object();
    out_.write("\n");
  }

 private:
  TextSink& out_;
  std::string path_;
};

// `tables_` and `files_` run in parallel: 0 is the archives, 1 the entries, and the record tables
// follow from 2 in the order of record_tables().
class CsvWriter final : public ExportWriter, RowSink {
 public:
  explicit CsvWriter(FileTarget& target) {
    tables_.push_back(&archives_table());
    tables_.push_back(&entries_table());
    for (const TableSpec& table : record_tables()) tables_.push_back(&table);
    for (const TableSpec* table : tables_) {
      files_.push_back(std::make_unique<BufferedFile>(target));
      std::string header;
      for (const Column& column : table->columns) {
        if (!header.empty()) header += ',';
        header += csv_field(column.name);
      }
      // Written before any row, so a table that gets no rows still yields a file with its header.
      files_.back()->write(header + "\r\n");
    }
  }

  // Places the files one by one in table order and stops at the first failure; those already
  // placed stay.
  std::expected<void, std::string> commit(const std::filesystem::path& directory) {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      const std::string name = tables_[i]->name + ".csv";
      if (auto failure = files_[i]->commit(name)) return std::unexpected(failure_sentence(directory / name, *failure));
    }
    return {};
  }

  void archive(std::int64_t key, const std::filesystem::path& path, const vennick::dat::DatDatabase* db,
               std::string_view error) override {
    archive_row(key, path, db, error, [&](std::span<const Cell> cells) { write_row(0, cells); });
  }

  // RecordRows calls back into row() for the record's tables. `records_` lives as long as the
  // writer, so row ids keep counting from one entry to the next.
  void entry(std::int64_t archive, std::int64_t key, const EntryResult& result) override {
    entry_row(archive, key, result, [&](std::span<const Cell> cells) { write_row(1, cells); });
    if (result.record) records_.write(key, *result.record, *this);
  }

  // Shifts past the archives and entries: record table 0 goes to file 2.
  void row(std::size_t table, std::span<const Cell> cells) override { write_row(2 + table, cells); }

 private:
  // Null and empty text both leave the field empty: the cells 7, null and `a,b` give `7,,"a,b"`.
  void write_row(std::size_t file, std::span<const Cell> cells) {
    line_.clear();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i != 0) line_ += ',';
      if (const auto* number = std::get_if<std::int64_t>(&cells[i])) {
        fmt::format_to(std::back_inserter(line_), "{}", *number);
      } else if (const auto* text = std::get_if<std::string_view>(&cells[i])) {
        line_ += csv_field(*text);
      }
    }
    line_ += "\r\n";
    files_[file]->write(line_);
  }

  std::vector<const TableSpec*> tables_;
  std::vector<std::unique_ptr<BufferedFile>> files_;
  RecordRows records_;
  std::string line_;
};

/// The directory the CSV files go to, when this run made it: removed again
/// (when still empty) if the export fails or a signal ends it, kept once
/// the files are in it.
class MadeDirectory {
 public:
  // Stands for a directory that existed before: `parent_` stays -1 and the destructor does
  // nothing.
  MadeDirectory() = default;
  // Takes over the descriptor `parent`. `removal_` is built from the members, since the parameter
  // `name` has been moved from by then.
  MadeDirectory(int parent, std::string name)
      : parent_(parent), name_(std::move(name)), removal_(parent_, name_, RemovalOnSignal::Kind::directory) {}
  // Leaves -1 in the source, so that destroying the temporary in make_directory's return does not
  // remove the new directory.
  MadeDirectory(MadeDirectory&& other) noexcept
      : parent_(std::exchange(other.parent_, -1)), name_(std::move(other.name_)), removal_(std::move(other.removal_)) {}
  MadeDirectory& operator=(MadeDirectory&&) = delete;
  MadeDirectory(const MadeDirectory&) = delete;
  MadeDirectory& operator=(const MadeDirectory&) = delete;
  ~MadeDirectory() {
    if (parent_ < 0) return;
    if (!kept_) {
      // Removal and release run with signals held, so neither is seen without the other.
      // AT_REMOVEDIR fails on a directory that has files in it, which leaves committed ones alone.
      const SignalsHeld held;
      ::unlinkat(parent_, name_.c_str(), AT_REMOVEDIR);
      removal_.release();
    }
    ::close(parent_);
  }

  void keep() {
    removal_.release();
    kept_ = true;
  }

 private:
  int parent_ = -1;  ///< the directory it was made in, open; -1 when it stood before
  std::string name_;
  RemovalOnSignal removal_;
  bool kept_ = false;
};

/// Makes `directory` when absent (its parents too, which stay); a sentence
/// when it cannot be had.
std::expected<MadeDirectory, std::string> make_directory(const std::filesystem::path& directory) {
  struct stat status {};
  // lstat does not follow a final symbolic link, so a link to a directory is refused too.
  if (::lstat(directory.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return MadeDirectory();
    return std::unexpected(
        fmt::format("{} exists and is not a directory; give a directory, or a name that does "
                    "not exist yet",
                    shown_path(directory)));
  }
  const auto cannot_create = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot create directory {}: {}", shown_path(directory), why));
  };
  // "a/out/" has no filename, so it is cut to "a/out", giving parent "a" and name "out"; a bare
  // "out" gets parent ".".
  const std::filesystem::path path = directory.has_filename() ? directory : directory.parent_path();  // "out/"
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return cannot_create(ec.message());
  // Held open so that the later removal acts in this same directory, even if its path has changed
  // meanwhile.
  const int parent_fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return cannot_create(std::strerror(errno));
  const SignalsHeld held;  // made and registered as one step
  // Fails if the name has appeared since the lstat, so a MadeDirectory never claims a directory
  // made by someone else.
  if (::mkdirat(parent_fd, path.filename().c_str(), 0777) != 0) {
    // Saved because close() may overwrite errno.
    const int error = errno;
    ::close(parent_fd);
    return cannot_create(std::strerror(error));
  }
  return MadeDirectory(parent_fd, path.filename().string());
}

}  // namespace

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (const char c : text) {
    // `say "hi"` becomes `"say ""hi"""`.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

std::expected<ScanCounts, std::string> export_jsonl(std::span<const std::filesystem::path> paths,
                                                    const std::filesystem::path& out, const ScanOptions& options) {
  if (out == "-") {
    StdoutSink sink("export");
    JsonlWriter writer(sink);
    auto counts = scan_archives(paths, writer, options);
    // A failed write has been reported by the sink, in vdat's words.
    if (!sink.flush() && counts) return std::unexpected(std::string());
    // The flush runs even after a failed scan, whose own sentence is then the one returned.
    return counts;
  }
  const std::filesystem::path directory = out.has_parent_path() ? out.parent_path() : ".";
  // Must outlive `target`, which works through its descriptor. A missing directory is an error
  // here, whereas export_csv makes one.
  const Directory dir(directory);
  if (dir.fd() < 0) {
    return std::unexpected(
        fmt::format("cannot open directory {}: {}", shown_path(directory), std::strerror(dir.error())));
  }
  FileTarget target(dir.fd(), false);
  BufferedFile file(target);
  JsonlWriter writer(file);
  auto counts = scan_archives(paths, writer, options);
  if (!counts) return counts;
  if (auto failure = file.commit(out.filename().string())) return std::unexpected(failure_sentence(out, *failure));
  return counts;
}

std::expected<ScanCounts, std::string> export_csv(std::span<const std::filesystem::path> paths,
                                                  const std::filesystem::path& out, const ScanOptions& options) {
  // Declared first so that it is destroyed last, after the writer and its files: its removal needs
  // an empty directory.
  auto made = make_directory(out);
  if (!made) return std::unexpected(made.error());
  const Directory dir(out);
  if (dir.fd() < 0) {
    return std::unexpected(fmt::format("cannot open directory {}: {}", shown_path(out), std::strerror(dir.error())));
  }
  FileTarget target(dir.fd(), false);
  CsvWriter writer(target);
  auto counts = scan_archives(paths, writer, options);
  if (!counts) return counts;
  if (auto committed = writer.commit(out); !committed) return std::unexpected(committed.error());
  // Only now, with every file placed; each return above leaves a directory made by this run to the
  // destructor.
  made->keep();
  return counts;
}

}  // namespace vdat::exporting
