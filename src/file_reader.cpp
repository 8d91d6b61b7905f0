/*
 * Passes each request on to the DatDatabase given at construction, lending it working state that
 * stays with the reader from one call to the next. The database is held by pointer, so it must
 * outlive the reader.
 */
#include "vennick/dat/file_reader.hpp"

#include "block_window.hpp"

namespace vennick::dat {

// Constructor, moves and destructor are defined here, where block_window.hpp gives the full type
// that creating and destroying window_ needs.
FileReader::FileReader(const DatDatabase& db) : db_(&db), window_(std::make_unique<detail::BlockWindow>()) {}
FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

// Fills a fresh buffer through get_file_into, which callers can use directly to supply their own.
std::expected<Bytes, DatError> FileReader::get_file(std::uint32_t id) {
  Bytes out;
  if (auto r = get_file_into(id, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, DatError> FileReader::get_file_into(std::uint32_t id, Bytes& out) {
  return db_->get_file_into(id, out, window_.get(), stored_);
}

std::expected<Bytes, DatError> FileReader::get_whole_file(std::uint32_t id) {
  Bytes out;
  if (auto r = get_whole_file_into(id, out); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<void, DatError> FileReader::get_whole_file_into(std::uint32_t id, Bytes& out) {
  return db_->get_whole_file_into(id, out, window_.get(), stored_);
}

// Reads by offset borrow only the window; stored_ serves the reads by id.
std::expected<void, DatError> FileReader::read_file_data_into(std::uint32_t offset, std::uint32_t size, Bytes& out) {
  return db_->read_file_data_into(offset, size, out, window_.get());
}

std::expected<void, DatError> FileReader::read_file_data_into(std::uint32_t offset, std::span<std::uint8_t> out) {
  return db_->read_file_data_into(offset, out, window_.get());
}

}  // namespace vennick::dat
