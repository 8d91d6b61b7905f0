/*
 * Turns the words of a command line into ranges, prefixes and a set of types, then picks matching
 * ids from an archive's sorted list. add_selection() installs checks that run the same parsers the
 * Selection constructor relies on, so parsing has to come before construction. pick() marks ids
 * from the ranges and from standard input, fails if a named one was missing, and only then applies
 * prefixes and types in one pass that keeps the ascending order. pick_files() turns a failure into
 * a message and an exit status.
 */
#include "cli/selection.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "cli/command.hpp"
#include "cli/console.hpp"
#include "cli/suggest.hpp"

namespace vdat {

using vennick::dat::kRecordTypes;

namespace {

constexpr std::string_view kRangeMark = "..";
/// The longest word standard input may hold: two decimal ids and "..", with
/// room to spare. A longer one is no id, whatever follows.
constexpr std::size_t kLongestWord = 64;
/// Missing ids named in the message; the rest are counted.
constexpr std::size_t kMissingNamed = 5;

/// Marks of pick(): which of the archive's ids are picked, and how.
enum Mark : std::uint8_t { kUnpicked = 0, kPicked = 1, kNamed = 2 };

/// Marks the ids of `range` in `ids`; a single id not among them is missing.
void mark_range(std::span<const std::uint32_t> ids, IdRange range, std::vector<std::uint8_t>& marks,
                std::vector<std::uint32_t>& missing, std::size_t& missing_count) {
  // The binary search needs `ids` in ascending order. A range that covers no id marks nothing and
  // is no error; only a single id has to be present.
  auto at = std::ranges::lower_bound(ids, range.first);
  if (range.single() && (at == ids.end() || *at != range.first)) {
    if (missing.size() < kMissingNamed) missing.push_back(range.first);
    ++missing_count;
    return;
  }
  for (; at != ids.end() && *at <= range.last; ++at) {
    // Marks are combined, not overwritten: an id covered by a range and also named ends as 1 | 2 =
    // 3 in either order, so kNamed is not lost. A range with equal ends, such as 5..5, counts as
    // naming the id.
    marks[static_cast<std::size_t>(at - ids.begin())] |=
        static_cast<std::uint8_t>(range.single() ? kPicked | kNamed : kPicked);
  }
}

/// Reads standard input word by word (ids and ranges, split by white
/// space), marking each as it comes; holds one word at a time.
std::expected<void, PickFailure> mark_from_stdin(std::span<const std::uint32_t> ids, std::vector<std::uint8_t>& marks,
                                                 std::vector<std::uint32_t>& missing, std::size_t& missing_count) {
  std::array<char, 64 * 1024> buffer;
  // Lives outside the read loop because a word may be split between two reads.
  std::string word;
  std::size_t line = 1;
  const auto finish_word = [&]() -> std::expected<void, PickFailure> {
    // Runs of white space end here with no word to parse.
    if (word.empty()) return {};
    auto range = parse_id_or_range(word);
    if (!range) {
      return std::unexpected(PickFailure{true, fmt::format("line {} of standard input: {}", line, range.error())});
    }
    mark_range(ids, *range, marks, missing, missing_count);
    word.clear();
    return {};
  };
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal interrupted the read before any data came, so it is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(PickFailure{false, fmt::format("cannot read standard input: {}", std::strerror(errno))});
    }
    if (got == 0) break;
    for (const char c : std::string_view(buffer.data(), static_cast<std::size_t>(got))) {
      if (std::isspace(static_cast<unsigned char>(c)) == 0) {
        // Tested before the character is added: 64 characters are accepted and the 65th is
        // refused, which keeps the word bounded even when the input has no white space at all.
        if (word.size() == kLongestWord) {
          return std::unexpected(
              PickFailure{true, fmt::format("line {} of standard input: '{}...' is too long to be a file id or a range",
                                            line, shown(word.substr(0, 24)))});
        }
        word += c;
        continue;
      }
      // The word is parsed before the newline is counted, so an error names the line the word
      // stands on.
      if (auto done = finish_word(); !done) return done;
      if (c == '\n') ++line;
    }
  }
  // Input may end without white space after its last word, which is still waiting here.
  return finish_word();
}

// Needs a count of at least one, since the first id is read when the count is 1. With 7 missing,
// `missing` holds five of them and the text ends in "and 2 more".
std::string missing_message(const std::vector<std::uint32_t>& missing, std::size_t count) {
  std::vector<std::string> named;
  for (const std::uint32_t id : missing) named.push_back(format_id(id));
  if (count == 1) return fmt::format("file {} not found in archive", named.front());
  const std::string more = count > missing.size() ? fmt::format(" and {} more", count - missing.size()) : "";
  return fmt::format("{} files not found in archive: {}{}", count, fmt::join(named, ", "), more);
}

}  // namespace

std::expected<IdRange, std::string> parse_id_or_range(std::string_view text) {
  // Each end is parsed on its own, so the notations may mix: in "16..0x1F" the mark is at 2, and
  // the ends are 16 and 31.
  const std::size_t mark = text.find(kRangeMark);
  if (mark == std::string_view::npos) {
    auto id = parse_id(text);
    if (!id) return std::unexpected(id.error());
    return IdRange{*id, *id};
  }
  auto first = parse_id(text.substr(0, mark));
  if (!first) return std::unexpected(fmt::format("in the range '{}': {}", shown(text), first.error()));
  auto last = parse_id(text.substr(mark + kRangeMark.size()));
  if (!last) return std::unexpected(fmt::format("in the range '{}': {}", shown(text), last.error()));
  // Equal ends pass and give a single id.
  if (*last < *first) {
    return std::unexpected(fmt::format("the range '{}' ends before it starts: write the lower id first", shown(text)));
  }
  return IdRange{*first, *last};
}

