/*
 * Builds two archives in step and keeps beside them the diff JSON that their differences call for.
 * Each adding method claims its id, puts the file into one or both builders and, unless the file
 * is the same on both sides, stores a JSON item in the map of its class. Asking for a path writes
 * both archives once, and after that no file can be added. expected_json and expected_status read
 * only the maps and the unchanged count, so they need nothing on disk.
 */
#include "archive_pair.hpp"

#include <stdexcept>
#include <string>

namespace vennick::dat::testing {
namespace {

/// Beyond the end of any test archive: get_file of the entry fails.
constexpr std::uint32_t kOffsetPastTheEnd = 0xFFFFFF00;

// Bit 0 stands for a compressed file: bit_flags 4 with compressed set compares as 5. Two options
// that differ only in compressed therefore count as a bit_flags change.
std::uint32_t stored_flags(const FileOptions& options) { return options.bit_flags | (options.compressed ? 1u : 0u); }

/// "fields", "old" and "new" of a changed or metadata item: the entry
/// fields that differ and their values on each side.
void add_entry_fields(ArchivePair::Json& item, const FileOptions& old_options, const FileOptions& new_options) {
  struct Field {
    const char* name;
    std::uint32_t old_value;
    std::uint32_t new_value;
  };
  const Field fields[] = {{"bit_flags", stored_flags(old_options), stored_flags(new_options)},
                          {"timestamp", old_options.timestamp, new_options.timestamp},
                          {"version", old_options.version, new_options.version}};
  // A default Json is null. Starting from an empty array and empty objects keeps the types right
  // when no field differs, as for a changed file with equal options.
  ArchivePair::Json names = ArchivePair::Json::array();
  ArchivePair::Json old_values = ArchivePair::Json::object();
  ArchivePair::Json new_values = ArchivePair::Json::object();
  for (const Field& f : fields) {
    // With versions 1 and 2 and the rest equal, fields is ["version"], old holds version 1 and new
    // holds version 2.
    if (f.old_value == f.new_value) continue;
    names.push_back(f.name);
    old_values[f.name] = f.old_value;
    new_values[f.name] = f.new_value;
  }
  item["fields"] = names;
  item["old"] = old_values;
  item["new"] = new_values;
}

bool has_old(PairSide side) { return side != PairSide::New; }
bool has_new(PairSide side) { return side != PairSide::Old; }

}  // namespace

// Runs before a builder is touched, so a reused id or a late add throws with both archives as they
// were. The set covers all classes: an id given to added cannot be used again in removed.
void ArchivePair::claim(std::uint32_t id) {
  if (dir_) throw std::logic_error("the pair is written already");
  if (!ids_.insert(id).second) throw std::logic_error("id " + std::to_string(id) + " is in the pair already");
}

ArchivePair& ArchivePair::same(std::uint32_t id, const Bytes& data, const FileOptions& options) {
  claim(id);
  old_builder_.add_file(id, data, options);
  new_builder_.add_file(id, data, options);
  ++unchanged_;
  return *this;
}

ArchivePair& ArchivePair::added(std::uint32_t id, const Bytes& data, const FileOptions& options) {
  claim(id);
  new_builder_.add_file(id, data, options);
  added_[id] = Json{{"id", id}, {"size", data.size()}};
  return *this;
}

ArchivePair& ArchivePair::removed(std::uint32_t id, const Bytes& data, const FileOptions& options) {
  claim(id);
  old_builder_.add_file(id, data, options);
  removed_[id] = Json{{"id", id}, {"size", data.size()}};
  return *this;
}

ArchivePair& ArchivePair::changed(std::uint32_t id, const Bytes& old_data, const Bytes& new_data,
                                  const FileOptions& old_options, const FileOptions& new_options) {
  // Checked before claim, so a refused call leaves the id free.
  if (old_data == new_data) throw std::logic_error("a changed file needs other bytes");
  claim(id);
  old_builder_.add_file(id, old_data, old_options);
  new_builder_.add_file(id, new_data, new_options);
  changed_[id] = Json{{"id", id}, {"old_size", old_data.size()}, {"new_size", new_data.size()}};
  add_entry_fields(changed_[id], old_options, new_options);
  return *this;
}

ArchivePair& ArchivePair::restamped(std::uint32_t id, const Bytes& data, const FileOptions& old_options,
                                    const FileOptions& new_options) {
  claim(id);
  old_builder_.add_file(id, data, old_options);
  new_builder_.add_file(id, data, new_options);
  Json item{{"id", id}};
  add_entry_fields(item, old_options, new_options);
  // With equal entry fields the file would be unchanged and belong in same, not in the metadata
  // list.
  if (item["fields"].empty()) throw std::logic_error("a restamped file needs other entry fields");
  metadata_[id] = std::move(item);
  return *this;
}

ArchivePair& ArchivePair::unreadable(std::uint32_t id, const Bytes& data, PairSide damaged, PairSide present) {
  // A side in damaged must also be in present: damaged Both with present Old throws, while damaged
  // Old with present Both leaves the new copy readable.
  if ((has_old(damaged) && !has_old(present)) || (has_new(damaged) && !has_new(present))) {
    throw std::logic_error("only a side that holds the file can fail to read it");
  }
  claim(id);
  if (has_old(present)) old_builder_.add_file(id, data);
  if (has_new(present)) new_builder_.add_file(id, data);
  // The builders get the file undamaged; the id is only noted here, and write patches its entry in
  // the built image.
  if (has_old(damaged)) damaged_old_.push_back(id);
  if (has_new(damaged)) damaged_new_.push_back(id);
  // Names the side where reading fails, not the sides that hold the file.
  const char* side = damaged == PairSide::Both ? "both" : damaged == PairSide::Old ? "old" : "new";
  unreadable_[id] = Json{{"id", id}, {"side", side}};
  return *this;
}

void ArchivePair::write() {
  // dir_ doubles as the mark that the pair is written: it ends later calls here and makes claim
  // throw.
  if (dir_) return;
  dir_ = std::make_unique<TempDir>();
  old_path_ = dir_->file("old.dat");
  new_path_ = dir_->file("new.dat");
  const auto build = [](ArchiveBuilder& builder, const std::vector<std::uint32_t>& damaged,
                        const std::filesystem::path& path) {
    ArchiveImage image = builder.build();
    for (const std::uint32_t id : damaged) image.patch_entry(id, EntryField::Offset, kOffsetPastTheEnd);
    image.write(path);
  };
  build(old_builder_, damaged_old_, old_path_);
  build(new_builder_, damaged_new_, new_path_);
}

const std::filesystem::path& ArchivePair::old_path() {
  write();
  return old_path_;
}

const std::filesystem::path& ArchivePair::new_path() {
  write();
  return new_path_;
}

ArchivePair::Json ArchivePair::expected_json() const {
  const auto list = [](const std::map<std::uint32_t, Json>& items) {
    // An empty map must give an empty array, not null, so that a class without items still
    // compares as a list.
    Json array = Json::array();
    for (const auto& [id, item] : items) array.push_back(item);  // the map is in ascending id order
    return array;
  };
  return Json{{"header", Json::array()},
              {"added", list(added_)},
              {"removed", list(removed_)},
              {"changed", list(changed_)},
              {"metadata", list(metadata_)},
              {"unreadable", list(unreadable_)},
              {"summary",
               {{"added", added_.size()},
                {"removed", removed_.size()},
                {"changed", changed_.size()},
                {"metadata", metadata_.size()},
                {"unreadable", unreadable_.size()},
                {"unchanged", unchanged_}}}};
}

int ArchivePair::expected_status() const {
  // Unreadable files outrank differences: one unreadable and three added files give 2. Header
  // changes are not counted here.
  if (!unreadable_.empty()) return 2;
  return added_.empty() && removed_.empty() && changed_.empty() && metadata_.empty() ? 0 : 1;
}

ArchivePair::Json ArchivePair::without_error_texts(Json diff) {
  diff.erase("old");
  diff.erase("new");
  if (diff.contains("unreadable")) {
    for (Json& item : diff["unreadable"]) {
      item.erase("error");
      item.erase("new_error");
    }
  }
  // The line each item is written as: the renderings' test checks them.
  for (const char* name : {"added", "removed", "changed", "metadata", "unreadable"}) {
    // Without this check, operator[] would insert a null member for a missing key and alter the
    // JSON under comparison. Erasing a missing key from an item does nothing.
    if (!diff.contains(name)) continue;
    for (Json& item : diff[name]) item.erase("text");
  }
  return diff;
}

}  // namespace vennick::dat::testing
