#pragma once
/// What to tell a user who typed a word that is not a command, an option or
/// a name vdat knows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdat {

/// The one of `names` that `word` is meant for (case ignored): the only one
/// it begins (three letters at least), else the closest within two edits and
/// fewer than half the word; nothing when none is.
std::optional<std::string> closest_name(std::string_view word, const std::vector<std::string>& names);

/// "'sise' is not <what>; did you mean 'size'?", else "...; the <plural> are
/// id, size, ...".
std::string not_one_of(std::string_view word, const std::vector<std::string>& names, std::string_view what,
                       std::string_view plural);

/// "'INFO' is not a vdat command; did you mean 'info'?" when one command is
/// close enough to be what was meant, else the list of commands.
std::string not_a_command(std::string_view word, const std::vector<std::string>& names);

}  // namespace vdat