// The parse results are dereferenced unchecked, so each word must already have passed the
// validators of add_selection().
Selection::Selection(const SelectionArgs& args) {
  for (const std::string& word : args.ids) {
    if (word == "-") {
      from_stdin_ = true;
    } else {
      ranges_.push_back(*parse_id_or_range(word));
    }
  }
  for (const std::string& prefix : args.prefixes) prefixes_.push_back(*parse_prefix(prefix));
  for (const std::string& type : args.types) types_.set(*type_index(type));
}

bool Selection::one_id() const {
  // Counts words, not distinct ids: the same id given twice makes two ranges and is not one id.
  return ranges_.size() == 1 && ranges_.front().single() && prefixes_.empty() && !from_stdin_ && types_.none();
}

bool Selection::type_matches(std::uint32_t id) const {
  if (types_.none()) return true;
  const auto type = vennick::dat::record_type_of(id);
  // An id with no record type tests the extra bit after the last real type.
  return types_.test(type ? static_cast<std::size_t>(*type) : kRecordTypes.size());
}

std::expected<std::vector<PickedFile>, PickFailure> Selection::pick(std::span<const std::uint32_t> ids) const {
  const bool by_id = narrows_ids();
  // One mark per file of the archive: all a selection from standard input
  // can make vdat hold.
  std::vector<std::uint8_t> marks(by_id ? ids.size() : 0, kUnpicked);
  std::vector<std::uint32_t> missing;
  std::size_t missing_count = 0;
  for (const IdRange& range : ranges_) mark_range(ids, range, marks, missing, missing_count);
  if (from_stdin_) {
    if (auto read = mark_from_stdin(ids, marks, missing, missing_count); !read) return std::unexpected(read.error());
  }
  // Comes before the types are looked at, so a missing id is an error whatever --type says.
  if (missing_count != 0) return std::unexpected(PickFailure{false, missing_message(missing, missing_count)});
  std::vector<PickedFile> picked;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::uint32_t id = ids[i];
    // With nothing to narrow the ids, every file starts as picked and the types alone decide.
    std::uint8_t mark = by_id ? marks[i] : std::uint8_t{kPicked};
    // Prefixes are tried only on unmarked ids, so a named id under a given prefix stays named.
    if (mark == kUnpicked && std::ranges::any_of(prefixes_, [&](const IdPrefix& p) { return p.matches(id); })) {
      mark = kPicked;
    }
    // Types limit named ids too: one that is present but of another type is left out without an
    // error.
    if (mark != kUnpicked && type_matches(id)) picked.push_back({id, (mark & kNamed) != 0});
  }
  return picked;
}

std::expected<std::vector<PickedFile>, int> pick_files(const Selection& selection, std::span<const std::uint32_t> ids,
                                                       std::string_view command, int failure_status) {
  auto picked = selection.pick(ids);
  if (picked) return std::move(*picked);
  // Standard input is parsed only during the pick, so a bad word there is reported as a usage
  // error here rather than by the option checks.
  if (picked.error().usage) return std::unexpected(usage_error(command, picked.error().message));
  report(command, "{}", picked.error().message);
  return std::unexpected(failure_status);
}

std::vector<std::uint32_t> ids_of(std::span<const PickedFile> files) {
  std::vector<std::uint32_t> ids;
  ids.reserve(files.size());
  for (const PickedFile& file : files) ids.push_back(file.id);
  return ids;
}

const CLI::Validator& type_option_check() {
  // Static because a reference to it is returned; the list of type names is built once, on the
  // first call.
  static const CLI::Validator type_syntax(
      [](std::string& text) -> std::string { return type_index(text) ? std::string() : not_a_type_name(text); },
      braced(type_names()));
  return type_syntax;
}

void add_selection(CLI::App& app, SelectionArgs& into, std::string_view what) {
  static const CLI::Validator id_syntax(
      [](std::string& text) -> std::string {
        // Accepted unparsed, since its ids are checked later as they are read; an empty string
        // tells CLI11 that the value is valid.
        if (text == "-") return {};
        auto range = parse_id_or_range(text);
        return range ? std::string() : range.error();
      },
      "");
  static const CLI::Validator prefix_syntax(
      [](std::string& text) -> std::string {
        auto prefix = parse_prefix(text);
        return prefix ? std::string() : prefix.error();
      },
      "");
  app.add_option("ID", into.ids,
                 what.empty() ? std::string("File ids (0x0E00001E or decimal), ranges (0x0E000000..0x0E0000FF, both "
                                            "ends included), or - for ids and ranges from standard input")
                              : std::string(what))
      ->type_name("")
      ->check(id_syntax);
  app.add_option("--prefix", into.prefixes,
                 "Only ids under this prefix, in hex: top byte (0x15) or top two bytes (0x0E01); repeatable")
      ->type_name("PREFIX")
      ->allow_extra_args(false)  // one value each time, so that ids may follow it
      ->check(prefix_syntax);
  app.add_option("--type", into.types,
                 "Only files of this record type, or other for files of none; repeatable (case ignored)")
      ->type_name("TYPE")
      ->allow_extra_args(false)
      ->check(type_option_check());
}

}  // namespace vdat
