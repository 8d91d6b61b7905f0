#pragma once
/// What `vdat diff` finds: every id of either archive falls in one class,
/// and each id that is not unchanged becomes one FileDifference. The text,
/// JSON and HTML writers render this one model, and the viewer shows the
/// JSON, all in the words of diff_notation; nothing here reads an archive.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vennick/dat/database.hpp"
#include "vennick/dat/record_type.hpp"

namespace vdat {

using vennick::dat::Record;
using vennick::dat::RecordType;

/// The class of an id that is not unchanged, in the order of the summary.
enum class DiffClass : std::uint8_t {
  Added,       ///< in NEW only
  Removed,     ///< in OLD only
  Changed,     ///< in both; the bytes get_whole_file returns differ
  Metadata,    ///< in both, same bytes; bit_flags, timestamp or version differ
  Unreadable,  ///< get_whole_file failed in an archive that holds the id
};

/// The directory fields that belong to a file (its offset only says where
/// the archive keeps it).
struct EntryFields {
  std::uint32_t bit_flags = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t version = 0;

  bool operator==(const EntryFields&) const = default;
};

/// A directory field whose value differs between the two sides.
struct FieldChange {
  std::string_view name;  ///< "bit_flags", "timestamp" or "version"
  std::uint32_t old_value = 0;
  std::uint32_t new_value = 0;
};

/// The fields that differ, in the order bit_flags, timestamp, version.
std::vector<FieldChange> differing_fields(const EntryFields& old_fields, const EntryFields& new_fields);

/// One value of a record field as it is printed: a number (in hex when it is
/// a file id) or a text.
struct FieldValue {
  std::variant<std::int64_t, std::string> value;
  bool hex = false;  ///< a file id: 0x%08X in text; a number in JSON either way

  bool operator==(const FieldValue&) const = default;
};

/// The values a change lists (elements added or removed), as it prints
/// them. A map's keys are held as values (at most 65,535); a list's elements
/// are held as their positions in the record's list and made into values only
/// as they are written, so that two lists that differ in every element cost
/// 4 bytes an element here and not a FieldValue of 40 bytes or more. Such
/// values refer to the records compared, and must not outlive them.
class FieldValues {
 public:
  FieldValues() = default;
  /// Values held as they are.
  FieldValues(std::vector<FieldValue> values) : held_(std::move(values)) {}
  /// The elements of `list` at `positions`: numbers, in hex when `hex`.
  FieldValues(const std::vector<std::uint32_t>& list, std::vector<std::uint32_t> positions, bool hex)
      : numbers_(&list), positions_(std::move(positions)), hex_(hex) {}
  /// The elements of `list` at `positions`: texts.
  FieldValues(const std::vector<std::string>& list, std::vector<std::uint32_t> positions)
      : texts_(&list), positions_(std::move(positions)) {}

  std::size_t size() const { return numbers_ || texts_ ? positions_.size() : held_.size(); }
  bool empty() const { return size() == 0; }
  /// The value at `i`, made now.
  FieldValue operator[](std::size_t i) const {
    if (numbers_) return {std::int64_t{(*numbers_)[positions_[i]]}, hex_};
    if (texts_) return {(*texts_)[positions_[i]], false};
    return held_[i];
  }

 private:
  std::vector<FieldValue> held_;
  const std::vector<std::uint32_t>* numbers_ = nullptr;
  const std::vector<std::string>* texts_ = nullptr;
  std::vector<std::uint32_t> positions_;
  bool hex_ = false;
};

/// A map value that differs between the two sides, by key.
struct KeyChange {
  std::uint32_t key = 0;
  FieldValue old_value;
  FieldValue new_value;
};

/// One difference between two records, at a field path such as "unknown",
/// "textures" or "entries[3].banned_patterns".
struct RecordChange {
  enum class Kind : std::uint8_t {
    Scalar,    ///< old_value -> new_value
    Elements,  ///< a list or a map's keys: the elements added and removed
    Values,    ///< a map of numbers: keys added and removed, values changed
  };

