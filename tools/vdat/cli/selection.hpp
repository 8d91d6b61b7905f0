#pragma once
/// Which files of an archive a command works on, as every command that
/// takes many files spells it on its command line:
///
///   ID...             ids (0x0E00001E or 234881054), ranges of ids
///                     (0x0E000000..0x0E0000FF, both ends included), and `-`
///                     for more of them from standard input, one a line
///   --prefix P        ids under a top byte or top two bytes (repeatable)
///   --type NAME       files of a record type, or `other` for files of none
///                     (repeatable; the names as the library's registry
///                     spells them, case ignored)
///
/// Ids, ranges and prefixes add up, and so do types; when both are given a
/// file must match one of each. Nothing given selects every file. An id
/// named on its own (not a range or prefix) that the archive does not hold
/// is an error: the user asked for that file.
///
/// Standard input is read as the archive's ids are picked, never held: what
/// the selection keeps is one mark per file of the archive, however much
/// standard input holds. A word longer than any id or range is an error,
/// and only the first few missing ids are kept for the message.

#include <CLI/CLI.hpp>
#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/id_syntax.hpp"
#include "records/type_names.hpp"
#include "vennick/dat/record_type.hpp"

namespace vdat {

/// Ids from `first` to `last`, both included.
struct IdRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  bool single() const { return first == last; }
};

/// One word of the command line or of standard input: an id or a range;
/// or why it is neither (a sentence naming the word).
std::expected<IdRange, std::string> parse_id_or_range(std::string_view text);

/// What the command line asked for, as checked by the parser.
struct SelectionArgs {
  std::vector<std::string> ids;       ///< ids, ranges and `-`
  std::vector<std::string> prefixes;  ///< --prefix values
  std::vector<std::string> types;     ///< --type values
};

/// A file the selection picked; `named` when an id named on its own picked
/// it (a command can treat those as asked for by name, e.g. `show` of a
/// file no parser reads).
struct PickedFile {
  std::uint32_t id;
  bool named;
};

/// Why picking failed: a usage error (a bad word on standard input), or
/// named ids the archive does not hold (a failure of the archive).
struct PickFailure {
  bool usage = false;
  std::string message;
};

class Selection {
 public:
  /// The selection the parsed command line describes (its words passed the
  /// parser's checks).
  explicit Selection(const SelectionArgs& args);

  /// Nothing was given: every file.
  bool everything() const { return ranges_.empty() && prefixes_.empty() && !from_stdin_ && !types_.any(); }
  /// Exactly one id, named on its own, and nothing else.
  bool one_id() const;
  /// Whether anything but types narrows the ids (the header is then not
  /// compared by diff, as a path limits git diff).
  bool narrows_ids() const { return !ranges_.empty() || !prefixes_.empty() || from_stdin_; }

  /// The files of `ids` (ascending) the selection picks, ascending. Reads
  /// standard input here when `-` was given.
  std::expected<std::vector<PickedFile>, PickFailure> pick(std::span<const std::uint32_t> ids) const;

 private:
  std::vector<IdRange> ranges_;  ///< from the command line
  std::vector<IdPrefix> prefixes_;
  std::bitset<vennick::dat::kRecordTypes.size() + 1> types_;  ///< the last bit: `other`
  bool from_stdin_ = false;

  bool type_matches(std::uint32_t id) const;
};

/// pick(), its failure reported as `command`'s: the status is kExitUsage
/// for a bad word on standard input, `failure_status` for missing ids.
std::expected<std::vector<PickedFile>, int> pick_files(const Selection& selection, std::span<const std::uint32_t> ids,
                                                       std::string_view command, int failure_status);

/// The ids of `files`.
std::vector<std::uint32_t> ids_of(std::span<const PickedFile> files);

/// The check of a --type value, for a command that takes --type alone.
const CLI::Validator& type_option_check();

/// Adds the selection to a command: the ID... argument (described as
/// `what`), --prefix and --type. The values go into `into`.
void add_selection(CLI::App& app, SelectionArgs& into, std::string_view what = "");

}  // namespace vdat
