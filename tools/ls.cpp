// vdat ls: one row per file, in ascending id order.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "archive_access.hpp"
#include "commands.hpp"
#include "console.hpp"
#include "record_json.hpp"

namespace vdat {

using namespace vennick::dat;

namespace {

constexpr std::string_view kCommand = "ls";

std::string as_text(const DatDatabase& db, const std::vector<std::uint32_t>& ids) {
  // The widths must match those of the rows below, where 0x and eight digits fill ten columns.
  std::string text =
      fmt::format("{:<10}  {:>10}  {:<10}  {:<10}  {}\n", "id", "size", "bit_flags", "compressed", "offset");
  for (const std::uint32_t id : ids) {
    // at throws for an id the archive does not hold, so the ids must come from this same db, as
    // run_ls gets them from sorted_ids.
    const DatFileEntry& e = db.files().at(id);
    text += fmt::format("0x{:08X}  {:>10}  0x{:08X}  {:<10}  0x{:08X}\n", id, e.size, e.bit_flags,
                        e.is_compressed() ? "yes" : "no", e.offset);
  }
  return text;
}

Json as_json(const DatDatabase& db, const std::vector<std::uint32_t>& ids) {
  // Made an array at once, so that a prefix no id matches still gives an array.
  Json rows = Json::array();
  for (const std::uint32_t id : ids) {
    const DatFileEntry& e = db.files().at(id);
    // Ids, flags and offsets go out as numbers here, not as the 0x text of the table.
    rows.push_back(Json{{"id", id},
                        {"size", e.size},
                        {"bit_flags", e.bit_flags},
                        {"compressed", e.is_compressed()},
                        {"offset", e.offset}});
  }
  return rows;
}

}  // namespace

int run_ls(const LsOptions& options) {
  const auto db = open_archive(kCommand, options.archive);
  if (!db) return kExitFailure;
  const auto ids = sorted_ids(*db, options.prefix);
  // The whole listing is built in memory before any of it is printed.
  const std::string text = options.json ? json_text(as_json(*db, ids)) : as_text(*db, ids);
  return print_out(kCommand, text) ? kExitOk : kExitFailure;
}

}  // namespace vdat
