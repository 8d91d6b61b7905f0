#pragma once
/// What to tell a user who typed a word that is not a command.

#include <string>
#include <string_view>
#include <vector>

namespace vdat {

/// "'INFO' is not a vdat command; did you mean 'info'?" when one command is
/// close enough to be what was meant (case ignored, at most two edits, fewer
/// than half the word), else the list of commands.
std::string not_a_command(std::string_view word, const std::vector<std::string>& names);

}  // namespace vdat
