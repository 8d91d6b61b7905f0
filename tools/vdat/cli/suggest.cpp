/*
 * Builds the message for an unknown word, with either one suggested name or the whole list.
 * closest_name() compares lowercase copies but returns the name as spelled in the list, first
 * looking for a unique beginning and then for the smallest edit distance.
 */
#include "cli/suggest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "cli/console.hpp"

namespace vdat {
namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  // Taking unsigned char keeps bytes above 127 from reaching std::tolower as negative values,
  // which it does not allow.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

/// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // One row of the table is kept; `diagonal` holds the previous row's value at j - 1, which
    // row[j - 1] has already lost.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& names) {
  const std::string wanted = lowercase(word);
  // A word that begins one name alone (three letters at least) means it.
  std::optional<std::string> begun;
  std::size_t begun_count = 0;
  for (const std::string& name : names) {
    if (wanted.size() >= 3 && lowercase(name).starts_with(wanted)) {
      begun = name;
      ++begun_count;
    }
  }
  // If several names begin with the word, the distance decides; a word equal to one of them wins
  // at distance 0.
  if (begun_count == 1) return begun;
  std::optional<std::string> best;
  std::size_t best_distance = 3;
  for (const std::string& name : names) {
    const std::size_t distance = edit_distance(wanted, lowercase(name));
    // "sise" against "size" is 1 edit, and 2 < 4 accepts it; "ls" against "id" is 2 edits, and 4 <
    // 2 fails. On a tie the earlier name stays.
    if (distance < best_distance && distance * 2 < std::max(name.size(), wanted.size())) {
      best = name;
      best_distance = distance;
    }
  }
  return best;
}

std::string not_one_of(std::string_view word, const std::vector<std::string>& names, std::string_view what,
                       std::string_view plural) {
  std::string text = fmt::format("'{}' is not {}", shown(word), what);
  if (const auto closest = closest_name(word, names)) return text + fmt::format("; did you mean '{}'?", *closest);
  return text + fmt::format("; the {} are {}", plural, fmt::join(names, ", "));
}

std::string not_a_command(std::string_view word, const std::vector<std::string>& names) {
  return not_one_of(word, names, "a vdat command", "commands");
}

}  // namespace vdat