  std::string path;
  Kind kind = Kind::Scalar;
  FieldValue old_value;  ///< Scalar
  FieldValue new_value;  ///< Scalar
  FieldValues added;     ///< Elements, Values: in the NEW record's order
  FieldValues removed;   ///< Elements, Values: in the OLD record's order
  /// Elements: nothing added or removed, the same elements in another order.
  bool reordered = false;
  std::vector<KeyChange> changed;  ///< Values: in ascending key order
};

/// A changed file of a parsed type, parsed on both sides. When a side fails
/// to parse (or can no longer be read), why is kept and no field is compared.
struct RecordComparison {
  RecordType type{};
  /// The records compared, which the changes' lists of elements refer to.
  std::shared_ptr<const Record> old_record;
  std::shared_ptr<const Record> new_record;
  std::vector<RecordChange> changes;
  std::optional<std::string> old_parse_error;  ///< a plain sentence, e.g. "the data ends too early"
  std::optional<std::string> new_parse_error;
};

/// Why the sides of an unreadable file could not be read, each as a plain
/// sentence ("a block lies past the end of the archive file").
struct ReadFailures {
  std::optional<std::string> old_side;
  std::optional<std::string> new_side;
};

/// One id that is not unchanged. Kept for every difference until the report
/// is written, so it is small: the sentences of the rare unreadable file
/// live apart (64 bytes a difference where they made it 136;
/// diff_records_peak_many_vs_few went from 1.18 to 1.08).
struct FileDifference {
  std::uint32_t id = 0;
  DiffClass kind = DiffClass::Changed;
  /// Changed, with --records, of a parsed type: its records are compared
  /// when the difference is written, one at a time, so that no more than one
  /// pair of records is held however many changed.
  std::optional<RecordType> record_type;
  std::uint64_t old_size = 0;                    ///< expanded bytes; Removed, Changed, Metadata
  std::uint64_t new_size = 0;                    ///< expanded bytes; Added, Changed, Metadata
  EntryFields old_fields;                        ///< Changed, Metadata
  EntryFields new_fields;                        ///< Changed, Metadata
  std::shared_ptr<const ReadFailures> failures;  ///< Unreadable

  /// Unreadable: why the old side could not be read; nullopt when it was.
  const std::optional<std::string>& old_error() const { return failures ? failures->old_side : kNoFailure; }
  /// Unreadable: why the new side could not be read; nullopt when it was.
  const std::optional<std::string>& new_error() const { return failures ? failures->new_side : kNoFailure; }

 private:
  static inline const std::optional<std::string> kNoFailure;
};

/// A header field that counts as part of what an archive holds (see
/// header_changes), with its value on each side.
struct HeaderChange {
  std::string_view name;  ///< the DatHeader field's name
  std::uint32_t old_value = 0;
  std::uint32_t new_value = 0;
  /// version_string: its 16 raw bytes on each side (the numbers are unused).
  std::optional<std::array<std::uint8_t, 16>> old_bytes;
  std::optional<std::array<std::uint8_t, 16>> new_bytes;
};

/// The header fields that say which archive and which version it is and
/// that differ, in the header's order: magic, dataset, subset,
/// master_map_id, engine_version, game_version, version_string,
/// version_minor. The fields that only say where things lie (block_size,
/// file_size, free_head/tail/count, root_offset) and the LRU bookkeeping
/// change whenever an archive is rewritten, and are not compared.
std::vector<HeaderChange> header_changes(const vennick::dat::DatHeader& old_header,
                                         const vennick::dat::DatHeader& new_header);

inline constexpr std::array<DiffClass, 5> kDiffClasses = {DiffClass::Added, DiffClass::Removed, DiffClass::Changed,
                                                          DiffClass::Metadata, DiffClass::Unreadable};

/// "added", "removed", "changed", "metadata", "unreadable".
std::string_view class_name(DiffClass kind);

/// The count of every class, and of the unchanged ids.
struct DiffSummary {
  std::array<std::uint64_t, kDiffClasses.size()> counts{};
  std::uint64_t unchanged = 0;

  std::uint64_t count(DiffClass kind) const { return counts[static_cast<std::size_t>(kind)]; }
};

/// Everything a comparison found: the header fields that differ, and the
/// files that differ in ascending id order.
struct DiffReport {
  std::vector<HeaderChange> header;
  std::vector<FileDifference> differences;
  DiffSummary summary;

  bool same() const { return header.empty() && differences.empty(); }
};

}  // namespace vdat
