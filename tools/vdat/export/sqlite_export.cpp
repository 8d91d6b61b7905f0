#include "export/sqlite_export.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/console.hpp"
#include "export/entry_tables.hpp"
#include "export/partial_file.hpp"
#include "export/record_tables.hpp"

namespace vdat::exporting {

namespace {

/// An SQLite failure, with the library's message; caught in export_sqlite.
struct SqliteFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

void check(sqlite3* db, int status) {
  if (status != SQLITE_OK && status != SQLITE_DONE && status != SQLITE_ROW) throw SqliteFailure(sqlite3_errmsg(db));
}

void execute(sqlite3* db, const std::string& sql) {
  check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
}

/// A name as an SQL identifier. Every name comes from the field
/// descriptions and this file, never from an archive; quoted all the same.
std::string sql_name(std::string_view name) { return fmt::format("\"{}\"", name); }

std::string_view sql_type(ColumnType type) { return type == ColumnType::integer ? "INTEGER" : "TEXT"; }

/// CREATE TABLE for one of the tables, its keys and references declared.
std::string create_table(const TableSpec& table) {
  std::vector<std::string> columns;
  std::string references;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    std::string text = fmt::format("{} {}", sql_name(column.name), sql_type(column.type));
    if (i == 0 && table.first_is_key) text += " PRIMARY KEY";
    if (column.name == table.parent_column && !table.parent.empty()) {
      text += fmt::format(" NOT NULL REFERENCES {}({})", sql_name(table.parent), sql_name(table.parent_key));
    }
    columns.push_back(std::move(text));
  }
  return fmt::format("CREATE TABLE {} ({})", sql_name(table.name), fmt::join(columns, ", "));
}

/// Indexes on the columns that join to a parent and on those that hold file ids.
std::vector<std::string> create_indexes(const TableSpec& table) {
  std::vector<std::string> indexes;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    const Column& column = table.columns[i];
    if (i == 0 && table.first_is_key) continue;
    if (column.name == table.parent_column || column.file_id) {
      indexes.push_back(fmt::format("CREATE INDEX {} ON {}({})", sql_name(table.name + "_" + column.name),
                                    sql_name(table.name), sql_name(column.name)));
    }
  }
  return indexes;
}

std::string insert_into(const TableSpec& table) {
  std::vector<std::string> names;
  for (const Column& column : table.columns) names.push_back(sql_name(column.name));
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", sql_name(table.name), fmt::join(names, ", "),
                     fmt::join(std::vector<std::string>(table.columns.size(), "?"), ", "));
}

class SqliteWriter final : public ExportWriter, RowSink {
 public:
  explicit SqliteWriter(sqlite3* db) : db_(db) {
    // Nothing else reads the file until it is renamed into place, and a
    // crash leaves only the temporary name: no journal, no syncs.
    execute(db, "PRAGMA journal_mode = OFF");
    execute(db, "PRAGMA synchronous = OFF");
    execute(db, "PRAGMA cache_size = -16384");  // KiB: 16 MiB for the indexes as they grow
    execute(db, "BEGIN");
    for (const TableSpec* table : all_tables()) {
      execute(db, create_table(*table));
      statements_.push_back(prepare(insert_into(*table)));
    }
  }

  /// Indexes and the commit, once every row is in: building an index at
  /// the end costs less than keeping it as rows come.
  void finish() {
    for (const TableSpec* table : all_tables()) {
      for (const std::string& index : create_indexes(*table)) execute(db_, index);
    }
    // An archive holds one entry per id: the key of a comparison between versions.
    execute(db_, R"(CREATE UNIQUE INDEX "entries_archive_id" ON "entries"("archive", "id"))");
    execute(db_, "COMMIT");
  }

  void archive(std::int64_t key, const std::filesystem::path& path, const vennick::dat::DatDatabase* db,
               std::string_view error) override {
    archive_row(key, path, db, error, [&](std::span<const Cell> cells) { insert(kArchives, cells); });
  }

  void entry(std::int64_t archive, std::int64_t key, const EntryResult& result) override {
    entry_row(archive, key, result, [&](std::span<const Cell> cells) { insert(kEntries, cells); });
    if (result.record) records_.write(key, *result.record, *this);
  }

  void row(std::size_t table, std::span<const Cell> cells) override { insert(kRecordTablesFrom + table, cells); }

 private:
  static constexpr std::size_t kArchives = 0;
  static constexpr std::size_t kEntries = 1;
  static constexpr std::size_t kRecordTablesFrom = 2;

  static std::vector<const TableSpec*> all_tables() {
    std::vector<const TableSpec*> tables{&archives_table(), &entries_table()};
    for (const TableSpec& table : record_tables()) tables.push_back(&table);
    return tables;
  }

  Statement prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    check(db_, sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr));
    return Statement(statement);
  }

  void insert(std::size_t table, std::span<const Cell> cells) {
    sqlite3_stmt* statement = statements_[table].get();
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const int place = static_cast<int>(i) + 1;
      if (const auto* number = std::get_if<std::int64_t>(&cells[i])) {
        check(db_, sqlite3_bind_int64(statement, place, *number));
      } else if (const auto* text = std::get_if<std::string_view>(&cells[i])) {
        // Bound without a copy: the text outlives the step below.
        check(db_, sqlite3_bind_text64(statement, place, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8));
      } else {
        check(db_, sqlite3_bind_null(statement, place));
      }
    }
    check(db_, sqlite3_step(statement));
    check(db_, sqlite3_reset(statement));
  }

  sqlite3* db_;
  std::vector<Statement> statements_;
  RecordRows records_;
};

}  // namespace

std::expected<ScanCounts, std::string> export_sqlite(std::span<const std::filesystem::path> paths,
                                                     const std::filesystem::path& out, const ScanOptions& options) {
  auto partial = PartialFile::create(out);
  if (!partial) return std::unexpected(partial.error());
  const auto cannot_write = [&](std::string_view why) {
    return std::unexpected(fmt::format("cannot write {}: {}", shown_path(out), why));
  };
  std::expected<ScanCounts, std::string> counts;
  try {
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(partial->path().c_str(), &opened,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(opened);
    if (status != SQLITE_OK) {
      return cannot_write(opened != nullptr ? sqlite3_errmsg(opened) : sqlite3_errstr(status));
    }
    {
      SqliteWriter writer(db.get());
      counts = scan_archives(paths, writer, options);
      if (!counts) return counts;  // strict, and something failed: the partial file goes
      writer.finish();
    }  // its statements finalized, so that the database closes
    // Closed before it is renamed, so that every page is in the file.
    if (sqlite3_close(db.release()) != SQLITE_OK) return cannot_write("the database did not close");
  } catch (const SqliteFailure& failure) {
    return cannot_write(failure.what());
  }
  if (auto placed = partial->commit(); !placed) return cannot_write(placed.error());
  return counts;
}

}  // namespace vdat::exporting
